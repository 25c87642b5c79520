#pragma once
// The grey steps before recognition written the plain way, pixel by pixel: the definition that
// the fast steps (qm/ocr_prep.h) must match byte for byte. Test code only.
#include <optional>
#include <utility>

#include "qm/ocr_prep.h"

namespace qm::ocr_prep_reference {

[[nodiscard]] ocr_prep::FocusGrey grey_around_point(const ocr_prep::RgbaView& image, double x, double y);
[[nodiscard]] ocr_prep::FocusGrey grey_of_word_background(const ocr_prep::RgbaView& image, double x, double y);
[[nodiscard]] ocr_prep::FocusGrey grey_of_surface_around_letters(const ocr_prep::RgbaView& image, double x, double y);
[[nodiscard]] ocr_prep::CropGrey crop_grey(const ocr_prep::RgbaView& image,
                                           const std::optional<std::pair<double, double>>& focus, bool doubt_focus);

}  // namespace qm::ocr_prep_reference
