#pragma once
// What the history keeps of a finished lookup run: the run becomes the plain recording the
// history service takes (the crop's pixels are read later, on the recording's thread).
#include <string>

#include "history/history_recording.h"
#include "lookup/lookup_run.h"

namespace qm::lookup {

// What the history reads of a run. `monitor_name` is the capture backend's name for its crops.
[[nodiscard]] history::HistoryLookupRecording history_recording_of(const LookupRun& run, std::string monitor_name);

}  // namespace qm::lookup
