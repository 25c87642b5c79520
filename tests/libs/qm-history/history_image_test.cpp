/*
 * Checks WebP encoding and decoding, the thumbnail size and the shrinking of pixels. The
 * round-trip tests encode a picture from gradient, decode it and compare the whole image. The size
 * and resize tests use literal values, so no test here touches the disk.
 */
#include <gtest/gtest.h>

#include "qm/history_image.h"

namespace qm::history {
namespace {

// Opaque picture, four bytes per pixel, row after row. Red wraps modulo 256: x = 37 gives 259,
// stored as 3.
RgbaImage gradient(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * 4 * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.bytes.data() + (std::size_t(y) * width + x) * 4;
      p[0] = std::uint8_t(x * 7), p[1] = std::uint8_t(y * 3), p[2] = std::uint8_t((x ^ y) & 0xff), p[3] = 255;
    }
  }
  return image;
}

TEST(HistoryImages, LosslessWebpDecodesToTheSamePixels) {
  const RgbaImage image = gradient(64, 36);
  const auto webp = encode_image_webp(image.width, image.height, image.bytes);
  ASSERT_FALSE(webp.empty());
  EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
  EXPECT_EQ(decode_image_webp(webp), image);
}

// Invisible pixels keep their colour too: the stored picture is exactly the one given.
TEST(HistoryImages, TransparentPixelsKeepTheirColour) {
  RgbaImage image = gradient(8, 4);
  // Eight bytes are two pixels, so columns 0, 2, 4 and 6 lose their alpha and keep their colour.
  for (std::size_t i = 0; i < image.bytes.size(); i += 8) image.bytes[i + 3] = 0;
  const auto webp = encode_image_webp(image.width, image.height, image.bytes);
  ASSERT_FALSE(webp.empty());
  EXPECT_EQ(decode_image_webp(webp), image);
}

TEST(HistoryImages, NothingToEncodeGivesNoBytes) {
  EXPECT_TRUE(encode_image_webp(0, 0, {}).empty());
  // A 4 by 4 picture needs 64 bytes, so 10 are too few.
  const std::vector<std::uint8_t> short_rows(10);
  EXPECT_TRUE(encode_image_webp(4, 4, short_rows).empty());
}

TEST(HistoryImages, ThumbnailFitsTheBox) {
  const struct {
    const char* description;
    ImageSize image;
    ImageSize fitted;
  } cases[] = {
      {"a crop at two pixels per point", {640, 360}, {240, 135}},
      {"a crop at one pixel per point, scaled up", {320, 180}, {240, 135}},
      {"taller than wide", {100, 400}, {34, 135}},
      {"a thin line keeps one pixel", {10000, 1}, {240, 1}},
      {"exactly the box", {240, 135}, {240, 135}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The smaller of the two ratios decides, and the result is rounded: for 100 by 400, 135/400
    // gives a width of 33.75, so 34. For 10000 by 1 the height would be 0.024 and is raised to 1.
    EXPECT_EQ(fit_within(c.image, {240, 135}), c.fitted);
  }
}

TEST(HistoryImages, ResizeAveragesAndKeepsFlatColour) {
  RgbaImage flat{8, 8, {}};
  for (int i = 0; i < 64; ++i) flat.bytes.insert(flat.bytes.end(), {10, 200, 30, 255});
  // 8 to 3 is no whole ratio, so the weights of the source pixels must still add up to one for a
  // flat colour to survive.
  const RgbaImage small = resize_triangle(flat.width, flat.height, flat.bytes, {3, 3});
  ASSERT_EQ(small.bytes.size(), 3u * 3 * 4);
  for (std::size_t i = 0; i < small.bytes.size(); i += 4) {
    EXPECT_EQ(small.bytes[i], 10);
    EXPECT_EQ(small.bytes[i + 1], 200);
    EXPECT_EQ(small.bytes[i + 3], 255);
  }
  // Two columns, black and white: halving the width gives grey.
  const RgbaImage stripes{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
  const RgbaImage grey = resize_triangle(2, 1, stripes.bytes, {1, 1});
  // The mean of 0 and 255 is 127.5, so rounding either way passes.
  EXPECT_NEAR(grey.bytes[0], 128, 1);
}

}  // namespace
}  // namespace qm::history
