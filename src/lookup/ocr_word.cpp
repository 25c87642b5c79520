/*
 * Picks the word by testing the exact boxes first and the grown ones only if none matched, then
 * hands the non-blank words to the layout renderer.
 */
#include "lookup/ocr_word.h"

#include <cmath>

#include "qm/ocr_layout.h"
#include "qm/text.h"

namespace qm::lookup {
namespace {
bool contains(const platform::VisionWord& w, double grow, double x, double y) {
  return w.x - grow <= x && x <= w.x + w.width + grow && w.y - grow <= y && y <= w.y + w.height + grow;
}
}  // namespace

std::optional<std::size_t> select_cursor_word(const std::vector<platform::VisionWord>& words, double x, double y) {
  for (std::size_t i = 0; i < words.size(); ++i)
    if (contains(words[i], 0.0, x, y)) return i;
  std::optional<std::size_t> best;
  double best_distance = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!contains(words[i], kPointerTolerance, x, y)) continue;
    // For a box from x 10 to 30, a pointer at 32 misses the first pass but is within 33 here, 12
    // from the centre at 20 if level with it.
    const double d = std::hypot(words[i].x + words[i].width / 2 - x, words[i].y + words[i].height / 2 - y);
    if (!best || d < best_distance) best = i, best_distance = d;
  }
  return best;
}

std::optional<std::string> build_ocr_context(const std::vector<platform::VisionWord>& words, std::size_t target) {
  std::vector<ocr_layout::OcrLayoutWord> layout;
  layout.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view trimmed = text::trim(words[i].text);
    if (trimmed.empty()) continue;
    // The mark compares indexes in `words`, so skipped blanks do not shift it; a blank target
    // leaves nothing marked.
    layout.push_back({trimmed, words[i].x, words[i].y, words[i].width, words[i].height, i == target});
  }
  return ocr_layout::render_ocr_layout_text(layout, kOcrContextLines);
}

}  // namespace qm::lookup
