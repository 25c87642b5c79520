/*
 * Checks the export of the history to JSON, CSV and Anki packages, from the exact bytes written to
 * what is left on disk when an export fails or is killed. The rendering tests build entries in
 * memory and compare the text, for JSON also with what Python makes of the same data. The service
 * tests put entries into a real store in a temporary folder, let the service reload or export, and
 * run its two executors by hand, so work moves between background and main thread only when a test
 * says so. The tests of killed exports use child processes and then look at the temporary file and
 * the record that points to it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "apkg_checker.h"
#include "files.h"
#include "history/history_export.h"
#include "history/history_lifecycle.h"
#include "history/history_service.h"
#include "log_capture.h"
#include "qm/history_export_json.h"
#include "temp_dir.h"

namespace qm::history {
namespace {

using qm::testing::read_file;

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// 2024-05-01T08:30:00Z
const HistoryTime kBase = HistoryTime{std::chrono::seconds{1714552200}};
// The Anki tests expect exactly these bytes back as the media of a note.
const std::vector<std::uint8_t> kCapture{'R', 'I', 'F', 'F', 1, 2, 3, 4};
// Differs from the capture in length and content, so a thumbnail exported in place of the capture
// would fail the comparison.
const std::vector<std::uint8_t> kThumbnail{5, 6};

// Returns what the command prints on its standard output. A line longer than the buffer arrives in
// pieces, which are simply joined. If the pipe cannot be opened the result is empty and the
// caller's comparison fails; the exit status is not looked at.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  return out;
}

// What python3's json.dumps(indent=2, ensure_ascii=False) + "\n" makes of the document's data.
std::string python_dump(const fs::path& document) {
  // The single quotes make the shell pass a path with spaces as one argument.
  return run(std::string(QM_PYTHON) + " " + QM_JSON_ORACLE + " '" + document.string() + "'");
}

// Fills the fields that every entry shares. The source context and the OCR context stay empty; a
// test that needs them sets them on the entry after adding it.
HistoryExportEntry export_entry(std::string word, HistoryResult result, HistoryTime at) {
  HistoryExportEntry e;
  e.word = std::move(word);
  e.result = std::move(result);
  e.captured_at = at;
  e.monitor_name = "Built-in Display";
  e.source_language = "en";
  e.target_language = "ru";
  return e;
}

HistoryResult ai(std::string word, std::string answer, std::vector<std::string> alternatives,
                 std::optional<std::string> explanation = std::nullopt, std::optional<Json> dictionary = std::nullopt) {
  return HistoryResult{AiAnswer{std::move(word), std::move(answer), std::move(alternatives), std::move(explanation),
                                std::move(dictionary)}};
}

// A missing preview takes a different form in each format: null in JSON, an empty field in CSV and
// "No result" in an Anki note.
HistoryResult hit(std::string word, std::optional<std::string> preview, std::optional<Json> dictionary = std::nullopt) {
  return HistoryResult{DictionaryHit{std::move(word), std::move(preview), std::move(dictionary)}};
}

// Entries that reach every rule of the document: nulls, empty and full lists, escapes, raw UTF-8,
// nested dictionary JSON with its own member order, and the three fraction lengths.
std::vector<HistoryExportEntry> tricky_entries() {
  std::vector<HistoryExportEntry> out;
  // The member zeta stands before alpha on purpose: output with sorted keys would change the order
  // and be noticed. The card also holds an empty object and an empty array, which print
  // differently from filled ones.
  Json card = Json::parse(R"({"zeta":1,"alpha":[1.5,-2,1e+20,true,null],"nested":{"b":"x","a":{}},"empty":[]})");
  out.push_back(export_entry("say \"hi\" \\ back/slash", ai("say \"hi\"", "Привет, 世界 🎉", {"a", "b"}, "tab\there\x01\x7f"),
                             kBase + milliseconds(250)));
  out.back().source_context = SourceContext{"Firefox", std::nullopt, std::nullopt};
  out.back().ocr_context = "line one\nline two\r\f\b";
  // The fraction has three, six or nine digits, the fewest that lose nothing: 250 ms gives .250, 1
  // microsecond gives .000001 and 123456789 ns needs all nine. The last entry falls on a whole
  // second and has no fraction at all.
  out.push_back(export_entry("ubiquitous", ai("ubiquitous", "везде", {}, std::nullopt, card), kBase + nanoseconds(123456789)));
  out.back().source_context = SourceContext{"Preview", "com.apple.Preview", "Paper.pdf"};
  out.push_back(export_entry("ephemeral", hit("ephemeral", std::nullopt), kBase + std::chrono::microseconds(1)));
  out.push_back(export_entry("serendipity", hit("serendipity", "a happy accident", card), kBase));
  return out;
}

TEST(HistoryJsonExport, IsByteEqualToPythonsDumpOfTheSameData) {
  qm::testing::TempDir dir;
  const std::string document = export_entries_json(tricky_entries()).dump(2) + "\n";
  const fs::path path = dir.path() / "export.json";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before Python reads it.
  std::ofstream(path, std::ios::binary) << document;
  EXPECT_EQ(python_dump(path), document);

  struct Case {
    const char* description;
    const char* text;
  };
  // Python only reads the document and writes it again, so a wrong value or a wrong member order
  // would survive that comparison. These fragments pin the content itself.
  const Case cases[] = {
      {"the document opens with an array and an entry", "[\n  {\n    \"word\": "},
      {"a quote and a backslash escaped, the slash raw", R"("word": "say \"hi\" \\ back/slash")"},
      {"raw UTF-8, not \\u escapes", "\"answer\": \"Привет, 世界 🎉\""},
      {"controls escaped, DEL raw", "\"explanation\": \"tab\\there\\u0001\x7f\""},
      {"two alternatives, eight spaces in", "\"alternatives\": [\n        \"a\",\n        \"b\"\n      ],"},
      {"no alternatives on one line", "\"alternatives\": [],"},
      {"a source without id and title", "\"app_id\": null,\n      \"window_title\": null"},
      {"no source context", "\"source_context\": null"},
      {"milliseconds", "\"captured_at\": \"2024-05-01T08:30:00.250Z\""},
      {"nanoseconds", "\"captured_at\": \"2024-05-01T08:30:00.123456789Z\""},
      {"microseconds", "\"captured_at\": \"2024-05-01T08:30:00.000001Z\""},
      {"whole seconds", "\"captured_at\": \"2024-05-01T08:30:00Z\""},
      {"no preview", "\"definition_preview\": null"},
      {"dictionary JSON nested in its own order", "\"dictionary_json\": {\n        \"zeta\": 1,\n        \"alpha\": ["},
      {"the result's kind first", "\"result\": {\n      \"kind\": \"AiAnswer\",\n      \"word\""},
      {"the document's end", "  }\n]\n"},
  };
  for (const auto& c : cases) EXPECT_NE(document.find(c.text), std::string::npos) << c.description;
  // The expected end is six bytes long: two spaces, a brace, a line feed, a bracket and a line
  // feed. A second line feed would shift the six bytes and fail.
  EXPECT_EQ(document.substr(document.size() - 6), "  }\n]\n") << "exactly one final line feed";
}

TEST(HistoryCsvExport, HeaderAndMinimalQuoting) {
  // A field is quoted only if it holds a comma, a quote or a line break, and quotes inside it are
  // doubled. The alternatives are joined with a semicolon, so "a; b" needs no quotes.
  std::vector<HistoryExportEntry> entries;
  entries.push_back(export_entry("say \"hi\", then\nleave", ai("say", "уйти", {"a", "b"}, "why, \"so\""), kBase + milliseconds(250)));
  entries.back().source_context = SourceContext{"Firefox", std::nullopt, "Page, one"};
  entries.back().ocr_context = "plain context";
  entries.push_back(export_entry("ephemeral", hit("ephemeral", std::nullopt), kBase));
  // Rows keep the order of the entries and end in a bare line feed. Absent values are empty
  // fields, so the hit has three in a row between its kind and its time. Times end in +00:00 here,
  // where the JSON export writes Z.
  EXPECT_EQ(render_history_csv(entries),
            "word,result_kind,translation,alternatives,explanation,captured_at,source_app_name,source_window_title,"
            "ocr_context,source_language,target_language\n"
            "\"say \"\"hi\"\", then\nleave\",ai,уйти,a; b,\"why, \"\"so\"\"\",2024-05-01T08:30:00.250+00:00,Firefox,"
            "\"Page, one\",plain context,en,ru\n"
            "ephemeral,dictionary,,,,2024-05-01T08:30:00+00:00,,,,en,ru\n");
}

TEST(HistoryExportDefaults, SuggestedNameInTheHomeFolder) {
  const char* saved = std::getenv("HOME");
  // The value is copied at once, because the pointer from getenv may no longer be valid after the
  // calls to setenv and unsetenv below.
  const std::string home = saved ? saved : "";
  setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(history_export_default_path(HistoryExportFormat::Anki), fs::path("/home/ana/quimbral-history.apkg"));
  EXPECT_EQ(history_export_default_path(HistoryExportFormat::Json), fs::path("/home/ana/quimbral-history.json"));
  // Without HOME the start directory is empty, and the default path shrinks to the bare file name,
  // relative to the working directory.
  unsetenv("HOME");
  EXPECT_EQ(history_export_start_directory(), fs::path());
  EXPECT_EQ(history_export_default_path(HistoryExportFormat::Csv), fs::path("quimbral-history.csv"));
  // The environment belongs to the whole process, so the value is put back for later tests. If
  // HOME was not set at the start, it simply stays unset.
  if (saved) setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(history_export_label(HistoryExportFormat::Csv), "CSV");
  // The notice names only the file, without its folder.
  EXPECT_EQ(history_export_notice(HistoryExportOutcome{"/tmp/x/notes.json", 12}), "Exported 12 lookups to notes.json.");
  EXPECT_EQ(history_export_notice(Err{HistoryExportError::nothing_to_export()}), "Export failed: No history entries to export.");
}

// The service over a real store, a manual main executor and a manual pool.
class HistoryExportService : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the store and the exports live in this folder until
  // everything that uses it is gone.
  qm::testing::TempDir dir;
  fs::path root = dir.path() / "history";
  // Kept apart from the history's own folder, so a test can list it and see exactly what an export
  // left there.
  fs::path out = dir.path() / "out";
  // Neither executor runs anything by itself. A test can stop between two steps and look at the
  // state in between, which real threads would not allow.
  core::ManualExecutor main;
  core::ManualExecutor pool;
  qm::testing::LogCapture log;
  // Declared last, so the service is destroyed before the executors it was given and before the
  // folder.
  std::unique_ptr<HistoryService> history;

  void SetUp() override {
    fs::create_directories(out);
    auto store = HistoryStore::open(root, 500);
    ASSERT_TRUE(store);
    HistoryOpenResult open{{}, std::move(*store), std::nullopt};
    history = std::make_unique<HistoryService>(main, pool, HistoryState::from_open(std::move(open)));
  }

  // Writes through a store of its own and not through the service, whose state shows the new
  // entries only after a reload. A failed assertion here ends this helper only; the calling test
  // goes on.
  void insert(std::uint64_t id, HistoryResult result, HistoryTime at) {
    auto store = HistoryStore::open(root, 500);
    ASSERT_TRUE(store);
    NewHistoryEntry e;
    e.id = id;
    // The tests find the capture under this name in the capture folder below root, and remove or
    // replace it there.
    e.filename = "lookup-" + std::to_string(id) + ".webp";
    e.width = 320;
    e.height = 180;
    e.captured_at = at;
    e.monitor_name = "Built-in Display";
    e.result = std::move(result);
    e.source_context = SourceContext{"Firefox", std::nullopt, "Reader"};
    e.source_language = "en";
    e.target_language = "ru";
    e.capture_webp = kCapture;
    e.thumbnail_webp = kThumbnail;
    ASSERT_TRUE(store->insert(e));
  }

  // Runs one export to its end and returns the outcome. The callback holds a reference to a local
  // variable, which works because the loop below drains both executors before the function
  // returns.
  HistoryExportResult export_now(HistoryExportFormat format, const fs::path& destination) {
    std::optional<HistoryExportResult> answer;
    history->export_to(format, destination, [&](const HistoryExportResult& r) { answer = r; });
    // Each side may queue work for the other, so the rounds go on until one in which neither ran a
    // task. The plus sign makes sure that both are run in each round; a logical or would skip the
    // main executor whenever the pool had work.
    while (pool.run_all() + main.run_all() > 0) {
    }
    EXPECT_TRUE(answer.has_value());
    // If the callback never came, the check above has already recorded the failure; this error
    // only gives the caller something to return.
    return answer ? *answer : HistoryExportResult{Err{HistoryExportError::unavailable("no answer")}};
  }
};

TEST_F(HistoryExportService, AnEmptyHistoryExportsNothing) {
  for (const auto format : {HistoryExportFormat::Csv, HistoryExportFormat::Json, HistoryExportFormat::Anki}) {
    SCOPED_TRACE(history_export_label(format));
    const auto result = export_now(format, out / history_export_suggested_name(format));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "No history entries to export.");
  }
  // A refused export creates no file, not even an empty or a temporary one.
  EXPECT_TRUE(fs::is_empty(out));
  const auto failed = log.with_message("History export failed");
  // One record per format in the order of the loop, so index 2 is the Anki export.
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[2].value("user_event"), "Failed to export history: No history entries to export.");
  EXPECT_EQ(failed[2].value("format"), "Anki");
  EXPECT_EQ(history->state().unavailable_message, std::nullopt) << "the store is fine: only the export failed";
}

TEST_F(HistoryExportService, RunsInTheBackgroundAndReportsTheOutcome) {
  insert(11, hit("ubiquitous", "present everywhere"), kBase);
  insert(12, ai("serendipity", "счастливая случайность", {"a", "b"}), kBase + milliseconds(250));
  history->reload();
  // Read after the reload, so that any growth seen later comes from the export.
  const auto notified = history->notifications_delivered();

  std::optional<HistoryExportResult> answer;
  const fs::path destination = out / "notes.json";
  history->export_to(HistoryExportFormat::Json, destination, [&](const HistoryExportResult& r) { answer = r; });
  // Only the main executor runs here. The job itself waits in the pool, which holds the export in
  // its running state for the checks that follow.
  main.run_all();
  EXPECT_EQ(history->running_export(), HistoryExportFormat::Json) << "queued: the page can show it running";
  EXPECT_GT(history->notifications_delivered(), notified);
  EXPECT_FALSE(fs::exists(destination)) << "nothing is written on the main thread";
  while (pool.run_all() + main.run_all() > 0) {
  }
  // Checks two things: that the callback was called, and that the result it got is a success.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(history->running_export(), std::nullopt);
  EXPECT_EQ((*answer)->entry_count, 2u);
  EXPECT_EQ(history_export_notice(*answer), "Exported 2 lookups to notes.json.");
  const auto exported = log.with_message("History exported");
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0].value("user_event"), "Exported 2 history entries to " + destination.string() + ".");
  EXPECT_EQ(exported[0].value("format"), "JSON");

  const std::string document = read_file(destination);
  EXPECT_EQ(python_dump(destination), document);
  // A position of 0 means that the document begins with this text. Entry 12 was captured 250 ms
  // after entry 11 and so comes first.
  EXPECT_EQ(document.find("[\n  {\n    \"word\": \"serendipity\""), 0u) << "newest first";

  // The first export has finished, and the same service takes a second one in another format.
  ASSERT_TRUE(export_now(HistoryExportFormat::Csv, out / "notes.csv"));
  EXPECT_EQ(read_file(out / "notes.csv").substr(0, 5), "word,");
  EXPECT_EQ(history->state().unavailable_message, std::nullopt);
}

TEST_F(HistoryExportService, AnkiPackageOfTheStoredHistory) {
  // The less-than sign and the ampersand are special in HTML, which Anki uses for its fields, so
  // the package check also covers text that needs escaping.
  insert(12, ai("serendipity", "счастливая случайность", {"a<b", "c"}, "luck & chance"), kBase);
  insert(7, hit("ephemeral", std::nullopt), kBase - milliseconds(1000));
  // A preview of blanks only is a different case from the absent preview of the entry before it.
  insert(5, hit("ubiquitous", "  "), kBase - milliseconds(2000));
  fs::remove(root / "capture" / "lookup-7.webp");  // exported without media, silently
  fs::remove(root / "capture" / "lookup-5.webp");
  fs::create_directory(root / "capture" / "lookup-5.webp");  // unreadable: without media, with a warning

  const fs::path destination = out / "quimbral-history.apkg";
  const auto result = export_now(HistoryExportFormat::Anki, destination);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->entry_count, 3u);

  // The deck is built a second time straight from the store, to have something to compare the
  // written package with. Both builds read the same entries and capture files.
  auto store = HistoryStore::open(root, 500);
  ASSERT_TRUE(store);
  std::vector<HistoryExportWarning> warnings;
  const auto deck = build_history_anki_deck(*store->list_newest_first(), warnings);
  ASSERT_EQ(deck.notes.size(), 3u);
  EXPECT_EQ(deck.notes[0].key, "history-12");
  // A note carries only the day of the capture, without the time.
  EXPECT_EQ(deck.notes[0].captured_at, "May 1, 2024");
  EXPECT_EQ(deck.notes[0].language_pair, "English to Russian");
  EXPECT_EQ(deck.notes[0].source, "Firefox: Reader");
  EXPECT_EQ(deck.notes[0].tags, std::vector<std::string>{"quimbral"});
  EXPECT_EQ(deck.notes[1].translation, "No result") << "a hit without a preview";
  EXPECT_FALSE(deck.notes[1].media.has_value());
  ASSERT_TRUE(deck.notes[0].media.has_value());
  EXPECT_EQ(deck.notes[0].media->bytes, kCapture);
  // The checker's output is shown on failure, as the exit code alone does not tell what differs.
  const auto answer = anki::testing::check_package(destination, deck);
  EXPECT_EQ(answer.exit_code, 0) << answer.output;

  const auto unreadable = log.with_message("History capture unreadable for Anki export");
  // The single record is for entry 5; the missing file of entry 7 is not logged. The deck built
  // directly above adds nothing here either, since it hands its warnings back in the vector.
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].value("path"), (root / "capture" / "lookup-5.webp").string());
  // The full list is compared, so any extra file in the folder fails the test, whatever its name.
  EXPECT_EQ(std::vector<std::string>{"quimbral-history.apkg"},
            [&] {
              std::vector<std::string> names;
              for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
              return names;
            }())
      << "no temporary collection or package is left";
}

// The capture folder is outside data: a link at a capture's name must not carry another file
// (a key, a document) into a package the user may share, and a FIFO must not hold the export.
TEST_F(HistoryExportService, AnkiMediaIsOnlyEverTheCaptureFileItself) {
  // The times rise with the ids, so the notes come in the order 5, 4, 3, and the warnings follow
  // that order.
  insert(3, hit("linked", "one"), kBase);
  insert(4, hit("piped", "two"), kBase + milliseconds(1));
  insert(5, hit("plain", "three"), kBase + milliseconds(2));
  const fs::path secret = dir.path() / "id_ed25519";
  std::ofstream(secret) << "PRIVATE KEY";
  fs::remove(root / "capture" / "lookup-3.webp");
  fs::create_symlink(secret, root / "capture" / "lookup-3.webp");
  fs::remove(root / "capture" / "lookup-4.webp");
  // Opening a FIFO for reading normally waits until somebody opens it for writing, which nobody
  // does here. A plain open of this capture would hang the test.
  ASSERT_EQ(::mkfifo((root / "capture" / "lookup-4.webp").c_str(), 0600), 0);

  auto store = HistoryStore::open(root, 500);
  ASSERT_TRUE(store);
  std::vector<HistoryExportWarning> warnings;
  const auto deck = build_history_anki_deck(*store->list_newest_first(), warnings);
  ASSERT_EQ(deck.notes.size(), 3u);
  EXPECT_EQ(deck.notes[0].key, "history-5");
  ASSERT_TRUE(deck.notes[0].media.has_value());
  EXPECT_EQ(deck.notes[0].media->bytes, kCapture);
  EXPECT_FALSE(deck.notes[1].media.has_value()) << "the FIFO";
  EXPECT_FALSE(deck.notes[2].media.has_value()) << "the link";
  // Something at the capture's name that is not a regular file gives a warning, unlike a capture
  // that is simply gone.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].path, root / "capture" / "lookup-4.webp");
  EXPECT_EQ(warnings[1].path, root / "capture" / "lookup-3.webp");
  // The whole export also has to finish and succeed: captures that cannot be used cost a note its
  // media, not the user the package.
  ASSERT_TRUE(export_now(HistoryExportFormat::Anki, out / "quimbral-history.apkg"));
}

TEST_F(HistoryExportService, ACollisionKeepsTheOlderPackage) {
  // Two ids whose keys meet modulo 100,000,000: one Anki note would swallow the other.
  insert(38098, hit("first", "one"), kBase);
  insert(102320, hit("second", "two"), kBase + milliseconds(1));
  const fs::path destination = out / "quimbral-history.apkg";
  // An earlier package stands at the destination, to show that a refused export does not touch it.
  std::ofstream(destination) << "the previous export";
  const auto result = export_now(HistoryExportFormat::Anki, destination);
  ASSERT_FALSE(result);
  // The note id is 1700000000000 plus the shared remainder 13819534, and the guid is qm followed
  // by the same remainder. The newer entry is named first, in the order of the deck.
  EXPECT_EQ(result.error().message(),
            "failed to write Anki package: two notes would be one in Anki: notes \"history-102320\" and "
            "\"history-38098\" share the note id 1700013819534 (guid qm13819534)");
  EXPECT_EQ(read_file(destination), "the previous export");
  EXPECT_EQ(history->state().unavailable_message, std::nullopt) << "shown where the export was asked for, not as the store's";
}

// A killed export leaves its temporary in the user's folder; the next export there, in any
// format, sweeps it, and nothing else that is there.
TEST_F(HistoryExportService, TheNextExportSweepsWhatAKilledOneLeft) {
  insert(1, hit("word", "one"), kBase);
  // The child exits at once and is reaped by waitpid, which gives a process number that was real
  // but whose process has ended. A temporary that bears it can no longer be in use.
  const pid_t killed = ::fork();
  if (killed == 0) ::_exit(0);
  int status = 0;
  ::waitpid(killed, &status, 0);
  const std::string dead = std::to_string(killed);
  for (const auto format : {HistoryExportFormat::Anki, HistoryExportFormat::Csv}) {
    SCOPED_TRACE(history_export_label(format));
    const std::string name = history_export_suggested_name(format);
    // The name is built from the marker, the file name, the process number, a random part and the
    // ending. The foreign name below differs only in lacking the marker, so the marker alone
    // decides between sweeping and keeping.
    const std::string left = ".quimbral-partial." + name + "." + dead + ".wK8xDA.tmp";
    const std::string foreign = name + "." + dead + ".wK8xDA.tmp";  // not ours: the user's or another program's
    std::ofstream(out / left) << std::string(4096, 'p');
    std::ofstream(out / foreign) << "keep";
    ASSERT_TRUE(export_now(format, out / name));
    EXPECT_FALSE(fs::exists(out / left));
    EXPECT_TRUE(fs::exists(out / foreign));
  }
}

// A directory is listed in no fixed order, so the names are sorted before they are compared or
// indexed.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An export killed part-way (here by the file size limit, whose signal ends the process) leaves
// its hidden temporary in the user's folder, and the line naming it in the data folder. The next
// start removes that temporary, and nothing else of the folder, before the next export into it.
TEST_F(HistoryExportService, AKilledExportsTemporaryIsRemovedAtTheNextStart) {
  // Letters no compressor shrinks much: each format's file is some hundred kilobytes.
  std::string noise;
  // A fixed seed gives the same text on every run. The multiplication may overflow, which for an
  // unsigned number just wraps around.
  unsigned seed = 7;
  for (int i = 0; i < 300'000; ++i) noise += char('a' + (seed = seed * 1103515245 + 12345) % 26);
  insert(1, hit("word", noise), kBase);
  const fs::path record = export_record_path(root);
  for (const auto format : {HistoryExportFormat::Csv, HistoryExportFormat::Json, HistoryExportFormat::Anki}) {
    SCOPED_TRACE(history_export_label(format));
    // Each format starts with an empty folder, so the exact counts below do not depend on the
    // round before.
    fs::remove_all(out);
    fs::create_directories(out);
    std::ofstream(out / "notes.txt") << "the user's";
    const fs::path destination = out / history_export_suggested_name(format);

    // The child shares the parent's temporary folder and has to leave through _exit or the signal.
    // A normal return would run the fixture's destructors in the child and delete the folder under
    // the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = HistoryStore::open(root, 500);
      if (!store) ::_exit(3);
      // Past 64 KiB a write raises SIGXFSZ, which ends the process as a kill would: the record,
      // a line, is written whole, the export's file is not.
      const rlimit small{64 * 1024, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &small);
      std::vector<HistoryExportWarning> warnings;
      (void)export_history(*store, format, destination, warnings);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The signal number has a meaning only if a signal ended the child, hence the order of the two
    // checks. If the export had fitted within the limit or the store had not opened, the child
    // would have exited normally and the test would stop here.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

    const auto left = names_in(out);
    // Just the temporary and the user's file: the destination itself does not exist, because the
    // export is not written under its final name while it is incomplete.
    ASSERT_EQ(left.size(), 2u);
    // A dot sorts before letters, so the hidden temporary is the first of the sorted names.
    const fs::path temporary = out / left[0];
    EXPECT_TRUE(fs::is_regular_file(temporary));
    EXPECT_EQ(left[0].rfind(".quimbral-partial." + destination.filename().string() + ".", 0), 0u) << left[0];
    EXPECT_EQ(left[1], "notes.txt");
    // The record holds the full path and a line feed, enough for the next start to find the file
    // without searching the user's folders.
    EXPECT_EQ(read_file(record), temporary.string() + "\n");

    // The log is shared by all rounds of the loop, so it is emptied to let exactly one message be
    // expected after the reopening.
    log.clear();
    const HistoryOpenResult reopened = open_history_store_at(root, false);  // the next start
    EXPECT_TRUE(reopened.store);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(read_file(out / "notes.txt"), "the user's");
    // The record goes together with the file it names, so a later start has nothing left to
    // remove.
    EXPECT_FALSE(fs::exists(record));
    const auto removed = log.with_message("Removed the temporary file of a killed history export");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].value("path"), temporary.string());
  }
}

// The record is only ever a pointer to our own temporary: whatever else it names is left where it
// is, and the record goes. A finished export leaves no record.
TEST_F(HistoryExportService, TheRecordOfAKilledExportRemovesNothingButOurTemporary) {
  const fs::path record = export_record_path(root);
  // Has every part that the name of a real temporary has, so the cases that use it differ only in
  // what kind of file stands there or how the record names it.
  const std::string ours = ".quimbral-partial.notes.csv.4242.a1B2c3.tmp";
  // Lies outside the out folder, which is emptied before each case, and so survives the whole
  // loop.
  const fs::path target = dir.path() / "target";
  std::ofstream(target) << "keep";
  // A matching name is not enough. The file also has to be a regular file with no second link,
  // owned by the current user and recorded with an absolute path. Each case that is kept breaks
  // one of these rules.
  const struct {
    const char* description;
    std::function<fs::path()> make;  // what the record names, made
    bool removed;
  } cases[] = {
      {"our temporary", [&] { std::ofstream(out / ours) << "partial"; return out / ours; }, true},
      {"a file of the user's", [&] { std::ofstream(out / "notes.csv") << "keep"; return out / "notes.csv"; }, false},
      {"a marked name without the random part",
       [&] { std::ofstream(out / ".quimbral-partial.notes.csv.4242.tmp") << "keep";
             return out / ".quimbral-partial.notes.csv.4242.tmp"; },
       false},
      {"our name on a link", [&] { fs::create_symlink(target, out / ours); return out / ours; }, false},
      {"our name on a folder", [&] { fs::create_directory(out / ours); return out / ours; }, false},
      {"our name on a second link of a user's file",
       [&] { fs::create_hard_link(target, out / ours); return out / ours; }, false},
      {"our name, relative", [&] { std::ofstream(out / ours) << "partial"; return fs::path("out") / ours; }, false},
      {"our name on a file of another user",
       [&] {
         std::ofstream(out / ours) << "theirs";
         // Only root may give a file to another user. Without root the file stays ours, and the
         // expected outcome of this case changes with it.
         if (::geteuid() == 0) EXPECT_EQ(::chown((out / ours).c_str(), 65534, 65534), 0);
         return out / ours;
       },
       ::geteuid() != 0},  // without root no file of another user can be made: it is ours
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(out);
    fs::create_directories(out);
    // The file is made here and not when the table is built, since the folder has just been
    // emptied.
    const fs::path named = c.make();
    // In the relative case the recorded path does not lead here from the working directory, so the
    // check goes by the file name inside the out folder.
    const fs::path in_out = out / named.filename();
    std::ofstream(record) << named.string() << "\n";
    sweep_killed_export(record);
    // Looks at the name itself and does not follow a link, so a link counts as present or removed
    // on its own.
    EXPECT_EQ(!fs::exists(fs::symlink_status(in_out)), c.removed);
    // The check above covers the name and this one the content behind a link: neither may be lost.
    EXPECT_EQ(read_file(target), "keep");
    // The record goes even when the file it names is kept; otherwise each start would try the same
    // path again.
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
  }
  insert(1, hit("word", "one"), kBase);
  ASSERT_TRUE(export_now(HistoryExportFormat::Csv, out / "done.csv"));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(HistoryExportService, AWriteFailureNamesTheFile) {
  insert(1, hit("word", "one"), kBase);
  // The folder "missing" does not exist, so the export cannot create its file there.
  const auto result = export_now(HistoryExportFormat::Csv, out / "missing" / "x.csv");
  ASSERT_FALSE(result);
  // The message gives the path the user chose, not that of a temporary, followed by the system's
  // own text for the error.
  EXPECT_EQ(result.error().message(),
            "failed to write history export to " + (out / "missing" / "x.csv").string() + ": No such file or directory");
}

}  // namespace
}  // namespace qm::history
