#pragma once
// The system clipboard as plain text, and the copy with read-back that every copy button uses.
// UI thread only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with one plain-text item.
  virtual void write_text(const std::string& utf8) = 0;
  // The clipboard's text now; nullopt when it cannot be read or holds no text.
  [[nodiscard]] virtual std::optional<std::string> read_text() = 0;
};

// What a copy found when it read the clipboard back.
struct ClipboardCopyOutcome {
  enum class Kind { Copied, ReadBackUnavailable, ReadBackMismatch };
  Kind kind = Kind::Copied;
  std::size_t expected_bytes = 0;  // ReadBackMismatch only
  std::size_t actual_bytes = 0;    // ReadBackMismatch only

  static ClipboardCopyOutcome copied() { return {Kind::Copied, 0, 0}; }
  static ClipboardCopyOutcome read_back_unavailable() { return {Kind::ReadBackUnavailable, 0, 0}; }
  static ClipboardCopyOutcome read_back_mismatch(std::size_t expected, std::size_t actual) {
    return {Kind::ReadBackMismatch, expected, actual};
  }
  bool operator==(const ClipboardCopyOutcome&) const = default;
};

// "copied", "read-back-unavailable", "read-back-mismatch": the outcome as logs name it.
[[nodiscard]] std::string_view copy_outcome_label(ClipboardCopyOutcome::Kind kind);

// Writes the text as one plain-text item, reads the clipboard back at once and compares bytes.
// Never fails otherwise. Without a clipboard (nullptr) nothing is written and the read-back is
// unavailable.
[[nodiscard]] ClipboardCopyOutcome copy_text_to_clipboard(Clipboard& clipboard, const std::string& text);
[[nodiscard]] ClipboardCopyOutcome copy_text_to_clipboard(Clipboard* clipboard, const std::string& text);

}  // namespace qm::platform
