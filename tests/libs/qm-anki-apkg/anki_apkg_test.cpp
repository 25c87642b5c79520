/*
 * Tests how a deck of note drafts becomes an .apkg package. The first tests call the id, text and
 * JSON helpers directly and compare them with fixed values, so a change in any of those outputs
 * shows up here. The fixture tests then run write_apkg against a folder of their own and look at
 * three things: the result or error it returns, what the folder holds afterwards, and what
 * check_package makes of the package when given the deck it should match. The small builders at
 * the top supply notes and media, and a test changes only the parts it is about.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "apkg_checker.h"
#include "files.h"
#include "qm/anki_apkg.h"
#include "created_files.h"
#include "temp_dir.h"

namespace qm::anki {
namespace {

using qm::testing::read_file;

namespace fs = std::filesystem;

// Directory iteration has no specified order, so the names are sorted to allow comparison with a
// literal list. Only direct entries are listed, and a folder that does not exist makes the
// iterator throw.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Alternatives, explanation, dictionary, source and media are left as AnkiNoteDraft sets them. The
// default word is shared, so two notes built from keys alone differ in nothing but the key.
AnkiNoteDraft note(std::string key, std::string word = "serendipity") {
  AnkiNoteDraft n;
  n.key = std::move(key);
  n.word = std::move(word);
  n.translation = "счастливая случайность";
  n.language_pair = "English to Russian";
  n.captured_at = "May 1, 2024";
  n.tags = {"quimbral"};
  return n;
}

AnkiMediaDraft media(std::string path, std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 1, 2, 3}) {
  return AnkiMediaDraft{std::move(path), std::move(bytes)};
}

TEST(AnkiIds, FollowTheKeyHash) {
  struct Case {
    const char* description;
    const char* key;
    std::int64_t note;
    std::int64_t card;
    const char* guid;
  };
  // For history-12 the key hash is 79911157: the note id is 1700000000000 + 79911157 =
  // 1700079911157, and the guid is "qm" followed by the same number. The card id adds a different
  // number, 65392791, to 1800000000000, so two cards can clash although their notes do not.
  const Case cases[] = {
      {"the twelfth history entry", "history-12", 1700079911157, 1800065392791, "qm79911157"},
      {"the seventh history entry", "history-7", 1700076261715, 1800096531105, "qm76261715"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(note_id(c.key), c.note);
    EXPECT_EQ(card_id(c.key), c.card);
    EXPECT_EQ(note_guid(c.key), c.guid);
  }
  EXPECT_EQ(key_hash("history-12"), 79911157u) << "the checksum";
  EXPECT_EQ(key_hash(""), 46656037u) << "the empty text";
}

TEST(AnkiTexts, EscapingNamesAndTags) {
  struct Case {
    const char* description;
    std::string got;
    std::string want;
  };
  // In "History-12.Ü_x" the dot and the Ü give one hyphen each, although Ü takes two bytes in
  // UTF-8, and the underscore stays. Trimming comes after replacement: "Hello World!" first ends
  // in a hyphen made from the "!", which is then dropped.
  const Case cases[] = {
      {"markup is escaped, an apostrophe is not", escape_html("Café <b> & \"x\" 'y'"),
       "Café &lt;b&gt; &amp; &quot;x&quot; 'y'"},
      {"an ampersand is escaped once", escape_html("&lt;"), "&amp;lt;"},
      {"letters lower-cased, others become hyphens", safe_name_part("History-12.Ü_x"), "history-12--_x"},
      {"outer hyphens trimmed, inner runs kept", safe_name_part("--a  b--"), "a--b"},
      {"nothing left gives item", safe_name_part("!!!"), "item"},
      {"a capitalised extension", media_file_name("history-12", "capture/1.WEBP"), "quimbral-history-12.webp"},
      {"no extension", media_file_name("history-12", "capture/shot"), "quimbral-history-12.bin"},
      {"a dot file has no extension", media_file_name("k", "capture/.webp"), "quimbral-k.bin"},
      {"tags wrapped in spaces", note_tags({"quimbral", "Hello World!"}), " quimbral hello-world "},
      {"a tag of punctuation", note_tags({"?!"}), " item "},
      {"no tags", note_tags({}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.description;
}

TEST(AnkiTexts, FieldsAreEscapedAndSeparated) {
  AnkiNoteDraft n = note("history-12", "Café <b>");
  n.alternatives = {"a<b", "c"};
  n.explanation = "";
  const std::string fields = note_fields(n, "<img src=\"quimbral-history-12.webp\">");
  // The literals are split after \x1f because a hex escape takes every hex digit that follows:
  // "\x1fCafé" would read C, a and f as part of the escape. The three empty fields after the
  // alternatives still keep their separators, so positions do not shift.
  EXPECT_EQ(fields, "history-12\x1f" "Café &lt;b&gt;\x1f" "счастливая случайность\x1f" "a&lt;b<br>c\x1f\x1f\x1f\x1f"
                    "English to Russian\x1f" "May 1, 2024\x1f" "<img src=\"quimbral-history-12.webp\">");
  n.alternatives.clear();
  // With the alternatives gone, four empty fields in a row give five separators together. The run
  // must start right after the translation, hence the offset equal to the length of the first
  // three fields.
  EXPECT_EQ(note_fields(n, "").find("\x1f\x1f\x1f\x1f\x1f"), std::string("history-12\x1f" "Café &lt;b&gt;\x1f" "счастливая случайность").size())
      << "no alternatives leave an empty field";
  n.explanation = "one\x1ftwo";
  const std::string with_separator = note_fields(n, "");
  // Ten fields need nine separators. The one inside the explanation is turned into a space,
  // otherwise the count would be ten and every later field would move by one.
  EXPECT_EQ(std::count(with_separator.begin(), with_separator.end(), '\x1f'), 9)
      << "a separator inside a text does not make a field of its own";
  EXPECT_NE(with_separator.find("one two"), std::string::npos);
}

TEST(AnkiMetadata, TemplatesStyleAndOptions) {
  // These are byte counts, so an edit that changes the length of a template or the style needs a
  // new number here, while one that keeps the length goes unnoticed.
  EXPECT_EQ(front_template().size(), 232u);
  EXPECT_EQ(back_template().size(), 1094u);
  EXPECT_EQ(card_css().size(), 2011u);
  const std::string dconf = dconf_json(1714552200).dump();
  // The delays must be printed as 1.0 and 10.0 and the factor as a plain 2500, so the number types
  // used to build the JSON matter as well as the values.
  EXPECT_NE(dconf.find("\"new\":{\"bury\":false,\"delays\":[1.0,10.0],\"initialFactor\":2500"), std::string::npos) << dconf;
  EXPECT_NE(dconf.find("\"mult\":0.0}"), std::string::npos) << dconf;
  EXPECT_NE(decks_json(1, "My \"deck\"").dump().find(R"("name":"My \"deck\"")"), std::string::npos);
  const Json models = models_json(5);
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models.begin().key(), "1700000001");
  // The ten fields match the ten that note_fields joins; the two must change together.
  EXPECT_EQ(models["1700000001"]["flds"].size(), 10u);
}

// The leading :: is needed, since a plain testing would be looked up inside qm first. The member
// dir has to stay above destination, because members are initialised in order of declaration and
// destination is built from its path.
class AnkiPackage : public ::testing::Test {
 protected:
  qm::testing::TempDir dir;
  fs::path destination = dir.path() / "quimbral-history.apkg";

  // A failed ASSERT in here leaves only this helper, so the calling test still runs its remaining
  // lines.
  void expect_checked(const AnkiDeckDraft& deck) {
    ASSERT_TRUE(write_apkg(deck, destination));
    const auto answer = testing::check_package(destination, deck);
    EXPECT_EQ(answer.exit_code, 0) << answer.output;
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"quimbral-history.apkg"})
        << "neither the collection nor the package's temporary is left behind";
  }
};

TEST_F(AnkiPackage, ReadsBackWithAnIndependentReader) {
  AnkiDeckDraft deck{"Quimbral", {}};
  deck.notes.push_back(note("history-12", "Café <b>"));
  deck.notes.back().alternatives = {"a<b", "c"};
  deck.notes.back().explanation = "Said of \"luck\" & chance";
  deck.notes.back().media = media("/h/capture/12.webp");
  deck.notes.push_back(note("history-11", "ubiquitous"));  // no media
  deck.notes.back().dictionary = "present everywhere";
  deck.notes.back().source = "Firefox — Reader";
  deck.notes.back().tags = {"quimbral", "Hello World!"};
  deck.notes.push_back(note("history-7", "ephemeral"));
  deck.notes.back().media = media("/h/capture/7.WEBP", {9, 8, 7});
  deck.notes.back().tags.clear();
  expect_checked(deck);

  // The reader is not lenient: a deck that differs by one word or one media byte is caught.
  AnkiDeckDraft other_word = deck;
  // Only a copy of the expected deck is altered; the package on disk stays as written. The exit
  // code must be exactly 1, so a checker that ends with some other failure does not count as
  // having found the difference.
  other_word.notes[1].word = "ubiquitously";
  EXPECT_EQ(testing::check_package(destination, other_word).exit_code, 1);
  AnkiDeckDraft other_bytes = deck;
  other_bytes.notes[2].media->bytes[0] = 0;
  EXPECT_EQ(testing::check_package(destination, other_bytes).exit_code, 1);
}

TEST_F(AnkiPackage, WithoutMediaHoldsTheCollectionAndAnEmptyMap) {
  expect_checked(AnkiDeckDraft{"Quimbral", {note("history-1")}});
}

TEST_F(AnkiPackage, AnEmptyDeckWritesNothing) {
  auto written = write_apkg(AnkiDeckDraft{"Quimbral", {}}, destination);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, AnkiApkgError::Kind::EmptyDeck);
  EXPECT_EQ(written.error().message(), "deck must contain at least one note");
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

// A collection left by an older writer at its fixed temporary name is neither reused nor
// removed, and an older package survives a failed write.
TEST_F(AnkiPackage, LeftoversAndOlderPackagesAreSafe) {
  const fs::path leftover = dir.path() / "quimbral-history.collection.anki2.tmp";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before write_apkg runs.
  std::ofstream(leftover) << "not a database";
  std::ofstream(destination) << "the previous export";

  // The repeated key makes this write fail, while the destination already holds an older package.
  AnkiDeckDraft colliding{"Quimbral", {note("history-1"), note("history-1")}};
  ASSERT_FALSE(write_apkg(colliding, destination));
  EXPECT_EQ(read_file(destination), "the previous export");

  AnkiDeckDraft deck{"Quimbral", {note("history-1")}};
  ASSERT_TRUE(write_apkg(deck, destination));
  EXPECT_EQ(read_file(leftover), "not a database");
  // The extra parentheses keep the comma in the braces from being read as a separator of macro
  // arguments.
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"quimbral-history.apkg", "quimbral-history.collection.anki2.tmp"}));
  EXPECT_EQ(testing::check_package(destination, deck).exit_code, 0);
}

// The destination's folder may be shared (an export to /tmp): every file made there on the way,
// even briefly, is created exclusively under an unguessable name, so a link planted by someone
// else is never written through. A rollback journal beside the collection would not be.
TEST_F(AnkiPackage, OnTheWayOnlyExclusiveTemporariesAreMade) {
  AnkiDeckDraft deck{"Quimbral", {note("history-1"), note("history-2")}};
  // This has to exist before the write starts: folder_names sees only what remains at the end, not
  // files that were made and then renamed or removed.
  qm::testing::CreatedFiles created(dir.path());
  ASSERT_TRUE(write_apkg(deck, destination));
  const auto names = created.names();
  // Without this check an empty list would let the loop below pass without testing anything.
  EXPECT_FALSE(names.empty());
  for (const auto& name : names) {
    EXPECT_TRUE(name == destination.filename().string() || qm::testing::is_exclusive_temporary_name(name)) << name;
  }
  EXPECT_EQ(testing::check_package(destination, deck).exit_code, 0);
}

// A killed export may leave whatever it had made in the user's export folder, where only the next
// export there sweeps it: so the only file made there is the package's own temporary (hidden and
// marked as ours), and the collection (a full copy of the notes) never touches the disk.
TEST_F(AnkiPackage, NoCopyOfTheNotesIsMadeBesideThePackage) {
  AnkiDeckDraft deck{"Quimbral", {note("history-1"), note("history-2")}};
  deck.notes[0].media = media("/h/capture/1.webp");
  qm::testing::CreatedFiles created(dir.path());
  ASSERT_TRUE(write_apkg(deck, destination));
  std::vector<std::string> temporaries;
  for (const auto& name : created.names()) {
    if (name != destination.filename().string()) temporaries.push_back(name);
  }
  ASSERT_EQ(temporaries.size(), 1u) << "one temporary, the package's";
  // Calling rfind with position 0 can match only at the start, so this is a prefix test; the rest
  // of the name is left open.
  EXPECT_EQ(temporaries[0].rfind(".quimbral-partial.quimbral-history.apkg.", 0), 0u) << temporaries[0];
  EXPECT_EQ(testing::check_package(destination, deck).exit_code, 0);
}

TEST_F(AnkiPackage, CollisionsAreRefusedByName) {
  struct Case {
    const char* description;
    std::vector<AnkiNoteDraft> notes;
    std::string message;
  };
  auto with_media = [](AnkiNoteDraft n) {
    n.media = media("x.webp");
    return n;
  };
  // Equal keys share note id and card id alike, and the message names the note id, so that clash
  // is reported ahead of the card's. In the last case the keys differ, but "a.b" and "a-b" both
  // become a-b in the file name.
  const Case cases[] = {
      {"the same key twice", {note("history-1"), note("history-1")},
       "two notes would be one in Anki: notes \"history-1\" and \"history-1\" share the note id 1700046030981 "
       "(guid qm46030981)"},
      {"keys whose hashes meet", {note("history-38098"), note("history-102320")},
       "two notes would be one in Anki: notes \"history-38098\" and \"history-102320\" share the note id "
       "1700013819534 (guid qm13819534)"},
      {"keys whose card hashes meet", {note("history-59031"), note("history-73138")},
       "two notes would be one in Anki: notes \"history-59031\" and \"history-73138\" share the card id "
       "1800002789698"},
      {"keys with one media name", {with_media(note("a.b")), with_media(note("a-b"))},
       "two notes would be one in Anki: notes \"a.b\" and \"a-b\" share the media file name quimbral-a-b.webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto written = write_apkg(AnkiDeckDraft{"Quimbral", c.notes}, destination);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, AnkiApkgError::Kind::Collision);
    EXPECT_EQ(written.error().message(), c.message);
    // The cases share one folder, so this also shows that each starts with it empty.
    EXPECT_TRUE(folder_names(dir.path()).empty());
  }
}

TEST_F(AnkiPackage, AMissingFolderIsAnIoError) {
  auto written = write_apkg(AnkiDeckDraft{"Quimbral", {note("history-1")}}, dir.path() / "gone" / "x.apkg");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, AnkiApkgError::Kind::Io);
  // The message names the requested destination rather than a temporary, and ends with the
  // system's own text for a missing path.
  EXPECT_EQ(written.error().message(),
            "failed to write APKG file " + (dir.path() / "gone" / "x.apkg").string() + ": No such file or directory");
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

}  // namespace
}  // namespace qm::anki
