#pragma once
// The diagnostics copies of the startup gate and the Debug page: their texts gather facts of
// every store, the run's evidence and the newest event, so they are put together here. Each copy
// writes the clipboard, reads it back and logs the outcome. Main thread only.
#include <chrono>
#include <string>

#include "boot/stores.h"
#include "debug/debug_state.h"
#include "debug/diagnostics.h"
#include "debug/diagnostics_commands.h"
#include "log/event_feed.h"
#include "platform/clipboard.h"

namespace qm::boot {

// Every fact of the Debug page's diagnostics text, read from the stores at the moment of the copy.
[[nodiscard]] debug::ProductDiagnosticsInput product_diagnostics_input(const Stores& stores,
                                                                     const debug::RuntimeEvidence& evidence,
                                                                     std::string recent_event);

class DiagnosticsCopies final : public debug::DiagnosticsCommands {
 public:
  DiagnosticsCopies(Stores stores, platform::Clipboard& clipboard, debug::DebugEventFeed feed,
                    std::chrono::steady_clock::time_point start_instant);

  std::string copy_startup_diagnostics() override;
  void copy_debug_diagnostics() override;
  void copy_readiness_summary() override;

  // The last of the Debug page's copies, as the page shows it.
  [[nodiscard]] const debug::DiagnosticsCopyStatus& copy_status() const { return copy_status_; }
  [[nodiscard]] const debug::RuntimeEvidence& evidence() const { return evidence_; }
  // The newest user-visible event, or "No events yet.".
  [[nodiscard]] std::string last_event() const;

 private:
  Stores stores_;
  platform::Clipboard& clipboard_;
  debug::DebugEventFeed feed_;
  debug::RuntimeEvidence evidence_;
  debug::DiagnosticsCopyStatus copy_status_;
};

}  // namespace qm::boot
