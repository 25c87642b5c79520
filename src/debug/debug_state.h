#pragma once
// The outcome of the last diagnostics copies, as the Debug page and the init-failed page show
// it, and the one way every copy button writes, reads back, logs and reports. Main thread only.
#include <string>
#include <string_view>

#include "debug/diagnostics.h"
#include "platform/clipboard.h"

namespace qm::debug {

struct DiagnosticsCopyStatus {
  enum class Kind { NotCopied, Copied, Failed, Blocked };
  Kind kind = Kind::NotCopied;
  std::string line;  // empty for NotCopied

  // The line, or "Not copied yet." before the first copy.
  [[nodiscard]] std::string display() const;
  bool operator==(const DiagnosticsCopyStatus&) const = default;
};

// "Copied {label}.", "{label} copy failed: clipboard text was unavailable." or
// "{label} copy failed: clipboard read-back differed ({actual}/{expected} bytes).".
[[nodiscard]] DiagnosticsCopyStatus copy_status_for(std::string_view label,
                                                    const platform::ClipboardCopyOutcome& outcome);

// One event per copy (operation diagnostics_copy), the status line as its user event.
void log_copy_result(std::string_view source, std::string_view label, const platform::ClipboardCopyOutcome& outcome);

// Writes, reads back, logs and returns the status. Without a clipboard nothing can be read back.
[[nodiscard]] DiagnosticsCopyStatus copy_with_read_back(platform::Clipboard* clipboard, const std::string& text,
                                                        std::string_view source, std::string_view label);

struct DebugEvidenceState {
  DiagnosticsCopyStatus startup_copy_status;
  DiagnosticsCopyStatus diagnostics_copy_status;

  void record_diagnostics_copy_result(std::string_view label, const platform::ClipboardCopyOutcome& outcome) {
    diagnostics_copy_status = copy_status_for(label, outcome);
  }
  void record_startup_diagnostics_copy_result(const platform::ClipboardCopyOutcome& outcome) {
    startup_copy_status = copy_status_for("startup diagnostics", outcome);
  }
};

}  // namespace qm::debug
