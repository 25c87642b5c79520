#pragma once
// The stored pictures a page shows, read and decoded off the main thread: an entry's thumbnail
// scaled to the box it is drawn in, or its screenshot as stored. A file that cannot be read
// (missing, a link, not a regular file, more than the history ever writes, not a WebP picture)
// comes back without pixels and with the reason, so that the page can say so.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qm/history_image.h"

namespace qm::history {

enum class HistoryImageKind : std::uint8_t { Thumbnail, Capture };

struct HistoryImageRequest {
  std::uint64_t entry_id = 0;
  HistoryImageKind kind = HistoryImageKind::Thumbnail;
  std::filesystem::path path;
  // The box the picture is scaled to fit (up or down, its shape kept), in pixels; a zero side
  // keeps the stored size.
  ImageSize fit;
};

struct HistoryImage {
  HistoryImageRequest request;
  std::optional<RgbaImage> pixels;
  std::string failure;  // why there are no pixels
};

// Reads and decodes one file. Any thread; blocks for as long as one file of at most
// kMaxStoredImageBytes takes to read and decode.
[[nodiscard]] HistoryImage read_history_image(HistoryImageRequest request);

// Called on the main thread with a picture that was read on the history's worker.
using HistoryImageLoaded = std::function<void(HistoryImage)>;

}  // namespace qm::history
