#pragma once
// The history's records: what a lookup produced (HistoryResult), an entry on its way in
// (NewHistoryEntry), as read back (HistoryEntry) and as exported (HistoryExportEntry), the one
// error type of the history library, and the normalisers every stored text goes through.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/result.h"
#include "qm/source_context.h"

namespace qm::history {

using source_context::SourceContext;
// Object members keep their insertion order; nothing sorts keys.
using Json = nlohmann::ordered_json;
// UTC, nanosecond precision.
using HistoryTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct HistoryError {
  enum class Kind { Sqlite, Io, Json, InvalidEntry, UnsupportedSchema };
  Kind kind = Kind::Sqlite;
  // Sqlite, Io, Json: the underlying message. InvalidEntry: the fixed reason.
  std::string detail;
  std::int64_t expected = 0;  // UnsupportedSchema
  std::int64_t actual = 0;
  // Set when a listing failed on one row: that row's id (so the caller can say which row).
  std::optional<std::int64_t> entry_id;

  // "SQLite error: {}", "IO error: {}", "JSON error: {}", "invalid history entry: {}",
  // "unsupported history schema version {actual}, expected {expected}".
  [[nodiscard]] std::string display() const;

  [[nodiscard]] static HistoryError sqlite(std::string message);
  [[nodiscard]] static HistoryError io(std::string message);
  [[nodiscard]] static HistoryError json(std::string message);
  [[nodiscard]] static HistoryError invalid_entry(std::string_view reason);
  [[nodiscard]] static HistoryError unsupported_schema(std::int64_t actual, std::int64_t expected);
};

template <class T>
using HistoryResultOf = Result<T, HistoryError>;

// A stored text that does not read back as its field: the text names the value and why
// ("unknown result kind: {}", "unsafe history image filename \"{}\": {}", "invalid RFC 3339 time
// \"{}\": {}"). A listing turns it into the row's HistoryError.
struct HistoryFieldError {
  enum class Kind : std::uint8_t { UnknownResultKind, UnsafeFilename, InvalidTime };
  Kind kind = Kind::UnknownResultKind;
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }
};

// The reasons of InvalidEntry.
namespace reason {
inline constexpr std::string_view kFilename = "filename";
inline constexpr std::string_view kFilenameSeparators = "filename must not contain path separators";
inline constexpr std::string_view kFilenameExtension = "history image filename must end with .webp";
inline constexpr std::string_view kMonitorName = "monitor name";
inline constexpr std::string_view kSourceLanguage = "source language";
inline constexpr std::string_view kTargetLanguage = "target language";
inline constexpr std::string_view kScreenshotEmpty = "full screenshot WebP bytes are empty";
inline constexpr std::string_view kThumbnailEmpty = "thumbnail WebP bytes are empty";
inline constexpr std::string_view kIdRange = "history id exceeds SQLite INTEGER range";
inline constexpr std::string_view kCountRange = "history count exceeds usize range";
inline constexpr std::string_view kDictionaryWord = "dictionary word";
inline constexpr std::string_view kAiWord = "AI word";
inline constexpr std::string_view kAiAnswer = "AI answer";
// An insert whose id or file name another entry already holds: refused before any file is
// written, so the other entry's images are never overwritten.
inline constexpr std::string_view kIdTaken = "history id is already stored";
inline constexpr std::string_view kFilenameTaken = "history image filename is already stored";
}  // namespace reason

enum class ResultKind { DictionaryHit, AiAnswer };
// "dictionary_hit", "ai_answer".
[[nodiscard]] std::string_view result_kind_text(ResultKind kind);
// Exactly the two stored texts (no trimming, no case folding); anything else is refused.
[[nodiscard]] Result<ResultKind, HistoryFieldError> result_kind_from_text(std::string_view text);

struct DictionaryHit {
  std::string word;
  std::optional<std::string> definition_preview;
  std::optional<Json> dictionary_json;
  bool operator==(const DictionaryHit&) const = default;
};

struct AiAnswer {
  std::string word;
  std::string answer;
  std::vector<std::string> alternatives;
  std::optional<std::string> explanation;
  std::optional<Json> dictionary_json;
  bool operator==(const AiAnswer&) const = default;
};

struct HistoryResult {
  std::variant<DictionaryHit, AiAnswer> value;

  // The word first ("dictionary word"), then the preview, which may be blank (then absent).
  [[nodiscard]] static HistoryResultOf<HistoryResult> dictionary_hit(std::string_view word,
                                                                     std::optional<std::string> definition_preview,
                                                                     std::optional<Json> dictionary_json);
  // The word ("AI word"), then the answer ("AI answer"); nothing partial on failure.
  [[nodiscard]] static HistoryResultOf<HistoryResult> ai_answer(std::string_view word, std::string_view answer,
                                                                std::vector<std::string> alternatives,
                                                                std::optional<std::string> explanation,
                                                                std::optional<Json> dictionary_json);

  [[nodiscard]] ResultKind kind() const;
  [[nodiscard]] const std::string& word() const;
  [[nodiscard]] const std::optional<Json>& dictionary_json() const;
  bool operator==(const HistoryResult&) const = default;
};

// What an entry holds both on its way in and as read back: its id, the image's name and size,
// where and when it was taken, what the lookup produced and its languages.
struct HistoryEntryRecord {
  std::uint64_t id = 0;  // at most 2^63 - 1
  std::string filename;  // both images, ending ".webp"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double cursor_x = 0;
  double cursor_y = 0;
  HistoryTime captured_at{};
  std::string monitor_name;
  HistoryResult result;
  std::optional<SourceContext> source_context;
  std::optional<std::string> ocr_context;
  std::string source_language;
  std::string target_language;
  bool operator==(const HistoryEntryRecord&) const = default;
};

// An entry on its way in, with the bytes of its two images.
struct NewHistoryEntry : HistoryEntryRecord {
  std::span<const std::uint8_t> capture_webp;  // borrowed for the insert
  std::span<const std::uint8_t> thumbnail_webp;
};

// An entry as read back, with where its two images are.
struct HistoryEntry : HistoryEntryRecord {
  std::filesystem::path capture_path;
  std::filesystem::path thumbnail_path;
  // Both files' sizes when read; absent when either could not be examined.
  std::optional<std::uint64_t> image_bytes;
  bool operator==(const HistoryEntry&) const = default;
};

struct HistoryExportEntry {
  std::string word;
  HistoryResult result;
  std::optional<SourceContext> source_context;
  HistoryTime captured_at{};
  std::string monitor_name;
  std::optional<std::string> ocr_context;
  std::string source_language;
  std::string target_language;

  [[nodiscard]] static HistoryExportEntry from_entry(HistoryEntry entry);
  bool operator==(const HistoryExportEntry&) const = default;
};

// Every run of Unicode white space becomes one space and the ends are trimmed; blank is absent.
[[nodiscard]] std::optional<std::string> normalize_optional(std::optional<std::string> text);
[[nodiscard]] HistoryResultOf<std::string> normalize_required(std::string_view text, std::string_view reason);
// Each element normalised; blank ones dropped; order kept.
[[nodiscard]] std::vector<std::string> normalize_string_list(std::vector<std::string> texts);
// Normalised, no "/" or "\", ending with the exact bytes ".webp".
[[nodiscard]] HistoryResultOf<std::string> normalize_filename(std::string_view name);
// A file name read back from the database, checked again before any path is built from it: it
// must be exactly a normalised name (as inserts store them), with no separator, no NUL and not
// "." or "..". The refusal names the name.
[[nodiscard]] Result<void, HistoryFieldError> check_stored_filename(std::string_view name);

// The application name decides: absent gives no context, whatever the other two hold.
[[nodiscard]] std::optional<SourceContext> parse_source_context(std::optional<std::string> app_name,
                                                                std::optional<std::string> app_id,
                                                                std::optional<std::string> window_title);

// RFC 3339 in UTC with the numeric offset "+00:00", the seconds fraction only when not zero and
// then in 3, 6 or 9 digits, the fewest that hold it exactly.
[[nodiscard]] std::string format_captured_at(HistoryTime time);
// RFC 3339 with any offset (or Z), converted to UTC; the error says where the parse failed.
[[nodiscard]] Result<HistoryTime, HistoryFieldError> parse_captured_at(std::string_view text);

}  // namespace qm::history
