#pragma once
// What the history store's tests build entries and look at files with.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "qm/history_store.h"

namespace qm::history::store_test {

using qm::testing::read_file;
using qm::testing::write_file;

inline const std::vector<std::uint8_t> kCapture{1, 2, 3, 4};
inline const std::vector<std::uint8_t> kThumbnail{5, 6};
inline const HistoryTime kBase =
    std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(8);

// A dictionary hit named "lookup-{id}.webp" unless `name` says otherwise, with both images.
inline NewHistoryEntry entry_at(std::uint64_t id, HistoryTime captured_at, std::string name = {}) {
  NewHistoryEntry entry;
  entry.id = id;
  entry.filename = name.empty() ? "lookup-" + std::to_string(id) + ".webp" : std::move(name);
  entry.width = 640;
  entry.height = 360;
  entry.cursor_x = 320;
  entry.cursor_y = 180;
  entry.captured_at = captured_at;
  entry.monitor_name = "macOS screenshot crop";
  entry.result = *HistoryResult::dictionary_hit("serendipity", "A happy accident.", std::nullopt);
  entry.source_language = "en";
  entry.target_language = "ru";
  entry.capture_webp = kCapture;
  entry.thumbnail_webp = kThumbnail;
  return entry;
}

}  // namespace qm::history::store_test
