#pragma once
// The diagnostics copies of the startup gate and the Debug page. Their texts gather facts of
// every area, so the program's own adapter implements them. Each writes the clipboard, reads it
// back and logs the outcome. Main thread only.
#include <string>

namespace qm::debug {

class DiagnosticsCommands {
 public:
  virtual ~DiagnosticsCommands() = default;
  // The init-failed page's "Copy diagnostics": the status line to show. A text that lost the
  // start-up error is not copied.
  virtual std::string copy_startup_diagnostics() = 0;
  // The Debug page's copies; their status is part of what the page shows next.
  virtual void copy_debug_diagnostics() = 0;
  virtual void copy_readiness_summary() = 0;
};

}  // namespace qm::debug
