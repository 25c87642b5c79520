// The Anki writer on any deck a history export could hand it: any texts in every field, tags,
// media with any extension and bytes, keys that may collide. Beyond not crashing: the name and
// HTML helpers keep their contracts, a note's fields are always the ten the note type declares,
// and a package reported written is a zip holding the collection and the media map with every
// note in it.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qm/anki_apkg.h"
#include "qm/sqlite.h"

using qm::fuzz::check;
namespace anki = qm::anki;

namespace {

// Takes any bytes, the empty text included: even then the name part must hold at least one
// character, which is tested first so that front() and back() have something to read.
void check_helpers(std::string_view text) {
  const std::string safe = anki::safe_name_part(text);
  check(!safe.empty() && safe.front() != '-' && safe.back() != '-', "a safe name part empty or with outer dashes");
  // Upper-case letters, dots, slashes and bytes outside ASCII all fail here, so the helper has to
  // replace or drop them.
  for (const char c : safe) {
    check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-', "an unsafe character in a name part");
  }
  const std::string html = anki::escape_html(text);
  // An ampersand is not looked for, because escaped text contains it itself, as in "&lt;".
  check(html.find_first_of("<>\"") == std::string::npos, "markup left unescaped");
}

// Reads the package back independently of the writer: it unpacks the collection from the zip into
// a scratch file and asks SQLite for the count. Any step that fails aborts through check, so a
// returned number is a real count.
std::size_t notes_in_package(const std::filesystem::path& package) {
  int error = 0;
  zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
  check(archive != nullptr, "a package reported written does not open as a zip");
  check(zip_name_locate(archive, "media", 0) >= 0, "a package without its media map");
  const zip_int64_t index = zip_name_locate(archive, "collection.anki2", 0);
  check(index >= 0, "a package without its collection");
  zip_stat_t info;
  check(zip_stat_index(archive, index, 0, &info) == 0, "the collection's size");
  // The buffer has the uncompressed size from the zip's directory, and the read below must fill it
  // completely; a short read counts as a failure.
  std::vector<std::uint8_t> bytes(info.size);
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  check(file != nullptr && zip_fread(file, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size()),
        "the collection does not read back");
  zip_fclose(file);
  zip_close(archive);
  // SQLite opens a path rather than a buffer, hence the detour over a file. The name is the same
  // in each run, and write_file replaces the old contents.
  const auto collection = qm::fuzz::scratch_dir() / "read-back.anki2";
  qm::fuzz::write_file(collection, bytes);
  auto db = qm::sqlite::Connection::open(collection, qm::sqlite::OpenMode::ReadOnly);
  check(db.has_value(), "the collection does not open");
  auto count = db->prepare("SELECT count(*) FROM notes");
  check(count.has_value(), "the collection has no notes table");
  auto step = count->step();
  check(step.has_value() && *step == qm::sqlite::Step::Row, "the note count");
  auto n = count->column_int64(0);
  check(n.has_value(), "the note count");
  return static_cast<std::size_t>(*n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::fuzz::InputReader in(data, size);
  anki::AnkiDeckDraft deck;
  deck.name = std::string(in.text(40));
  // From 0 to 4 notes, so a byte of 7 gives 2. Input that has run dry reads as zero, which makes a
  // deck without notes a regular case.
  const std::size_t notes = in.byte() % 5;
  for (std::size_t i = 0; i < notes; ++i) {
    anki::AnkiNoteDraft note;
    note.key = std::string(in.text(24));
    note.word = std::string(in.text(40));
    note.translation = std::string(in.text(40));
    // The count byte is taken once, when the loop starts, and gives 0 to 2 alternatives; the texts
    // follow it in the input.
    for (std::size_t a = in.byte() % 3; a > 0; --a) note.alternatives.emplace_back(in.text(16));
    note.explanation = std::string(in.text(60));
    note.dictionary = std::string(in.text(40));
    note.source = std::string(in.text(24));
    note.language_pair = std::string(in.text(8));
    note.captured_at = std::string(in.text(32));
    for (std::size_t t = in.byte() % 3; t > 0; --t) note.tags.emplace_back(in.text(16));
    // The low bit decides whether the note has a picture, so exhausted input gives a note without
    // one.
    if (in.byte() & 1) {
      anki::AnkiMediaDraft media;
      // Up to 12 arbitrary bytes follow the fixed stem, so the path may have a strange extension,
      // several dots, a slash or no extension at all.
      media.path = std::string("shot") + std::string(in.text(12));
      const std::string_view bytes = in.text(64);
      media.bytes.assign(bytes.begin(), bytes.end());
      note.media = std::move(media);
    }
    check_helpers(note.key);
    check_helpers(note.word);
    // The second argument stands in for a picture's markup and is passed whether or not the note
    // has media.
    const std::string fields = anki::note_fields(note, "<img src=\"x.webp\">");
    std::size_t separators = 0;
    for (const char c : fields) separators += c == anki::kFieldSeparator;
    // Ten joined fields have nine separators between them. A separator character inside one of the
    // random texts would make it ten or more, so this also shows that the texts cannot shift the
    // fields.
    check(separators == 9, "a note's fields are not the ten the note type declares");
    (void)anki::note_tags(note.tags);
    (void)anki::media_file_name(note.key, note.media ? note.media->path : std::filesystem::path());
    // The note is moved away here, so every check that reads it has to come before this line.
    deck.notes.push_back(std::move(note));
  }

  const auto package = qm::fuzz::scratch_dir() / "deck.apkg";
  std::error_code ec;
  // The scratch folder outlives a single run. Without this removal, a package from an earlier
  // input would make the check on refused decks below fail wrongly.
  std::filesystem::remove(package, ec);
  const auto written = anki::write_apkg(deck, package);
  if (!written) {
    // Refusing a deck is a valid outcome, but it must come with a reason and leave nothing at the
    // target path.
    check(!written.error().message().empty(), "a refusal without a message");
    check(!std::filesystem::exists(package), "a refused deck left a package behind");
    return 0;
  }
  // Notes are counted one by one, so two notes with the same key must both be in the collection.
  check(notes_in_package(package) == deck.notes.size(), "the package does not hold every note");
  return 0;
}
