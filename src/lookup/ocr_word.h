#pragma once
// The two decisions made on a crop's recognised words: the word under the pointer, and the plain-
// text OCR context around it. Pure.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_recognizer.h"

namespace qm::lookup {

inline constexpr double kPointerTolerance = 3.0;  // pixels each word box grows by in the second pass
inline constexpr std::size_t kOcrContextLines = 1;

// The first word whose box contains the pointer (edges included); else, among the words whose box
// grown by kPointerTolerance contains it, the one with the nearest centre (ties keep the earlier).
[[nodiscard]] std::optional<std::size_t> select_cursor_word(const std::vector<platform::VisionWord>& words,
                                                            double x, double y);

// The OCR context text with the word at `target` marked, one line of context either side.
[[nodiscard]] std::optional<std::string> build_ocr_context(const std::vector<platform::VisionWord>& words,
                                                           std::size_t target);

}  // namespace qm::lookup
