/*
 * Maps what a read-back of the clipboard gives to one of three outcomes: no text, the same bytes,
 * or different bytes. The pointer overload only adds the null case and forwards the rest to the
 * reference overload.
 */
#include "platform/clipboard.h"

namespace qm::platform {

std::string_view copy_outcome_label(ClipboardCopyOutcome::Kind kind) {
  switch (kind) {
    case ClipboardCopyOutcome::Kind::Copied: return "copied";
    case ClipboardCopyOutcome::Kind::ReadBackUnavailable: return "read-back-unavailable";
    case ClipboardCopyOutcome::Kind::ReadBackMismatch: return "read-back-mismatch";
  }
  // Reached only when `kind` holds a value that is none of the enumerators.
  return "read-back-unavailable";
}

ClipboardCopyOutcome copy_text_to_clipboard(Clipboard& clipboard, const std::string& text) {
  clipboard.write_text(text);
  const std::optional<std::string> read = clipboard.read_text();
  if (!read) return ClipboardCopyOutcome::read_back_unavailable();
  if (*read == text) return ClipboardCopyOutcome::copied();
  // The two sizes can be equal: writing "abc" and reading "abd" gives 3 and 3, so only the kind
  // tells a mismatch.
  return ClipboardCopyOutcome::read_back_mismatch(text.size(), read->size());
}

ClipboardCopyOutcome copy_text_to_clipboard(Clipboard* clipboard, const std::string& text) {
  return clipboard ? copy_text_to_clipboard(*clipboard, text) : ClipboardCopyOutcome::read_back_unavailable();
}

}  // namespace qm::platform
