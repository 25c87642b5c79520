/*
 * Turns a deck draft into an Anki package: a zip archive holding a SQLite collection, a JSON list
 * of media names and the media themselves. apkg_bytes checks the deck, reads the clock and hands
 * both to write_collection, whose result archive_bytes packs; write_apkg and write_archive then
 * put the bytes on disk through write_package. Ids, guids and media names are derived from each
 * note's key alone or with its media's extension, so the same key gives the same ids in every
 * export. Two keys may therefore meet in one id or name, which is refused before anything is
 * written.
 */
#include "qm/anki_apkg.h"

#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <memory>

#include "qm/atomic_file.h"
#include "qm/sqlite.h"

namespace qm::anki {

namespace {

AnkiApkgError error_of(AnkiApkgError::Kind kind) { return AnkiApkgError{kind, {}}; }

// The INSERT statements in write_collection name no columns, so a column added, removed or moved
// here must be changed there as well. revlog and graves are created but get no rows. sfld is
// declared integer yet receives the note's word: SQLite column types are affinities, so text that
// is not a number is stored as text.
constexpr const char* kSchema = R"SQL(
CREATE TABLE col (
  id integer PRIMARY KEY,
  crt integer NOT NULL,
  mod integer NOT NULL,
  scm integer NOT NULL,
  ver integer NOT NULL,
  dty integer NOT NULL,
  usn integer NOT NULL,
  ls integer NOT NULL,
  conf text NOT NULL,
  models text NOT NULL,
  decks text NOT NULL,
  dconf text NOT NULL,
  tags text NOT NULL
);
CREATE TABLE notes (
  id integer PRIMARY KEY,
  guid text NOT NULL,
  mid integer NOT NULL,
  mod integer NOT NULL,
  usn integer NOT NULL,
  tags text NOT NULL,
  flds text NOT NULL,
  sfld integer NOT NULL,
  csum integer NOT NULL,
  flags integer NOT NULL,
  data text NOT NULL
);
CREATE TABLE cards (
  id integer PRIMARY KEY,
  nid integer NOT NULL,
  did integer NOT NULL,
  ord integer NOT NULL,
  mod integer NOT NULL,
  usn integer NOT NULL,
  type integer NOT NULL,
  queue integer NOT NULL,
  due integer NOT NULL,
  ivl integer NOT NULL,
  factor integer NOT NULL,
  reps integer NOT NULL,
  lapses integer NOT NULL,
  left integer NOT NULL,
  odue integer NOT NULL,
  odid integer NOT NULL,
  flags integer NOT NULL,
  data text NOT NULL
);
CREATE TABLE revlog (
  id integer PRIMARY KEY,
  cid integer NOT NULL,
  usn integer NOT NULL,
  ease integer NOT NULL,
  ivl integer NOT NULL,
  lastIvl integer NOT NULL,
  factor integer NOT NULL,
  time integer NOT NULL,
  type integer NOT NULL
);
CREATE TABLE graves (
  usn integer NOT NULL,
  oid integer NOT NULL,
  type integer NOT NULL
);
CREATE INDEX ix_notes_usn ON notes (usn);
CREATE INDEX ix_cards_usn ON cards (usn);
CREATE INDEX ix_revlog_usn ON revlog (usn);
CREATE INDEX ix_cards_nid ON cards (nid);
CREATE INDEX ix_cards_sched ON cards (did, queue, due);
CREATE INDEX ix_revlog_cid ON revlog (cid);
CREATE INDEX ix_notes_csum ON notes (csum);
)SQL";

// Decodes each character and checks its value, not just the byte pattern. The bytes C3 A9 give 3
// from the lead byte, then (3 << 6) | 0x29 = 0xE9, which is at least 0x80 and so accepted. An
// empty text is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      // min is the smallest code point that needs this many bytes. It catches overlong forms: C0
      // 80 decodes to 0, which is below 0x80.
      length = 2, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4, min = 0x10000;
    } else {
      // A continuation byte where a character should start, or a lead byte of F8 and above.
      return false;
    }
    // The character is cut off by the end of the text; without this the loop below would read past
    // it.
    if (i + length > text.size()) return false;
    // Keeps the payload bits of the lead byte: the mask is 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes.
    std::uint32_t code = c & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Besides overlong forms this refuses values past the end of Unicode and the surrogates, which
    // are not characters in UTF-8.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

// Compact JSON; a text that is not UTF-8 makes the writer throw, which is Json.
AnkiResult<std::string> compact(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return Err{error_of(AnkiApkgError::Kind::Json)};
  }
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The detail that message() puts after its own text, for example: notes "Run!" and "run" share the
// media file name quimbral-run.webp.
AnkiApkgError collision(std::string_view first, std::string_view second, const std::string& what) {
  return AnkiApkgError{AnkiApkgError::Kind::Collision,
                       "notes " + quoted(first) + " and " + quoted(second) + " share the " + what};
}

// The zip format's date and time fields, in UTC (years before 1980 are clamped to 1980).
struct DosTime {
  zip_uint16_t time = 0;
  zip_uint16_t date = 0;
};

// Packs hours, minutes and half seconds into 16 bits, and years since 1980, month and day into
// another 16. 14:30:21 gives (14 << 11) | (30 << 5) | 10 = 29642; the odd second is lost, as the
// format counts in steps of two.
DosTime dos_time_utc(std::time_t now) {
  std::tm tm{};
  gmtime_r(&now, &tm);
  // The earliest value the format has: year 0, month 1, day 1. Month and day count from 1, so an
  // all-zero date would not be a real one.
  if (tm.tm_year < 80) return {0, static_cast<zip_uint16_t>((0 << 9) | (1 << 5) | 1)};
  // The year has seven bits, so 127 (the year 2107) is the last that fits; a larger one would
  // spill out of the field.
  const int year = std::min(tm.tm_year - 80, 127);
  return {static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
          static_cast<zip_uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

// For the returns before zip_close has succeeded: zip_discard drops the archive without writing it
// and releases its source.
struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// zip_source_free gives up one reference; the source itself goes with the last one.
struct SourceDeleter {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

std::string AnkiApkgError::message() const {
  switch (kind) {
    case Kind::EmptyDeck: return "deck must contain at least one note";
    case Kind::TimestampOutOfRange: return "system timestamp does not fit in Anki schema";
    case Kind::Clock: return "failed to read system clock";
    // The detail is the path and the system's error text when write_package fails, and empty when
    // archive_bytes could not create a zip source.
    case Kind::Io: return detail.empty() ? "failed to write APKG file" : "failed to write APKG file " + detail;
    case Kind::Sqlite: return "failed to write APKG sqlite collection";
    case Kind::Zip: return "failed to write APKG zip archive";
    case Kind::Json: return "failed to encode APKG metadata";
    case Kind::Collision: return "two notes would be one in Anki: " + detail;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn of a new kind left out.
  return "failed to write APKG file";
}

// FNV-1a over the bytes, with unsigned wrap-around, reduced to 0 up to kHashModulus - 1. Changing
// it, or the modulus, changes the ids, guids and checksums of all notes, so a new export would no
// longer match what was imported from an older one.
std::uint64_t key_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Without the cast a byte from 0x80 up could be sign-extended where char is signed, and the
    // hash would differ between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash % kHashModulus;
}

std::int64_t note_id(std::string_view key) { return kNoteIdBase + static_cast<std::int64_t>(key_hash(key)); }

// The suffix makes the card's hash differ in input from the note's, so two keys can collide in one
// id and not in the other; check_unique_ids looks at both.
std::int64_t card_id(std::string_view key) {
  return kCardIdBase + static_cast<std::int64_t>(key_hash(std::string(key) + ":0"));
}

std::string note_guid(std::string_view key) { return "qm" + std::to_string(key_hash(key)); }

// The key "Ice Cream" with shot.WEBP gives quimbral-ice-cream.webp. A missing extension, or one
// that is not UTF-8, becomes "bin". The result holds only ASCII letters, digits, "_", "-" and ".",
// so write_collection can put it into an HTML attribute unescaped.
std::string media_file_name(std::string_view key, const std::filesystem::path& media_path) {
  // The file name's extension: ".hidden" has none, "name." an empty one (then "item").
  const std::string extension = media_path.filename().extension().string();
  std::string safe_extension = "bin";
  if (!extension.empty() && valid_utf8(extension)) safe_extension = safe_name_part(extension.substr(1));
  return "quimbral-" + safe_name_part(key) + "." + safe_extension;
}

// Works byte by byte, which leaves UTF-8 intact, since bytes of multi-byte characters never equal
// these ASCII ones. The single quote stays as it is, so the result suits text and double-quoted
// attributes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Lowers ASCII letters, keeps digits and "_", and turns each other character into one "-", then
// trims the dashes at both ends. "Ice Cream!" becomes "ice-cream", while inner runs stay: "a, b"
// gives "a--b". Different texts can give the same part, so it is no unique key.
std::string safe_name_part(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xc0) == 0x80) continue;  // a continuation byte: its character is already a "-"
    if (byte >= 'A' && byte <= 'Z') {
      mapped += static_cast<char>(byte - 'A' + 'a');
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_') {
      mapped += c;
    } else {
      mapped += '-';
    }
  }
  const auto first = mapped.find_first_not_of('-');
  // Nothing but dashes, or nothing at all. A word written wholly in Cyrillic ends here, so several
  // such keys share the name "item".
  if (first == std::string::npos) return "item";
  const auto last = mapped.find_last_not_of('-');
  return mapped.substr(first, last - first + 1);
}

// Joins the ten fields of a note in a fixed order. Anki assigns them by position, so the order
// must agree with the note type's field list. Empty texts keep their place, as the separators are
// written regardless.
std::string note_fields(const AnkiNoteDraft& note, std::string_view screenshot_field) {
  std::string alternatives;
  for (std::size_t i = 0; i < note.alternatives.size(); ++i) {
    // The line break is added between alternatives that are already escaped; escaping the joined
    // text would show the tag as words.
    if (i > 0) alternatives += "<br>";
    alternatives += escape_html(note.alternatives[i]);
  }
  // screenshot_field goes in unescaped because it is ready HTML, or empty for a note without
  // media.
  const std::string fields[] = {escape_html(note.key),         escape_html(note.word),
                                escape_html(note.translation), alternatives,
                                escape_html(note.explanation), escape_html(note.dictionary),
                                escape_html(note.source),      escape_html(note.language_pair),
                                escape_html(note.captured_at), std::string(screenshot_field)};
  std::string joined;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) joined += kFieldSeparator;
    // A separator inside a text would split it into two fields and shift every later one.
    for (const char c : fields[i]) joined += c == kFieldSeparator ? ' ' : c;
  }
  return joined;
}

// Tags are separated by spaces with one at each end as well: "To Learn" and "b" give " to-learn b
// ". safe_name_part leaves no space inside a tag, which would split it in two.
std::string note_tags(const std::vector<std::string>& tags) {
  if (tags.empty()) return {};
  std::string out = " ";
  for (const auto& tag : tags) out += safe_name_part(tag) + " ";
  return out;
}

// Finds the first pair of notes that would share a note id, card id or media file name. The maps
// hold views of the keys in the deck, which outlives them. A key used twice is reported at the
// note id, since that is tested first.
AnkiResult<void> check_unique_ids(const AnkiDeckDraft& deck) {
  std::map<std::int64_t, std::string_view> notes;
  std::map<std::int64_t, std::string_view> cards;
  std::map<std::string, std::string_view> media;
  for (const auto& note : deck.notes) {
    const std::int64_t nid = note_id(note.key);
    // emplace leaves an existing entry alone, so on a clash it->second is still the earlier note's
    // key, and the message can name both.
    if (auto [it, fresh] = notes.emplace(nid, note.key); !fresh) {
      return Err{collision(it->second, note.key,
                           "note id " + std::to_string(nid) + " (guid " + note_guid(note.key) + ")")};
    }
    const std::int64_t cid = card_id(note.key);
    if (auto [it, fresh] = cards.emplace(cid, note.key); !fresh) {
      return Err{collision(it->second, note.key, "card id " + std::to_string(cid))};
    }
    if (note.media) {
      // Keys with different hashes can still meet here: "Run!" and "run" both give quimbral-run
      // with the same extension. One picture would then stand for both notes.
      std::string name = media_file_name(note.key, note.media->path);
      if (auto [it, fresh] = media.emplace(name, note.key); !fresh) {
        return Err{collision(it->second, note.key, "media file name " + it->first)};
      }
    }
  }
  return {};
}

AnkiResult<AnkiCollection> write_collection(const AnkiDeckDraft& deck, std::int64_t export_time) {
  if (deck.notes.empty()) return Err{error_of(AnkiApkgError::Kind::EmptyDeck)};
  if (auto unique = check_unique_ids(deck); !unique) return Err{unique.error()};

  auto conf = compact(Json::object());
  auto models = compact(models_json(export_time));
  auto decks = compact(decks_json(export_time, deck.name));
  auto dconf = compact(dconf_json(export_time));
  // All four are encoded before the database is opened; the first that failed decides the error.
  for (const auto* text : {&conf, &models, &decks, &dconf}) {
    if (!*text) return Err{text->error()};
  }

  const auto sqlite_error = [](const auto&) { return error_of(AnkiApkgError::Kind::Sqlite); };
  // The collection is a throwaway: it is built in memory and only its bytes go into the archive.
  // A file for it, even a temporary one, would be a full copy of the notes that a killed export
  // leaves in the user's export folder, where no start-up sweep of ours looks.
  auto db = sqlite::Connection::open_in_memory();
  if (!db) return Err{sqlite_error(db.error())};
  // One transaction: either the whole collection is there or none of it.
  if (auto begun = db->exec("BEGIN"); !begun) return Err{sqlite_error(begun.error())};
  if (auto schema = db->exec(kSchema); !schema) return Err{sqlite_error(schema.error())};

  // The one row of col: crt, mod and scm all get the export time through ?1. The values follow the
  // column order of kSchema.
  auto col = db->prepare("INSERT INTO col VALUES (1, ?1, ?1, ?1, 11, 0, 0, 0, ?2, ?3, ?4, ?5, '{}')");
  if (!col) return Err{sqlite_error(col.error())};
  if (!col->bind_int64(1, export_time) || !col->bind_text(2, *conf) || !col->bind_text(3, *models) ||
      !col->bind_text(4, *decks) || !col->bind_text(5, *dconf)) {
    return Err{error_of(AnkiApkgError::Kind::Sqlite)};
  }
  if (auto step = col->step(); !step) return Err{sqlite_error(step.error())};

  auto insert_note = db->prepare("INSERT INTO notes VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8, 0, '')");
  if (!insert_note) return Err{sqlite_error(insert_note.error())};
  // due gets the note's index in the deck, so new cards come up in the order of the draft.
  auto insert_card =
      db->prepare("INSERT INTO cards VALUES (?1, ?2, ?3, 0, ?4, 0, 0, 0, ?5, 0, 0, 0, 0, 0, 0, 0, 0, '')");
  if (!insert_card) return Err{sqlite_error(insert_card.error())};

  std::vector<MediaEntry> media;
  for (std::size_t i = 0; i < deck.notes.size(); ++i) {
    const AnkiNoteDraft& note = deck.notes[i];
    const std::int64_t nid = note_id(note.key);
    std::string screenshot;
    if (note.media) {
      // The index is the number of media so far, not of notes: if the first and third notes have
      // pictures, these become "0" and "1". It is the name of the entry in the archive.
      MediaEntry entry{std::to_string(media.size()), media_file_name(note.key, note.media->path), note.media->bytes};
      // Must come before the move below, which may leave file_name empty. The note refers to the
      // real file name, not to the index.
      screenshot = "<img src=\"" + entry.file_name + "\">";
      media.push_back(std::move(entry));
    }
    {
      // SQLite refuses new bindings on a statement that was stepped and not reset, so each use has
      // its own scope and guard.
      auto guard = insert_note->reset_guard();
      if (!insert_note->bind_int64(1, nid) || !insert_note->bind_text(2, note_guid(note.key)) ||
          !insert_note->bind_int64(3, kNoteTypeId) || !insert_note->bind_int64(4, export_time) ||
          !insert_note->bind_text(5, note_tags(note.tags)) || !insert_note->bind_text(6, note_fields(note, screenshot)) ||
          !insert_note->bind_text(7, note.word) ||
          !insert_note->bind_int64(8, static_cast<std::int64_t>(key_hash(note.key)))) {
        return Err{error_of(AnkiApkgError::Kind::Sqlite)};
      }
      if (auto step = insert_note->step(); !step) return Err{sqlite_error(step.error())};
    }
    {
      auto guard = insert_card->reset_guard();
      if (!insert_card->bind_int64(1, card_id(note.key)) || !insert_card->bind_int64(2, nid) ||
          !insert_card->bind_int64(3, kDeckId) || !insert_card->bind_int64(4, export_time) ||
          !insert_card->bind_int64(5, static_cast<std::int64_t>(i))) {
        return Err{error_of(AnkiApkgError::Kind::Sqlite)};
      }
      if (auto step = insert_card->step(); !step) return Err{sqlite_error(step.error())};
    }
  }
  if (auto committed = db->exec("COMMIT"); !committed) return Err{sqlite_error(committed.error())};
  // Taken after COMMIT, so the image holds the finished collection.
  auto database = db->serialize();
  if (!database) return Err{sqlite_error(database.error())};
  return AnkiCollection{std::move(*database), std::move(media)};
}

AnkiResult<std::string> archive_bytes(const AnkiCollection& collection) {
  const std::vector<MediaEntry>& media = collection.media;
  Json map = Json::object();
  // Maps the entry name to the file name, such as "0" to quimbral-run.webp, so Anki can restore
  // the name. Without media the entry is still written, as an empty object.
  for (const auto& entry : media) map[entry.index] = entry.file_name;
  auto media_text = compact(map);
  if (!media_text) return Err{media_text.error()};

  const auto zip_error = error_of(AnkiApkgError::Kind::Zip);
  // The archive is built in memory and then written through a temporary file that is renamed
  // over the destination, so nothing of an older package is lost until the new one is whole.
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceDeleter> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  zip_error_fini(&error);
  if (!buffer) return Err{zip_error};
  // A second reference for the archive, which releases it on close: ours keeps the bytes.
  zip_source_keep(buffer.get());
  zip_error_init(&error);
  // Declared after buffer, so on an early return it is discarded first, giving up its own
  // reference while ours still holds the source.
  std::unique_ptr<zip_t, ZipDeleter> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(buffer.get());  // the reference the archive did not take
    return Err{zip_error};
  }

  // One time for all entries, in UTC, so the stamps do not depend on the local time zone.
  const DosTime stamp = dos_time_utc(std::time(nullptr));
  // Adds one entry and takes over the source: zip_file_add owns it on success, and on failure it
  // is freed here. After success it must not be freed again, even if an attribute below cannot be
  // set.
  const auto add = [&](const char* name, zip_source_t* source) -> AnkiResult<void> {
    if (source == nullptr) return Err{error_of(AnkiApkgError::Kind::Io)};
    const zip_int64_t index = zip_file_add(archive.get(), name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return Err{zip_error};
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Deflate at level 6. For Unix entries the file mode sits in the upper 16 bits of the external
    // attributes, hence the shift.
    if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | 0644) << 16) != 0 ||
        zip_file_set_dostime(archive.get(), at, stamp.time, stamp.date, 0) != 0) {
      return Err{zip_error};
    }
    return {};
  };

  // The last argument 0 means libzip neither copies nor frees the data. It is read in zip_close,
  // so the collection and media_text must stay alive and unchanged until then.
  if (auto added = add("collection.anki2", zip_source_buffer(archive.get(), collection.database.data(),
                                                             collection.database.size(), 0));
      !added) {
    return Err{added.error()};
  }
  if (auto added = add("media", zip_source_buffer(archive.get(), media_text->data(), media_text->size(), 0)); !added) {
    return Err{added.error()};
  }
  for (const auto& entry : media) {
    if (auto added = add(entry.index.c_str(),
                         zip_source_buffer(archive.get(), entry.bytes.data(), entry.bytes.size(), 0));
        !added) {
      return Err{added.error()};
    }
  }
  // Compression and writing into the buffer happen here. On failure the archive is not freed, so
  // the unique_ptr still has to discard it.
  if (zip_close(archive.get()) != 0) return Err{zip_error};
  archive.release();  // closed: zip_close freed it

  // Read the finished archive out of the buffer source.
  if (zip_source_open(buffer.get()) != 0) return Err{zip_error};
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer.get(), chunk, sizeof chunk);
    if (n < 0) {
      zip_source_close(buffer.get());
      return Err{zip_error};
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer.get());
  return bytes;
}

namespace {
// The package goes to a folder of the user's: a temporary that a killed export leaves there is
// hidden, and the next export into that folder sweeps it.
AnkiResult<void> write_package(const std::filesystem::path& destination, std::string_view bytes) {
  (void)fs::sweep_user_folder_temporaries(destination.parent_path().empty() ? "." : destination.parent_path());
  if (auto written = fs::write_file_atomically(destination, bytes, fs::user_folder_write_options(destination, kPackageMode));
      !written) {
    // Path and system text together become the detail, which message() appends.
    return Err{AnkiApkgError{AnkiApkgError::Kind::Io, destination.string() + ": " + written.error().system_text()}};
  }
  return {};
}
}  // namespace

AnkiResult<void> write_archive(const std::filesystem::path& destination, const AnkiCollection& collection) {
  auto bytes = archive_bytes(collection);
  if (!bytes) return Err{bytes.error()};
  return write_package(destination, *bytes);
}

// An empty or colliding deck is reported before the clock is read, so those errors come first even
// if the clock is wrong too.
AnkiResult<std::string> apkg_bytes(const AnkiDeckDraft& deck) {
  if (deck.notes.empty()) return Err{error_of(AnkiApkgError::Kind::EmptyDeck)};
  if (auto unique = check_unique_ids(deck); !unique) return Err{unique.error()};

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The clock stands before the epoch.
  if (now.count() < 0) return Err{error_of(AnkiApkgError::Kind::Clock)};
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<long double>>(now).count();
  if (seconds > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) {
    return Err{error_of(AnkiApkgError::Kind::TimestampOutOfRange)};
  }
  // Whole seconds, with the fraction cut off. This single value is the time for the collection,
  // its notes and its cards.
  const auto export_time = std::chrono::duration_cast<std::chrono::seconds>(now).count();

  auto collection = write_collection(deck, export_time);
  if (!collection) return Err{collection.error()};
  return archive_bytes(*collection);
}

// The whole package is in memory before the destination folder is touched, so a deck that cannot
// be encoded leaves an older package as it was.
AnkiResult<void> write_apkg(const AnkiDeckDraft& deck, const std::filesystem::path& destination) {
  auto bytes = apkg_bytes(deck);
  if (!bytes) return Err{bytes.error()};
  return write_package(destination, *bytes);
}

}  // namespace qm::anki
