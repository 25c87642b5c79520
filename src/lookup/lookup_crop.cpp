/*
 * Turns one rectangle of a screenshot into RGBA rows, a checked image, a PNG or recognized words.
 * Copies of a crop share one Inner, so the PNG is cached for all of them, while the RGBA rows are
 * extracted anew on each call. The image and PNG path demands the full nominal size, whereas
 * recognition accepts a rectangle cut off at the screenshot's edge and works out the real size
 * itself.
 */
#include "lookup/lookup_crop.h"

#include <QBuffer>
#include <QImage>
#include <mutex>

#include "log/log.h"

namespace qm::lookup {

namespace {
constexpr std::string_view kCropLog = "quimbral_desktop_vexa::lookup";
}

struct LookupCrop::Inner {
  capture::CapturedImageRegion region;
  // A once_flag can be neither copied nor moved, so it has to live behind the shared pointer for
  // the crop to stay copyable.
  std::once_flag png_once;
  std::optional<SharedBytes> png;
};

LookupCrop::LookupCrop(capture::CapturedImage image, double x, double y, double width, double height)
    : inner_(std::make_shared<Inner>()) {
  inner_->region = {std::move(image), x, y, width, height};
}

const capture::CapturedImageRegion& LookupCrop::region() const { return inner_->region; }
std::uint32_t LookupCrop::pixel_width() const { return capture::to_u32(inner_->region.width); }
std::uint32_t LookupCrop::pixel_height() const { return capture::to_u32(inner_->region.height); }

std::optional<std::vector<std::uint8_t>> LookupCrop::rgba_bytes() const {
  auto rgba = inner_->region.to_rgba();
  if (!rgba) {
    log::warn(kCropLog, "Failed to extract lookup crop RGBA",
              {{"operation", "lookup_crop_rgba"}, {"error", rgba.error().display()}});
    return std::nullopt;
  }
  return std::move(*rgba);
}

std::optional<platform::RgbaPixels> LookupCrop::rgba_image() const {
  auto bytes = rgba_bytes();
  if (!bytes) return std::nullopt;
  // Widened to 64 bits so that the byte count below is not computed in 32 bits, where a large crop
  // would wrap.
  const std::uint64_t w = pixel_width(), h = pixel_height();
  // A 100 by 50 crop needs 20000 bytes; if clipping left 40 rows, the 16000 bytes present give no
  // image.
  if (w == 0 || h == 0 || bytes->size() < w * 4 * h) return std::nullopt;
  bytes->resize(w * 4 * h);
  return platform::RgbaPixels{std::uint32_t(w), std::uint32_t(h), std::move(*bytes)};
}

std::optional<SharedBytes> LookupCrop::encode_png() const {
  auto image = rgba_image();
  if (!image) return std::nullopt;
  // The QImage borrows the pixels without copying them, so image must stay alive until save
  // returns.
  const QImage view(image->bytes.data(), int(image->width), int(image->height), int(image->width * 4),
                    QImage::Format_RGBA8888);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  if (!view.save(&buffer, "PNG")) {
    log::warn(kCropLog, "Failed to encode lookup crop to PNG",
              {{"operation", "lookup_crop_encode"}, {"error", "the PNG writer refused the image"}});
    return std::nullopt;
  }
  return std::make_shared<const std::vector<std::uint8_t>>(encoded.begin(), encoded.end());
}

std::optional<SharedBytes> LookupCrop::png_bytes() const {
  std::call_once(inner_->png_once, [this] { inner_->png = encode_png(); });
  return inner_->png;
}

Result<std::vector<platform::VisionWord>, platform::RecognitionError> LookupCrop::recognize_words(
    platform::TextRecognizer& recognizer, const platform::RecognitionRequest& request,
    platform::RecognitionTimings* timings) const {
  auto rgba = inner_->region.to_rgba();
  if (!rgba) {
    const std::string message = "region crop failed: " + rgba.error().display();
    return Err{platform::RecognitionError{message, message}};
  }
  // The rows are clipped to the screenshot, so the image can be smaller than the nominal crop.
  // Boxes are given in the pixels actually read: scaling them to the nominal size would stretch
  // them away from their words.
  const auto& region = inner_->region;
  // Held to the last column, so the subtraction below cannot wrap. With a screenshot 1920 wide, x
  // 1800 and width 300, w becomes 120.
  const std::uint32_t x0 = std::min(capture::to_u32(region.x), region.image.width() ? region.image.width() - 1 : 0);
  const std::uint32_t w = std::min(pixel_width(), region.image.width() - x0);
  // The row count comes from the data: 24000 bytes at w 120 make 50 rows. A zero w skips the
  // division.
  const std::uint32_t h = w ? std::uint32_t(rgba->size() / (std::size_t(w) * 4)) : 0;
  if (w == 0 || h == 0) return std::vector<platform::VisionWord>{};
  platform::RecognitionRequest own = request;
  own.box_width = 0, own.box_height = 0;
  auto result = recognizer.recognize({rgba->data(), w, h, w * 4}, own);
  if (!result) return Err{result.error()};
  // Written only on success; after an error the caller's timings keep their old values.
  if (timings) *timings = result->timings;
  return result->words();
}

}  // namespace qm::lookup
