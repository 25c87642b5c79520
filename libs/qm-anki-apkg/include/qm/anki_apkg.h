#pragma once
// Writing an Anki deck package (.apkg): a zip archive holding a collection database (SQLite,
// legacy collection schema 11) with one note type, one deck and one card per note, the media map
// and the notes' screenshots. The library writes what the draft holds and knows nothing of where
// the notes come from. No Qt and no logging: every operation returns its error.
//
// Ids are derived from each note's key with 64-bit FNV-1a taken modulo 100,000,000, so two keys
// can meet on one id, guid or media file name; such a deck is refused as a whole (Collision)
// before anything is written, instead of failing half-way or merging two notes in Anki.
//
// The collection is built in memory, so no copy of the notes is ever left on the disk; the
// package goes to a unique temporary file beside the destination and is renamed over it only
// when complete, so an older package of the same name survives a failure.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/result.h"

namespace qm::anki {

using Json = nlohmann::ordered_json;

inline constexpr std::int64_t kNoteTypeId = 1700000001;
inline constexpr std::int64_t kDeckId = 1700000002;
inline constexpr std::int64_t kDeckOptionsId = 1;
inline constexpr std::int64_t kNoteIdBase = 1'700'000'000'000;
inline constexpr std::int64_t kCardIdBase = 1'800'000'000'000;
inline constexpr std::uint64_t kHashModulus = 100'000'000;
inline constexpr std::int64_t kCollectionVersion = 11;
inline constexpr char kFieldSeparator = '\x1f';

struct AnkiMediaDraft {
  std::filesystem::path path;  // where the bytes came from; only its extension is used
  std::vector<std::uint8_t> bytes;
};

// All texts are plain text; the writer escapes them for Anki's HTML fields.
struct AnkiNoteDraft {
  std::string key;  // note id, card id, guid, checksum and media name derive from it
  std::string word;
  std::string translation;
  std::vector<std::string> alternatives;
  std::string explanation;
  std::string dictionary;
  std::string source;
  std::string language_pair;
  std::string captured_at;
  std::vector<std::string> tags;
  std::optional<AnkiMediaDraft> media;
};

struct AnkiDeckDraft {
  std::string name;
  std::vector<AnkiNoteDraft> notes;  // in card order; must not be empty
};

// One media file of the package: its number ("0", "1", … in the order notes with media occur) is
// the zip member's name and its key in the media map.
struct MediaEntry {
  std::string index;
  std::string file_name;
  std::vector<std::uint8_t> bytes;
};

// What goes into the package besides the media map: the collection database's file bytes and the
// media files.
struct AnkiCollection {
  std::vector<std::uint8_t> database;
  std::vector<MediaEntry> media;
};

struct AnkiApkgError {
  enum class Kind { EmptyDeck, TimestampOutOfRange, Clock, Io, Sqlite, Zip, Json, Collision };
  Kind kind = Kind::Io;
  // Collision: which notes meet and on what, e.g. `notes "a" and "b" share the note id 17…`.
  // Io: the file and the system's reason, e.g. "/home/ana/x.apkg: No space left on device".
  std::string detail;

  // The fixed message of the kind; Collision and Io append a detail they have after ": ".
  [[nodiscard]] std::string message() const;
};

template <class T>
using AnkiResult = Result<T, AnkiApkgError>;

// 64-bit FNV-1a of the bytes, modulo 100,000,000. The empty text gives 46656037.
[[nodiscard]] std::uint64_t key_hash(std::string_view text);
[[nodiscard]] std::int64_t note_id(std::string_view key);  // 1.7e12 + hash(key)
[[nodiscard]] std::int64_t card_id(std::string_view key);  // 1.8e12 + hash(key + ":0")
[[nodiscard]] std::string note_guid(std::string_view key); // "qm" + hash(key) in decimal
// "quimbral-{safe key}.{safe extension or bin}".
[[nodiscard]] std::string media_file_name(std::string_view key, const std::filesystem::path& media_path);

// "&" → "&amp;", then "<" → "&lt;", ">" → "&gt;", '"' → "&quot;"; nothing else.
[[nodiscard]] std::string escape_html(std::string_view text);
// ASCII letters lower-cased, digits and "_" kept, everything else "-"; outer "-" trimmed; "item"
// when nothing is left.
[[nodiscard]] std::string safe_name_part(std::string_view text);
// The note's ten fields joined with U+001F (each escaped; alternatives joined with "<br>").
[[nodiscard]] std::string note_fields(const AnkiNoteDraft& note, std::string_view screenshot_field);
// " a b " from the tags' safe names; "" without tags.
[[nodiscard]] std::string note_tags(const std::vector<std::string>& tags);

// The col row's metadata, for the export time in seconds since the epoch.
[[nodiscard]] Json models_json(std::int64_t export_time);
[[nodiscard]] Json decks_json(std::int64_t export_time, std::string_view deck_name);
[[nodiscard]] Json dconf_json(std::int64_t export_time);
[[nodiscard]] std::string_view front_template();
[[nodiscard]] std::string_view back_template();
[[nodiscard]] std::string_view card_css();

// Refuses a deck whose notes meet on a note id, card id, guid or media file name (Collision).
[[nodiscard]] AnkiResult<void> check_unique_ids(const AnkiDeckDraft& deck);

// Writes the package at `destination` (see the file comment for how).
[[nodiscard]] AnkiResult<void> write_apkg(const AnkiDeckDraft& deck, const std::filesystem::path& destination);
// The package's bytes, for a caller that writes the file itself (with the same checks, and
// errors, as write_apkg's before it writes).
[[nodiscard]] AnkiResult<std::string> apkg_bytes(const AnkiDeckDraft& deck);
// The package file's permission bits, before the umask: what any other program's file gets.
inline constexpr mode_t kPackageMode = 0666;
// The collection database, built in memory with all rows in one transaction: the bytes of its
// file and the media files to pack. `export_time` in seconds since the epoch.
[[nodiscard]] AnkiResult<AnkiCollection> write_collection(const AnkiDeckDraft& deck, std::int64_t export_time);
// The zip archive, in memory, and written to a temporary beside `destination` and renamed over it.
[[nodiscard]] AnkiResult<std::string> archive_bytes(const AnkiCollection& collection);
[[nodiscard]] AnkiResult<void> write_archive(const std::filesystem::path& destination,
                                             const AnkiCollection& collection);

}  // namespace qm::anki
