/*
 * Builds and checks the values that make up a history entry, and reports bad input as an error
 * value. Text goes through normalize_optional, which the other normalize functions build on; the
 * HistoryResult factories and the filename check then decide whether a blank field is refused or
 * just left out. The remaining functions convert result kinds to and from fixed text, read the
 * fields common to both result types, and move an entry into its export form.
 */
#include "qm/history_entry.h"

#include "qm/text.h"

namespace qm::history {

std::string HistoryError::display() const {
  switch (kind) {
    case Kind::Sqlite: return "SQLite error: " + detail;
    case Kind::Io: return "IO error: " + detail;
    case Kind::Json: return "JSON error: " + detail;
    case Kind::InvalidEntry: return "invalid history entry: " + detail;
    // The one kind worded from the two numbers instead of `detail`: actual 3 and expected 2 give
    // "unsupported history schema version 3, expected 2".
    case Kind::UnsupportedSchema:
      return "unsupported history schema version " + std::to_string(actual) + ", expected " + std::to_string(expected);
  }
  return detail;
}

namespace {
HistoryError make_error(HistoryError::Kind kind, std::string detail) {
  HistoryError error;
  error.kind = kind;
  error.detail = std::move(detail);
  return error;
}
}  // namespace

HistoryError HistoryError::sqlite(std::string message) { return make_error(Kind::Sqlite, std::move(message)); }
HistoryError HistoryError::io(std::string message) { return make_error(Kind::Io, std::move(message)); }
HistoryError HistoryError::json(std::string message) { return make_error(Kind::Json, std::move(message)); }
HistoryError HistoryError::invalid_entry(std::string_view reason) {
  return make_error(Kind::InvalidEntry, std::string(reason));
}
HistoryError HistoryError::unsupported_schema(std::int64_t actual, std::int64_t expected) {
  HistoryError error = make_error(Kind::UnsupportedSchema, {});
  error.actual = actual;
  error.expected = expected;
  return error;
}

std::string_view result_kind_text(ResultKind kind) {
  switch (kind) {
    case ResultKind::DictionaryHit: return "dictionary_hit";
    case ResultKind::AiAnswer: return "ai_answer";
  }
  // Reached only by a value with no case above. The reverse direction has no such fallback:
  // unknown text is an error there.
  return "dictionary_hit";
}

// The match is exact, so different case or an added space fails. Both strings must stay equal to
// those in result_kind_text, or a kind turned into text could not be turned back.
Result<ResultKind, HistoryFieldError> result_kind_from_text(std::string_view text) {
  if (text == "dictionary_hit") return ResultKind::DictionaryHit;
  if (text == "ai_answer") return ResultKind::AiAnswer;
  return Err{HistoryFieldError{HistoryFieldError::Kind::UnknownResultKind, "unknown result kind: " + std::string(text)}};
}

// An absent text, an empty one and one that collapses to nothing all give nullopt, so a value
// returned from here is never empty and callers need only test for presence.
std::optional<std::string> normalize_optional(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string collapsed = text::collapse_whitespace(*text);
  if (collapsed.empty()) return std::nullopt;
  return collapsed;
}

HistoryResultOf<std::string> normalize_required(std::string_view text, std::string_view reason) {
  auto normalized = normalize_optional(std::string(text));
  if (!normalized) return Err{HistoryError::invalid_entry(reason)};
  return std::move(*normalized);
}

// Keeps the order and any duplicates but drops blank items without an error: "a", "", "a" becomes
// "a", "a".
std::vector<std::string> normalize_string_list(std::vector<std::string> texts) {
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  for (auto& t : texts) {
    if (auto normalized = normalize_optional(std::move(t))) kept.push_back(std::move(*normalized));
  }
  return kept;
}

HistoryResultOf<std::string> normalize_filename(std::string_view name) {
  auto normalized = normalize_optional(std::string(name));
  // A NUL would cut the image paths short, and the stored name would never pass the read-back check.
  if (!normalized || normalized->find('\0') != std::string::npos) return Err{HistoryError::invalid_entry(reason::kFilename)};
  // The order of the checks picks the reason reported: "a/b.png" fails for its separator, not for
  // its extension.
  if (normalized->find_first_of("/\\") != std::string::npos) {
    return Err{HistoryError::invalid_entry(reason::kFilenameSeparators)};
  }
  // Compared byte for byte, so "shot.WEBP" is refused.
  if (!normalized->ends_with(".webp")) return Err{HistoryError::invalid_entry(reason::kFilenameExtension)};
  return std::move(*normalized);
}

// Accepts just those names that normalize_filename would return unchanged. A name that differs
// from its normalized form is refused, not repaired, because the repaired name could belong to a
// different file.
Result<void, HistoryFieldError> check_stored_filename(std::string_view name) {
  const auto refuse = [name](std::string_view why) {
    std::string shown(name);
    // `shown` goes into the message, where a NUL would end the text early for code that reads it
    // as a C string.
    for (auto& c : shown) {
      if (c == '\0') c = '?';
    }
    return Err{HistoryFieldError{HistoryFieldError::Kind::UnsafeFilename,
                                 "unsafe history image filename \"" + shown + "\": " + std::string(why)}};
  };
  if (name.find('\0') != std::string_view::npos) return refuse("contains a NUL byte");
  // Neither name ends in ".webp", so both would fail below anyway; testing here gives the clearer
  // reason.
  if (name == "." || name == "..") return refuse("names a folder");
  auto normalized = normalize_filename(name);
  if (!normalized) return refuse(normalized.error().detail);
  if (*normalized != name) return refuse("is not in its stored form");
  return {};
}

// Only a blank word makes this fail. A blank preview becomes nullopt, and the JSON is moved in as
// given.
HistoryResultOf<HistoryResult> HistoryResult::dictionary_hit(std::string_view word,
                                                             std::optional<std::string> definition_preview,
                                                             std::optional<Json> dictionary_json) {
  auto normalized_word = normalize_required(word, reason::kDictionaryWord);
  if (!normalized_word) return Err{std::move(normalized_word).error()};
  return HistoryResult{DictionaryHit{std::move(*normalized_word), normalize_optional(std::move(definition_preview)),
                                     std::move(dictionary_json)}};
}

// The word is checked before the answer, so when both are blank the error is about the word. Blank
// alternatives and a blank explanation are dropped without failing.
HistoryResultOf<HistoryResult> HistoryResult::ai_answer(std::string_view word, std::string_view answer,
                                                        std::vector<std::string> alternatives,
                                                        std::optional<std::string> explanation,
                                                        std::optional<Json> dictionary_json) {
  auto normalized_word = normalize_required(word, reason::kAiWord);
  if (!normalized_word) return Err{std::move(normalized_word).error()};
  auto normalized_answer = normalize_required(answer, reason::kAiAnswer);
  if (!normalized_answer) return Err{std::move(normalized_answer).error()};
  return HistoryResult{AiAnswer{std::move(*normalized_word), std::move(*normalized_answer),
                                normalize_string_list(std::move(alternatives)),
                                normalize_optional(std::move(explanation)), std::move(dictionary_json)}};
}

ResultKind HistoryResult::kind() const {
  // Whatever is not a DictionaryHit counts as an AiAnswer, so a further result type would need its
  // own branch here.
  return std::holds_alternative<DictionaryHit>(value) ? ResultKind::DictionaryHit : ResultKind::AiAnswer;
}

const std::string& HistoryResult::word() const {
  // The lambda's explicit return type matters: without it the lambda would return a copy, and this
  // function a reference to a destroyed string. The reference given out points into `value` and
  // lasts only as long as the result held there.
  return std::visit([](const auto& v) -> const std::string& { return v.word; }, value);
}

const std::optional<Json>& HistoryResult::dictionary_json() const {
  return std::visit([](const auto& v) -> const std::optional<Json>& { return v.dictionary_json; }, value);
}

HistoryExportEntry HistoryExportEntry::from_entry(HistoryEntry entry) {
  HistoryExportEntry out;
  // Copied before the next line moves the result away; in the other order the word would be read
  // from a moved-from object.
  out.word = entry.result.word();
  out.result = std::move(entry.result);
  out.source_context = std::move(entry.source_context);
  out.captured_at = entry.captured_at;
  out.monitor_name = std::move(entry.monitor_name);
  out.ocr_context = std::move(entry.ocr_context);
  out.source_language = std::move(entry.source_language);
  out.target_language = std::move(entry.target_language);
  return out;
}

std::optional<SourceContext> parse_source_context(std::optional<std::string> app_name, std::optional<std::string> app_id,
                                                  std::optional<std::string> window_title) {
  // The app name decides alone: without it, an app id or window title that was passed in is
  // dropped too.
  if (!app_name) return std::nullopt;
  return SourceContext::make(*app_name, std::move(app_id), std::move(window_title));
}

}  // namespace qm::history
