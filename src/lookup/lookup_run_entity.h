#pragma once
// The entity of one lookup run, shared by the flow and the overlay that shows it: the flow
// changes the run through its transitions and notifies; the overlay observes and re-renders.
// Main thread only.
#include "core/observable.h"
#include "lookup/lookup_run.h"

namespace qm::lookup {

class LookupRunEntity final : public core::Observable {
 public:
  LookupRunEntity(core::Executor& main, LookupRun run) : Observable(main), run_(std::move(run)) {}

  [[nodiscard]] const LookupRun& run() const { return run_; }
  // For the flow's transitions; call changed() after a change the overlay should show.
  [[nodiscard]] LookupRun& edit() { return run_; }
  void changed() { notify(); }

 private:
  LookupRun run_;
};

}  // namespace qm::lookup
