#pragma once
// The history's image work: lossless WebP of tightly packed 8-bit RGBA rows, and the thumbnail
// that fits a box. Pure functions, any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "qm/result.h"

namespace qm::history {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;  // width * 4 * height
  bool operator==(const RgbaImage&) const = default;
};

// libwebp's lossless RGBA encoder at its default settings. Empty when the encoder produced
// nothing (no pixels, or fewer bytes than width * 4 * height).
[[nodiscard]] std::vector<std::uint8_t> encode_image_webp(std::uint32_t width, std::uint32_t height,
                                                          std::span<const std::uint8_t> rgba);
// The pixels of a WebP file as RGBA; none when it does not decode.
[[nodiscard]] std::optional<RgbaImage> decode_image_webp(std::span<const std::uint8_t> webp);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};
// The size scaled by the largest factor that keeps both sides within the box (up or down), the
// aspect ratio kept and each side at least 1 pixel.
[[nodiscard]] ImageSize fit_within(ImageSize image, ImageSize box);
// Resamples with a triangle (bilinear) filter, widened when shrinking so every source pixel
// counts. An empty source gives an empty image.
[[nodiscard]] RgbaImage resize_triangle(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                                        ImageSize to);

// Far above any screenshot the history writes (a lossless crop of 320 x 180 points).
inline constexpr std::size_t kMaxStoredImageBytes = 64 * 1024 * 1024;

// The bytes of one image file of the history folder, for every reader of those files (the
// History page, the exports, feedback). The history database and its folder are outside data:
// only the file itself is read, never what a link at its name points to (ELOOP), never a FIFO or
// device (EINVAL, and the open never waits), and at most kMaxStoredImageBytes (EFBIG). Errors are
// errno values; ENOENT for a missing file.
[[nodiscard]] Result<std::vector<std::uint8_t>, int> read_stored_image(const std::filesystem::path& path);

}  // namespace qm::history
