#pragma once
// The overlay's verbs, beside the run it shows (lookup_run_entity.h); the lookup flow implements
// them and opens every overlay window with itself as their target (LookupOverlayHost). Each acts
// on the run or the window the overlay shows when the user acts; the flow ignores a run that is
// no longer its active one and a window that is no longer its open overlay. Main thread only.
//
// Lifetime: a window calls its commands only while it is open. Once it is closed (by the flow,
// through LookupOverlayWindow::close, or by its own dismissal) it calls nothing more, not even a
// call it had queued; the flow closes its open window before it is destroyed, so no call reaches
// a flow that is gone, however long the overlay host outlives it.
#include <memory>

#include "lookup/lookup_ports.h"
#include "lookup/lookup_run_entity.h"

namespace qm::lookup {

class LookupOverlayCommands {
 public:
  virtual ~LookupOverlayCommands() = default;
  // The Copy button: the run's copy payload to the clipboard; the run's copy status says how it went.
  virtual void copy_run_result(const std::shared_ptr<LookupRunEntity>& run) = 0;
  // The Retry button: the run's chain again, on the same snapshot.
  virtual void retry_lookup(const std::shared_ptr<LookupRunEntity>& run) = 0;
  // "Ask AI about screen", offered by a run without a word.
  virtual void request_direct_ai(const std::shared_ptr<LookupRunEntity>& run) = 0;
  // "Sign in", offered when the AI stage needs a session.
  virtual void sign_in() = 0;
  // The user dismissed the window `window`; the overlay removes it itself.
  virtual void overlay_dismissed(LookupOverlayWindowId window, LookupOverlayDismissReason reason) = 0;
  // The window `window` has painted its run's dictionary outcome (cards or a miss); once per run,
  // on a later turn than that paint.
  virtual void overlay_showed_dictionary_outcome(LookupOverlayWindowId window) = 0;
};

}  // namespace qm::lookup
