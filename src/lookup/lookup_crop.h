#pragma once
// The region of a lookup's screenshot around the pointer: a cheap, shared, immutable handle that
// the run, the AI request, the history and the Debug page all hold. Safe to use from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qm/screen_grabber.h"
#include "platform/text_recognizer.h"
#include "qm/capture.h"

namespace qm::lookup {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class LookupCrop {
 public:
  LookupCrop(capture::CapturedImage image, double x, double y, double width, double height);

  [[nodiscard]] const capture::CapturedImageRegion& region() const;
  // The crop's nominal size in whole pixels (truncated with saturation).
  [[nodiscard]] std::uint32_t pixel_width() const;
  [[nodiscard]] std::uint32_t pixel_height() const;

  // Text recognition of the crop's pixels (clipped to the screenshot). Boxes are in pixels of the
  // crop, from its top-left corner. `timings`, when given, receives where the engine spent its time.
  [[nodiscard]] Result<std::vector<platform::VisionWord>, platform::RecognitionError> recognize_words(
      platform::TextRecognizer& recognizer, const platform::RecognitionRequest& request,
      platform::RecognitionTimings* timings = nullptr) const;

  // The crop's RGBA rows; absent (and logged) when the pixels cannot be had.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> rgba_bytes() const;
  // The crop as an image of its pixel size; absent when the rectangle reaches past the screenshot.
  [[nodiscard]] std::optional<platform::RgbaPixels> rgba_image() const;
  // Encodes the crop as PNG; no caching.
  [[nodiscard]] std::optional<SharedBytes> encode_png() const;
  // The PNG through a once-only cache shared by every copy: encoded at most once (concurrent
  // callers wait for the first), a failure stored like a success.
  [[nodiscard]] std::optional<SharedBytes> png_bytes() const;

  [[nodiscard]] bool same_as(const LookupCrop& other) const { return inner_ == other.inner_; }

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace qm::lookup
