#pragma once
// Real Qt widgets drawn with the Fusion style in several palettes (push buttons, line edits,
// tables, group boxes with check boxes, tab bars, menus), grabbed with QWidget::grab, and the crops
// a lookup would take around each of their words. A word's box comes from where the widget drew
// its text (the pixels that change when that one text is blanked) and the font's metrics: its
// advances place each word along the text. Needs a QApplication; the style is set on each widget.
#include <QImage>
#include <string>
#include <vector>

#include "ocr_corpus.h"

namespace qm::widget_corpus {

struct WidgetCrop {
  std::string kind;     // e.g. "push button", "menu"
  std::string palette;  // "Fusion light", "dark", "blue accent", "high contrast"
  std::string split;    // "tuned" or "held-out" (its own words; nothing is tuned on it)
  std::string name;
  QImage image;  // Format_RGBA8888, 320 x 180 (less where the grab is smaller)
  ocr_corpus::CorpusWord target;
  std::vector<ocr_corpus::CorpusWord> words;
};

[[nodiscard]] std::vector<std::string> widget_kinds();
[[nodiscard]] std::vector<std::string> widget_palettes();
// Every palette's screens for `split`, one crop per word a pointer is put on.
[[nodiscard]] std::vector<WidgetCrop> widget_corpus(const std::string& split);

}  // namespace qm::widget_corpus
