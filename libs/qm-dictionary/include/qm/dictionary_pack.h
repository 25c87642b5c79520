#pragma once
// One dictionary pack: a SQLite file holding a dictionary's metadata, entries, lookup forms and
// senses. This library only reads packs (the connection refuses writes) and reports every defect
// as a DictionaryPackError value; it never logs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"
#include "qm/sqlite.h"

namespace qm::dictionary {

inline constexpr std::int64_t kSupportedPackFormatVersion = 1;

struct DictionaryPackError {
  enum class Kind {
    Sqlite,
    MetaRowCount,
    UnsupportedFormatVersion,
    InvalidMetadataField,
    InvalidDataField,
    MissingSchemaObject,
    InvalidReference,
    DigestMismatch,
    Interrupted,  // a check given a pause was told to stop before it finished
  };
  Kind kind = Kind::Sqlite;
  std::string sqlite_message;  // Sqlite: the database library's text
  std::int64_t count = 0;      // MetaRowCount: rows found; UnsupportedFormatVersion: found version;
                               // InvalidReference: the offending id
  std::string field;           // InvalidMetadataField / InvalidDataField / InvalidReference field;
                               // MissingSchemaObject kind ("table", "index", "column")
  std::string detail;          // the reason; the schema object's name; the reference's target field;
                               // DigestMismatch: the digest the file has now

  static DictionaryPackError sqlite(std::string text);
  static DictionaryPackError interrupted();
  static DictionaryPackError meta_row_count(std::int64_t rows);
  static DictionaryPackError unsupported_format_version(std::int64_t found);
  static DictionaryPackError invalid_metadata_field(std::string field, std::string reason);
  static DictionaryPackError invalid_data_field(std::string field, std::string reason);
  static DictionaryPackError missing_schema_object(std::string kind, std::string name);
  static DictionaryPackError invalid_reference(std::string field, std::int64_t id, std::string target);
  static DictionaryPackError digest_mismatch(std::string recorded, std::string found);

  [[nodiscard]] std::string message() const;
};

inline constexpr std::string_view kReasonMustNotBeEmpty = "must not be empty";
inline constexpr std::string_view kReasonAsciiId = "must contain only ASCII letters, numbers, '-' or '_'";
inline constexpr std::string_view kReasonNotNegative = "must not be negative";
inline constexpr std::string_view kReasonMatchEntryCount = "must match entries row count";
inline constexpr std::string_view kReasonMatchFileName = "must match installed file name";

struct DictionaryPackMeta {
  std::int64_t format_version = 0;
  std::string id;
  std::string title;
  std::string source_language;
  std::string target_language;
  std::int64_t entry_count = 0;
};

struct DictionarySense {
  std::int64_t sense_order = 0;
  std::string text;
  std::optional<std::string> part_of_speech;
  bool monolingual = false;  // copied from the pack: a definition rather than a translation
};

struct DictionaryEntry {
  std::int64_t id = 0;
  std::string headword;
  std::vector<DictionarySense> senses;  // by sense_order
};

struct DictionaryLookup {
  std::string term;             // exactly as passed in
  std::string normalized_term;
  std::vector<DictionaryEntry> entries;  // never empty
  double normalize_ms = 0;
  double forms_ms = 0;
  double entries_ms = 0;  // summed over all entries
  double senses_ms = 0;   // summed over all entries
};

class DictionaryPack {
 public:
  // Opens read-only and runs the full validation (schema, metadata, entry count, references and
  // blank texts). A file that was fully validated before in this process, and whose path, size,
  // modification time and file identity are unchanged, skips the whole-table checks. One that
  // was not is first checked against the digest recorded beside it at install (pack_digest_path),
  // when there is one: bytes changed inside a text pass every table check.
  //
  // `pause`, when given, is asked every few milliseconds of the whole-table checks and of the
  // digest's read, on the calling thread: it may block (the check waits with it, holding nothing
  // another connection needs) and returns true to end the check with an Interrupted error, which
  // records nothing. The checks of a file already recorded never ask it.
  [[nodiscard]] static Result<DictionaryPack, DictionaryPackError> open(const std::filesystem::path& path,
                                                                        const std::function<bool()>& pause = {});
  // Whether the file at `path`, as it is now, passed the full validation of `open` (in this
  // process, or in an earlier run when the record is kept in a file): its next `open` skips the
  // whole-table checks.
  [[nodiscard]] static bool fully_validated(const std::filesystem::path& path);
  // The same full validation, every time, and nothing recorded or read of the record or of a
  // recorded digest: for a pack that is about to be renamed into place (the rename gives it a new
  // identity, so an entry for it would never match) and whose SHA-256 the caller has just checked.
  [[nodiscard]] static Result<DictionaryPack, DictionaryPackError> open_unrecorded(const std::filesystem::path& path);
  // Schema objects, columns and the meta row only: for packs validated when they were installed,
  // and for a lookup, which reads no more of a pack than the header and the pages of its word
  // (whose rows `lookup` checks as it reads them).
  [[nodiscard]] static Result<DictionaryPack, DictionaryPackError> open_trusted(const std::filesystem::path& path);

  DictionaryPack(DictionaryPack&& other) noexcept = default;
  DictionaryPack& operator=(DictionaryPack&& other) noexcept = default;
  DictionaryPack(const DictionaryPack&) = delete;
  DictionaryPack& operator=(const DictionaryPack&) = delete;
  ~DictionaryPack() = default;

  // No match (nullopt) for a term that is empty once normalised or that no form leads to. The
  // rows it reads are held to the rules of the whole-table checks (a form's entry exists, a
  // headword or sense text is not blank, an entry has senses), so that a pack never fully
  // validated still gives no empty card: a row that breaks one fails the lookup with that error.
  [[nodiscard]] Result<std::optional<DictionaryLookup>, DictionaryPackError> lookup(std::string_view term);
  // Which of `normalized_forms` (each already in the form of normalize_lookup_term) lead to an
  // entry, each once, in no set order. One query for the whole set, through the forms index, so
  // that the many candidate terms of a line cost one round trip per pack.
  [[nodiscard]] Result<std::vector<std::string>, DictionaryPackError> known_forms(
      const std::vector<std::string>& normalized_forms);

  // Reads the pages of the forms index (the pages a lookup's first query walks), so that they
  // are in the page cache when a lookup comes: a hint, whose result matters little. `pause` as
  // for `open`.
  [[nodiscard]] Result<void, DictionaryPackError> read_lookup_index(const std::function<bool()>& pause = {});
  // Reads the pages above the leaves of every tree a lookup walks (the forms index, the entries,
  // the senses index and the senses), from each root down, and no leaf but the first of each
  // tree (which shows where the leaves begin): a few dozen pages of a WordNet-size pack, after
  // which a lookup of a word that is not in the page cache yet reads only a leaf per tree. A
  // hint, read past SQLite on a file descriptor of its own, without readahead (the pages of a
  // level above the leaves asked for together, so that the disk reads them side by side); a
  // page that does not parse as a tree page ends that branch. `pause` is asked between pages, as
  // for `open`. Returns how many pages it read.
  [[nodiscard]] Result<std::size_t, DictionaryPackError> read_lookup_tree_pages(
      const std::function<bool()>& pause = {});

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const DictionaryPackMeta& meta() const { return meta_; }
  [[nodiscard]] bool monolingual() const { return monolingual_; }

 private:
  DictionaryPack(std::filesystem::path path, DictionaryPackMeta meta, sqlite::Connection db);

  std::filesystem::path path_;
  DictionaryPackMeta meta_;
  sqlite::Connection db_;
  bool monolingual_ = false;
  // The three lookup statements, compiled on first use and kept for the pack's life. Declared
  // after the connection so that they are finalised before it closes.
  std::optional<sqlite::Statement> forms_statement_;
  std::optional<sqlite::Statement> entry_statement_;
  std::optional<sqlite::Statement> senses_statement_;
};

// The file beside an installed pack that holds its SHA-256 at install: "{id}.quimbraldict.sha256",
// 64 hexadecimal digits and a line break. A missing or malformed one is no digest.
[[nodiscard]] std::filesystem::path pack_digest_path(const std::filesystem::path& pack);

// DictionaryPack::known_forms of the pack file at `path`, opened read-only for this one query
// and without the metadata checks of an open: the cheap form for asking many packs at each
// lookup. A file that is no pack fails with a Sqlite error.
[[nodiscard]] Result<std::vector<std::string>, DictionaryPackError> known_forms_at(
    const std::filesystem::path& path, const std::vector<std::string>& normalized_forms);

// Not empty, and only ASCII letters, ASCII digits, '-' and '_'. No trimming.
[[nodiscard]] bool is_valid_pack_id(std::string_view text);

// Splits on Unicode white space, joins the pieces with single spaces and lower-cases the result
// with the full Unicode case mapping. Pack forms are stored in this form.
[[nodiscard]] std::string normalize_lookup_term(std::string_view term);

// Keeps the record of fully validated pack files in `file` too, so that an unchanged pack is not
// validated again at the next start: loads the entries the file holds (a missing, unreadable or
// malformed file, or line, is no entry: that pack is validated again) and rewrites the file,
// through a temporary beside it, whenever a pack earns an entry. An entry is the file's path,
// device, inode, size, modification and change times; entries that no longer match their file
// are dropped when the file is written. Call it once at start, before packs are opened.
void keep_validation_record_in(const std::filesystem::path& file);

}  // namespace qm::dictionary
