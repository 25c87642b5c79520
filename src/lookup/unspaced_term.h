#pragma once
// The term under the pointer in scripts written without spaces (Japanese, Chinese), where the
// engine's words are runs of characters rather than words: the longest headword of the selected
// packs that covers the character under the pointer, else the run of same-script characters
// there. Pure: the packs are reached through the predicate the caller passes.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_recognizer.h"

namespace qm::lookup {

inline constexpr std::size_t kMaxHeadwordCharacters = 16;
inline constexpr std::size_t kMaxScriptRunCharacters = 8;
// Two words of the pointer's line are one run of text when the gap between them is below this
// share of their height: an engine's "space" between two ideographs is the narrow gap every
// character has, while a full-width punctuation mark or a column gap is about a character wide.
inline constexpr double kJoinGapFactor = 0.5;

// Which of the candidate terms some selected pack holds (any order, each as given). Called once
// per choice with every candidate, so that a pack answers the whole set in one query.
using KnownHeadwords = std::function<std::vector<std::string>(const std::vector<std::string>& candidates)>;

struct UnspacedTerm {
  std::string text;
  bool headword = false;  // a pack holds it; otherwise the run of same-script characters
};

// `word` is the word under the pointer among `words` (select_cursor_word), `x` the pointer's
// column in the words' pixels. The pointer's line is the words level with that word; text runs
// across the engine's word breaks where the gap is narrow. Among the line's candidates that
// cover the character under the pointer (at most kMaxHeadwordCharacters long) the longest one
// `known` holds wins, on a tie the one that starts nearest before the pointer. A pointer on the
// edge between two characters, or in the gap between them, is under both. With none, the
// run of the pointer character's script, at most kMaxScriptRunCharacters around it. None when
// the word has no character boxes, or when no pack holds a candidate and the character under
// the pointer belongs to no unspaced script: the engine's word stands then.
[[nodiscard]] std::optional<UnspacedTerm> choose_unspaced_term(const std::vector<platform::VisionWord>& words,
                                                               std::size_t word, double x,
                                                               const KnownHeadwords& known);

}  // namespace qm::lookup
