#pragma once
// Pages of running text in each language the lookup reads, drawn with the fonts the script needs,
// with the exact words and their boxes. For scripts written without spaces (Chinese, Japanese)
// the words are the ones a reader would look up, marked in the text where they start and end.
// Needs a QGuiApplication.
#include <string>
#include <vector>

#include "ocr_corpus.h"

namespace qm::ocr_corpus {

struct LanguagePage {
  std::string language;  // the source language code, e.g. "de", "zh-Hans"
  CorpusCrop crop;
  // Drawn from the held-out lines: only the benchmark reads these, no test or setting is tuned on
  // them.
  bool held_out = false;
  // Written without spaces: the words a reader would look up are marked in the text, and the
  // term under the pointer is chosen among the line's characters (the longest headword).
  bool unspaced = false;
  // The font's family as drawn (page_fonts' name).
  std::string font;
  // For each word of `crop.words`: whether it is the first word of its line, and the columns
  // between its characters (for a pointer on the boundary between two of them), left to right.
  std::vector<bool> line_start;
  std::vector<std::vector<double>> character_edges;
};

// English and the ten other languages, in the order of the language table.
[[nodiscard]] std::vector<std::string> page_languages();
// The fonts a language's pages are drawn in.
[[nodiscard]] std::vector<QString> page_fonts(const std::string& language);
// Whether `family` is installed as it is named: Qt draws another font in its place otherwise.
[[nodiscard]] bool font_installed(const QString& family);
// The words marked in every text of a language (tuning and held-out), as a dictionary pack of the
// language would hold them; empty for the languages written with spaces.
[[nodiscard]] std::vector<std::string> page_headwords(const std::string& language);
// How many lines of tuning text a language has.
[[nodiscard]] std::size_t tuning_lines(const std::string& language);
// One page of `language`: `size` px, light (dark ink on a light page) or dark, in font `font`
// (an index into page_fonts), its lines starting at line `first_line` of the language's tuning
// text, or of its held-out text.
[[nodiscard]] LanguagePage render_language_page(const std::string& language, int size, bool dark, int font,
                                                int first_line, bool held_out, int width = 320, int height = 180);
// The same page drawn from `lines` in place of the language's texts, marked as those are ('|'
// around the words of Chinese and Japanese).
[[nodiscard]] LanguagePage render_marked_page(const std::string& language, const std::vector<const char*>& lines,
                                              int size, bool dark, int font, int first_line, bool held_out,
                                              int width = 320, int height = 180);
// Every language's pages at 12 to 16 px, light and dark, from the tuning text (`held_out` false)
// or the held-out text: each of its fonts in turn, and for Chinese, Japanese and Korean, whose
// common faces differ far more, every font at every size.
[[nodiscard]] std::vector<LanguagePage> language_corpus(bool held_out);

}  // namespace qm::ocr_corpus
