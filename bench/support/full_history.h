#pragma once
// A stored history at its limit (kHistoryMaxEntries, 500 entries, a second apart over the last day,
// each a 640 × 360 crop with the given images), for the history benchmarks. `describe` sets
// each entry's result and contexts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history/history_recording.h"
#include "qm/history_store.h"

namespace qm::bench {

inline void fill_history(const std::filesystem::path& root, const std::vector<std::uint8_t>& capture,
                         const std::vector<std::uint8_t>& thumbnail,
                         const std::function<void(history::NewHistoryEntry&)>& describe) {
  using namespace qm::history;
  auto store = HistoryStore::open(root, kHistoryMaxEntries);
  const auto base = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                    std::chrono::hours(24);
  for (std::uint64_t id = 1; id <= kHistoryMaxEntries; ++id) {
    NewHistoryEntry entry;
    entry.id = id;
    entry.filename = "lookup-" + std::to_string(id) + ".webp";
    entry.width = 640, entry.height = 360;
    entry.captured_at = base + std::chrono::seconds(id);
    entry.monitor_name = "X11 screenshot crop";
    entry.source_language = "en", entry.target_language = "ru";
    entry.capture_webp = capture, entry.thumbnail_webp = thumbnail;
    describe(entry);
    (void)store->insert(entry);
  }
}

}  // namespace qm::bench
