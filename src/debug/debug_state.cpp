/*
 * Turns the outcome of a clipboard copy into a status line and a log event. copy_with_read_back
 * does the copy, hands the outcome to log_copy_result and then to copy_status_for for its return
 * value. No state is kept here, so both steps can build the status from the outcome on their own
 * and still agree.
 */
#include "debug/debug_state.h"

#include "log/log.h"

namespace qm::debug {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::ui::debug_panel";
}

// Any kind except NotCopied shows its line verbatim, Blocked included, so whoever sets such a kind
// must fill the line too.
std::string DiagnosticsCopyStatus::display() const { return kind == Kind::NotCopied ? "Not copied yet." : line; }

// With the label "History", 3 bytes read back and 5 expected, a mismatch gives "History copy
// failed: clipboard read-back differed (3/5 bytes).".
DiagnosticsCopyStatus copy_status_for(std::string_view label, const platform::ClipboardCopyOutcome& outcome) {
  const std::string name(label);
  switch (outcome.kind) {
    case platform::ClipboardCopyOutcome::Kind::Copied:
      return {DiagnosticsCopyStatus::Kind::Copied, "Copied " + name + "."};
    case platform::ClipboardCopyOutcome::Kind::ReadBackUnavailable:
      return {DiagnosticsCopyStatus::Kind::Failed, name + " copy failed: clipboard text was unavailable."};
    case platform::ClipboardCopyOutcome::Kind::ReadBackMismatch:
      return {DiagnosticsCopyStatus::Kind::Failed, name + " copy failed: clipboard read-back differed (" +
                                                       std::to_string(outcome.actual_bytes) + "/" +
                                                       std::to_string(outcome.expected_bytes) + " bytes)."};
  }
  // Reached only for a kind outside the cases above; the result is then the default status,
  // NotCopied with an empty line.
  return {};
}

// The user event takes its text from copy_status_for, so the log and the page use the same words.
// The two failures share one message and differ in the result field.
void log_copy_result(std::string_view source, std::string_view label, const platform::ClipboardCopyOutcome& outcome) {
  const std::string line = copy_status_for(label, outcome).line;
  const std::string src(source);
  switch (outcome.kind) {
    case platform::ClipboardCopyOutcome::Kind::Copied:
      qm::log::info(kTarget, "Finished diagnostics copy",
                    {{"operation", "diagnostics_copy"}, {"source", src}, {"result", "copied"}, {"user_event", line}});
      return;
    case platform::ClipboardCopyOutcome::Kind::ReadBackUnavailable:
      qm::log::error(kTarget, "Diagnostics copy failed",
                     {{"operation", "diagnostics_copy"}, {"source", src}, {"result", "read-back-unavailable"},
                      {"user_event", line}});
      return;
    case platform::ClipboardCopyOutcome::Kind::ReadBackMismatch:
      qm::log::error(kTarget, "Diagnostics copy failed",
                     {{"operation", "diagnostics_copy"}, {"source", src}, {"result", "read-back-mismatch"},
                      {"user_event", line}});
      return;
  }
}

DiagnosticsCopyStatus copy_with_read_back(platform::Clipboard* clipboard, const std::string& text,
                                          std::string_view source, std::string_view label) {
  const auto outcome = platform::copy_text_to_clipboard(clipboard, text);
  log_copy_result(source, label, outcome);
  return copy_status_for(label, outcome);
}

}  // namespace qm::debug
