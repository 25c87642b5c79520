#pragma once
// Runs as the lookup flow hands them over, and their crops.
#include <cstdint>
#include <string>

#include "history/history_recording.h"

namespace qm::history::testing {

// 640 x 360 pixels whose colour follows the position, so any shift or loss shows.
[[nodiscard]] RgbaImage crop_pixels();
// A hotkey run of `word` with a 320 x 180 point crop at (100, 50) of crop_pixels(), the pointer
// at (260, 140), one found card for the word, and the languages en -> ru.
[[nodiscard]] HistoryLookupRecording hotkey_run(std::uint64_t snapshot_id, std::string word = "serendipity");
[[nodiscard]] DictionaryCard found_card(std::string headword, std::vector<std::string> definitions,
                                        std::vector<std::string> translations = {});
[[nodiscard]] DictionaryCard miss_card(std::string headword);

}  // namespace qm::history::testing
