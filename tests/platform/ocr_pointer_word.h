#pragma once
// What the OCR corpus tests share: a QImage seen as the recognizer's input, the typographic
// apostrophe folded, and the lookup's choice of the word at the pointer.
#include <QImage>

#include <cmath>
#include <string>
#include <vector>

#include "platform/text_recognizer.h"

namespace qm::testing {

inline platform::RgbaView view_of(const QImage& image) {
  return {image.constBits(), std::uint32_t(image.width()), std::uint32_t(image.height()),
          std::uint32_t(image.bytesPerLine())};
}

inline std::string normalized(std::string s) {
  for (std::size_t p; (p = s.find("\u2019")) != std::string::npos;) s.replace(p, 3, "'");
  return s;
}

// The lookup's choice: the first word whose box holds the pointer, else the nearest centre among
// the boxes that hold it once grown by 3 px.
inline const platform::VisionWord* word_at(const std::vector<platform::VisionWord>& words, double x, double y) {
  for (const auto& w : words)
    if (x >= w.x && x <= w.x + w.width && y >= w.y && y <= w.y + w.height) return &w;
  const platform::VisionWord* best = nullptr;
  double best_d = 0;
  for (const auto& w : words) {
    if (x < w.x - 3 || x > w.x + w.width + 3 || y < w.y - 3 || y > w.y + w.height + 3) continue;
    const double d = std::hypot(x - (w.x + w.width / 2), y - (w.y + w.height / 2));
    if (!best || d < best_d) best = &w, best_d = d;
  }
  return best;
}

}  // namespace qm::testing
