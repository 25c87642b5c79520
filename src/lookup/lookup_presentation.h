#pragma once
// What the overlay, the Copy action, the Debug page and the diagnostics show of a lookup run:
// plain values computed from the run whenever they are needed (LookupRun's presentation
// methods) and never stored. Any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::lookup {

// The AI answer as the overlay's answer area draws it.
struct LookupOverlayAiBlock {
  std::string headline;  // the AI entry trimmed, or the display term while the entry is empty
  std::optional<std::string> translation;
  std::optional<std::string> alternatives_line;  // "Also: a, b"
  std::optional<std::string> explanation;
  bool streaming = false;  // the surface draws its writing caret
  bool operator==(const LookupOverlayAiBlock&) const = default;
};

// The overlay's answer area; a run that returns none shows only its cards.
struct LookupOverlayAnswerPresentation {
  std::optional<std::string> message;  // one paragraph in place of an AI block
  std::optional<LookupOverlayAiBlock> ai_block;
  std::optional<std::string_view> status_line;  // a fixed text
  bool offers_ask_ai = false;                   // "Ask AI about screen"
  bool offers_sign_in = false;
  bool operator==(const LookupOverlayAnswerPresentation&) const = default;
};

// One label/value row of the Debug page and of the diagnostics copy.
struct LookupDebugRow {
  std::string_view label;
  std::string value;
  bool operator==(const LookupDebugRow&) const = default;
};

// "Also: " and the alternatives joined by ", " (not trimmed); none for an empty list.
[[nodiscard]] std::optional<std::string> lookup_alternatives_line(const std::vector<std::string>& alternatives);

}  // namespace qm::lookup
