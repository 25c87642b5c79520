#pragma once
// Lays recognised words out as plain text: lines in reading order, words indented by their
// horizontal position in average character widths, vertical gaps kept as (at most three) blank
// lines, and the target word wrapped in "[[" and "]]". Pure; no state, no logging.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::ocr_layout {

inline constexpr double kLineToleranceFactor = 0.75;
inline constexpr double kMinimumLineTolerance = 8.0;
inline constexpr std::size_t kColumnCap = 160;
inline constexpr std::size_t kBlankLineCap = 3;
inline constexpr double kMinimumGapDivisor = 1.0;
inline constexpr std::string_view kTargetOpen = "[[";
inline constexpr std::string_view kTargetClose = "]]";

struct OcrLayoutWord {
  std::string_view text;  // borrowed; must outlive the call
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool is_target = false;
};

// A word of the layout together with its position in the caller's list (used to break ties).
struct IndexedLayoutWord {
  OcrLayoutWord word;
  std::size_t index = 0;
};

struct LayoutLine {
  std::vector<IndexedLayoutWord> words;
  double center_y = 0;  // running mean of the words' vertical centres
  double height = 0;    // tallest word so far
};

// Groups words (already trimmed, non-blank, sorted by centre, x, index) into lines. Exposed for
// tests; render_ocr_layout_text is the entry point.
[[nodiscard]] std::vector<LayoutLine> group_layout_lines(const std::vector<IndexedLayoutWord>& sorted_words);

// The laid-out text of the target's line with `context_lines` lines before and after it (all
// lines when no word is a target). None when no word has non-blank text, when no word of the
// window gives a usable character width, or when nothing is output.
[[nodiscard]] std::optional<std::string> render_ocr_layout_text(const std::vector<OcrLayoutWord>& words,
                                                                std::size_t context_lines);

}  // namespace qm::ocr_layout
