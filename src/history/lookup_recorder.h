#pragma once
// Where a finished lookup goes: the history service implements it; tests script it. It decides
// alone what to keep (one entry per snapshot id) and never blocks the caller. Main thread only.
#include "history/history_recording.h"

namespace qm::history {

class LookupRecorder {
 public:
  virtual ~LookupRecorder() = default;
  virtual void record_lookup(HistoryLookupRecording run) = 0;
};

}  // namespace qm::history
