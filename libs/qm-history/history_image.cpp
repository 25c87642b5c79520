/*
 * Converts captured images between raw RGBA and WebP, works out the size at which an image fits a
 * box, and scales pixels with a triangle filter. Pixels are tightly packed, four bytes each with
 * no padding between rows, and sizes are checked against that before a buffer is read. The
 * functions share no state. Failure shows as an empty result, a nullopt or an error value, so
 * callers have to test for it.
 */
#include "qm/history_image.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>

#include "qm/read_file.h"

namespace qm::history {

std::vector<std::uint8_t> encode_image_webp(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> rgba) {
  // The dimension limit also keeps width * 4 well inside an int for the import call below.
  if (width == 0 || height == 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) return {};
  if (rgba.size() < std::size_t(width) * 4 * height) return {};
  // The simple lossless call may rewrite the colour of fully transparent pixels; `exact` keeps
  // every pixel as given, so what is stored decodes to the same bytes.
  WebPConfig config;
  if (!WebPConfigInit(&config)) return {};
  config.lossless = 1;
  config.exact = 1;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return {};
  // The lossless encoder works on ARGB samples; without this flag the import would convert to YUV
  // and lose colour detail.
  picture.use_argb = 1;
  picture.width = int(width);
  picture.height = int(height);
  std::vector<std::uint8_t> bytes;
  if (!WebPPictureImportRGBA(&picture, rgba.data(), int(width * 4))) {
    WebPPictureFree(&picture);
    return bytes;
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // The bytes are copied out before the writer's buffer is released. If encoding fails the vector
  // stays empty, which is how the caller learns of it.
  if (WebPEncode(&config, &picture) && writer.size > 0) bytes.assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return bytes;
}

std::optional<RgbaImage> decode_image_webp(std::span<const std::uint8_t> webp) {
  int width = 0, height = 0;
  std::uint8_t* pixels = WebPDecodeRGBA(webp.data(), webp.size(), &width, &height);
  if (!pixels) return std::nullopt;
  RgbaImage image{std::uint32_t(width), std::uint32_t(height),
                  std::vector<std::uint8_t>(pixels, pixels + std::size_t(width) * 4 * std::size_t(height))};
  // libwebp allocated the pixels, so its own function frees them once the vector holds a copy.
  WebPFree(pixels);
  return image;
}

// The smaller of the two ratios decides, so both sides fit and the shape is kept: 1920x1080 in a
// 400x400 box has ratios 0.208 and 0.370 and gives 400x225. A ratio above 1 enlarges a small
// image.
ImageSize fit_within(ImageSize image, ImageSize box) {
  if (image.width == 0 || image.height == 0) return {};
  const double ratio = std::min(double(box.width) / image.width, double(box.height) / image.height);
  const auto side = [ratio](std::uint32_t length, std::uint32_t limit) {
    const double scaled = std::min(std::round(double(length) * ratio), double(limit));
    // A very thin image would round to nothing: 4000x2 in 200x200 has a ratio of 0.05, and the
    // height 0.1 rounds to 0 and is raised to 1.
    return std::max<std::uint32_t>(1, std::uint32_t(scaled));
  };
  return {side(image.width, box.width), side(image.height, box.height)};
}

namespace {

struct Tap {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// For each output position, the source pixels and their normalised triangle weights.
std::vector<Tap> taps_for(std::uint32_t from, std::uint32_t to) {
  std::vector<Tap> taps(to);
  const double scale = double(from) / to;
  // When shrinking, the triangle widens with the scale so that no source pixel is skipped; when
  // enlarging it stays one pixel wide to each side. From 4 to 2, the first output has centre 1 and
  // support 2, raw weights 0.75, 0.75, 0.25 and 0, and a sum of 1.75.
  const double support = std::max(1.0, scale);
  for (std::uint32_t o = 0; o < to; ++o) {
    const double centre = (o + 0.5) * scale;
    const auto lo = std::int64_t(std::floor(centre - support));
    const auto hi = std::int64_t(std::ceil(centre + support));
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    const std::int64_t last = std::min<std::int64_t>(hi, std::int64_t(from) - 1);
    Tap& tap = taps[o];
    tap.first = std::uint32_t(first);
    double sum = 0;
    for (std::int64_t i = first; i <= last; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs((i + 0.5 - centre) / support));
      tap.weights.push_back(float(w));
      sum += w;
    }
    if (sum <= 0) {
      // The nearest source pixel alone (only when the filter misses every pixel).
      tap.first = std::uint32_t(std::clamp<std::int64_t>(std::int64_t(centre), 0, std::int64_t(from) - 1));
      tap.weights.assign(1, 1.0f);
      sum = 1;
    }
    // Dividing by the sum keeps brightness even at the borders, where part of the triangle falls
    // outside the image.
    for (auto& w : tap.weights) w = float(w / sum);
  }
  return taps;
}

}  // namespace

RgbaImage resize_triangle(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, ImageSize to) {
  if (width == 0 || height == 0 || to.width == 0 || to.height == 0 || rgba.size() < std::size_t(width) * 4 * height) {
    return {};
  }
  const auto across = taps_for(width, to.width);
  const auto down = taps_for(height, to.height);
  // Horizontal pass into floats, then vertical pass into bytes.
  std::vector<float> rows(std::size_t(to.width) * 4 * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* source = rgba.data() + std::size_t(y) * width * 4;
    float* out = rows.data() + std::size_t(y) * to.width * 4;
    for (std::uint32_t x = 0; x < to.width; ++x) {
      const Tap& tap = across[x];
      float acc[4] = {0, 0, 0, 0};
      const std::uint8_t* p = source + std::size_t(tap.first) * 4;
      for (const float w : tap.weights) {
        acc[0] += w * p[0], acc[1] += w * p[1], acc[2] += w * p[2], acc[3] += w * p[3];
        p += 4;
      }
      std::copy(acc, acc + 4, out + std::size_t(x) * 4);
    }
  }
  RgbaImage image{to.width, to.height, std::vector<std::uint8_t>(std::size_t(to.width) * 4 * to.height)};
  const std::size_t stride = std::size_t(to.width) * 4;
  for (std::uint32_t y = 0; y < to.height; ++y) {
    const Tap& tap = down[y];
    std::uint8_t* out = image.bytes.data() + y * stride;
    for (std::size_t i = 0; i < stride; ++i) {
      float acc = 0;
      const float* column = rows.data() + std::size_t(tap.first) * stride + i;
      for (const float w : tap.weights) {
        acc += w * *column;
        column += stride;
      }
      // Rounding happens only here, after both passes, so the horizontal pass adds no rounding
      // error to bytes. The clamp guards the narrowing cast against float error at the ends of the
      // range.
      out[i] = std::uint8_t(std::clamp(std::lround(acc), 0L, 255L));
    }
  }
  return image;
}

Result<std::vector<std::uint8_t>, int> read_stored_image(const std::filesystem::path& path) {
  // The size limit bounds what a stored file can make the program load, and a failure is passed on
  // as the reader's error number.
  auto read = qm::fs::read_regular_file(path, kMaxStoredImageBytes, qm::fs::LastLink::Refuse);
  if (!read) return Err{read.error()};
  return std::vector<std::uint8_t>(read->begin(), read->end());
}

}  // namespace qm::history
