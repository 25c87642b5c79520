// The word under the pointer on real Qt widgets drawn with Fusion in four palettes (push buttons,
// a line edit, a tab bar, a group box with check boxes, a table, a menu), the words' boxes from
// where each widget drew its text and the font's metrics. Each row is the share of pointers read
// right that the recognizer reaches today, on the tuned screens and on the held-out ones (words of
// their own, never tuned on) apart: it must not drop.
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <map>
#include <string>

#include "ocr_pointer_word.h"
#include "platform/linux/tesseract_recognizer.h"
#include "widget_corpus.h"

using namespace qm::platform;
using qm::testing::view_of;
using qm::testing::word_at;

// The truth must be where the widgets drew: every kind gives words on every palette, and each
// word's box lies inside its crop around the text's ink.
TEST(OcrWidgets, EveryWidgetKindGivesWordsInEveryPalette) {
  for (const std::string split : {"tuned", "held-out"}) {
    std::map<std::string, int> per_kind_and_palette;
    for (const auto& crop : qm::widget_corpus::widget_corpus(split)) {
      ++per_kind_and_palette[crop.kind + " / " + crop.palette];
      EXPECT_TRUE(QRectF(crop.image.rect()).contains(crop.target.box)) << crop.name;
    }
    for (const auto& kind : qm::widget_corpus::widget_kinds())
      for (const auto& palette : qm::widget_corpus::widget_palettes())
        EXPECT_GT(per_kind_and_palette[kind + " / " + palette], 0) << split << ": " << kind << " / " << palette;
  }
}

TEST(OcrWidgets, ThePointersWordOnEveryWidgetKind) {
  struct Floor {
    const char* kind;
    double tuned, held_out;  // pointers read right, at least, in per cent
  };
  const Floor floors[] = {
      {"push button", 95.8, 100.0}, {"line edit", 100.0, 100.0}, {"tab bar", 100.0, 100.0},
      {"group box", 100.0, 100.0},  {"check box", 100.0, 100.0}, {"table", 100.0, 100.0},
      {"menu", 100.0, 97.7},
  };
  TesseractTextRecognizer recognizer;
  ASSERT_TRUE(recognizer.warm_up().has_value());
  for (const std::string split : {"tuned", "held-out"}) {
    struct Row {
      int right = 0, total = 0;
      std::string misses;
    };
    std::map<std::string, Row> rows;
    for (const auto& crop : qm::widget_corpus::widget_corpus(split)) {
      const QPointF p = crop.target.box.center();
      RecognitionRequest request;
      request.timeout = std::chrono::minutes(5);  // the deadline must not decide the reading here
      request.focus = std::pair{p.x(), p.y()};
      request.context_lines = 1;
      auto result = recognizer.recognize(view_of(crop.image), request);
      ASSERT_TRUE(result.has_value()) << crop.name;
      const auto words = result->words();
      const VisionWord* w = word_at(words, p.x(), p.y());
      const bool ok = w && w->text == crop.target.text;
      Row& row = rows[crop.kind];
      row.right += ok, ++row.total;
      if (!ok) row.misses += " " + crop.name + " read \"" + (w ? w->text : "-") + "\";";
    }
    for (const auto& floor : floors) {
      SCOPED_TRACE(split + ": " + floor.kind);
      const Row& row = rows[floor.kind];
      ASSERT_GT(row.total, 0);
      const double percent = 100.0 * row.right / row.total;
      std::printf("  %-8s %-12s %6.1f %%  (%d of %d)%s\n", split.c_str(), floor.kind, percent, row.right, row.total,
                  row.misses.c_str());
      EXPECT_GE(percent, split == "tuned" ? floor.tuned : floor.held_out) << row.misses;
    }
  }
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // the widgets
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
