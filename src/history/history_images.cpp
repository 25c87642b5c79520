/*
 * Turns a request into pixels or a reason through a chain of checks, each reached only when the
 * one before it passed, so a result never carries both.
 */
#include "history/history_images.h"

#include <system_error>

namespace qm::history {

HistoryImage read_history_image(HistoryImageRequest request) {
  HistoryImage image;
  auto read = read_stored_image(request.path);
  if (!read) {
    image.failure = std::generic_category().message(read.error());
  } else if (auto rgba = decode_image_webp(*read); !rgba || rgba->width == 0 || rgba->height == 0) {
    image.failure = "the file holds no WebP picture";
  } else if (request.fit.width == 0 || request.fit.height == 0) {
    image.pixels = std::move(*rgba);
  } else {
    const ImageSize to = fit_within({rgba->width, rgba->height}, request.fit);
    image.pixels = to.width == rgba->width && to.height == rgba->height
                       ? std::move(*rgba)
                       : resize_triangle(rgba->width, rgba->height, rgba->bytes, to);
  }
  // Moved last, because the path and the box are still read from the request above.
  image.request = std::move(request);
  return image;
}

}  // namespace qm::history
