#pragma once
// The overlay's verbs recorded in the order they came, for overlays opened without a lookup flow
// (the overlay's tests, its benchmark, the screenshot tool). Main thread only.
#include <memory>
#include <vector>

#include "lookup/lookup_overlay_commands.h"

namespace qm::testing {

class RecordingOverlayCommands final : public lookup::LookupOverlayCommands {
 public:
  std::vector<std::shared_ptr<lookup::LookupRunEntity>> copied, retried, asked_ai;
  int sign_ins = 0;
  std::vector<lookup::LookupOverlayDismissReason> dismissals;
  std::vector<lookup::LookupOverlayWindowId> dismissed_windows;
  std::vector<lookup::LookupOverlayWindowId> outcomes_shown;

  void copy_run_result(const std::shared_ptr<lookup::LookupRunEntity>& run) override { copied.push_back(run); }
  void retry_lookup(const std::shared_ptr<lookup::LookupRunEntity>& run) override { retried.push_back(run); }
  void request_direct_ai(const std::shared_ptr<lookup::LookupRunEntity>& run) override { asked_ai.push_back(run); }
  void sign_in() override { ++sign_ins; }
  void overlay_dismissed(lookup::LookupOverlayWindowId window, lookup::LookupOverlayDismissReason reason) override {
    dismissed_windows.push_back(window);
    dismissals.push_back(reason);
  }
  void overlay_showed_dictionary_outcome(lookup::LookupOverlayWindowId window) override {
    outcomes_shown.push_back(window);
  }
};

}  // namespace qm::testing
