#pragma once
// The lookup flow's history recorder port over the history service. A translation unit of its
// own: the recorder's run types are not included beside the flow's header.
#include <memory>
#include <string>

namespace qm::history {
class HistoryService;
}
namespace qm::lookup {
class LookupHistoryRecorder;
}

namespace qm::boot {

// `monitor_name`: the capture backend's name for its crops (ScreenGrabber::monitor_name).
[[nodiscard]] std::shared_ptr<lookup::LookupHistoryRecorder> make_lookup_history_recorder(
    std::shared_ptr<history::HistoryService> history, std::string monitor_name);

}  // namespace qm::boot
