/*
 * Checks how a finished lookup becomes a stored entry, and how the state keeps count of which
 * lookups were recorded. The first fixture runs the worker function directly against a store in a
 * temporary folder and looks at its answer, which is a saved outcome, a skip or a failure. The
 * second one feeds such answers through HistoryState's begin_record() and finish_record(). The
 * table tests start from hotkey_run(), change what the row is about, and empty the folder between
 * rows.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "files.h"
#include "history/history_recording.h"
#include "history/history_state.h"
#include "history_fixtures.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace qm::history {
namespace {

using qm::testing::read_bytes;

namespace fs = std::filesystem;
using testing::crop_pixels;
using testing::found_card;
using testing::hotkey_run;
using testing::miss_card;

class HistoryRecordingTest : public ::testing::Test {
 protected:
  // Declared before root, which is initialised from it; members are set up in declaration order.
  qm::testing::TempDir dir;
  fs::path root = dir.path() / "history";

  // Runs on the calling thread and returns the answer directly, so these tests need no executor.
  // The languages passed beside the run are the run's own.
  HistoryRecordAnswer record(const HistoryLookupRecording& run) {
    return record_lookup_history_on_worker(run, root, run.source_language, run.target_language);
  }
  // The reference points into the answer, so callers keep the answer in a local of their own. For
  // a skip or a failure the test is marked as failed and a static outcome is returned, which keeps
  // the reference valid while the test goes on.
  const HistoryRecordOutcome& saved(const HistoryRecordAnswer& answer) {
    if (const auto* failed = std::get_if<HistoryRecordFailed>(&answer)) ADD_FAILURE() << failed->message;
    static const HistoryRecordOutcome none;
    const auto* outcome = std::get_if<HistoryRecordOutcome>(&answer);
    EXPECT_TRUE(outcome);
    return outcome ? *outcome : none;
  }
};

TEST_F(HistoryRecordingTest, TheCaptureDecodesLosslesslyToTheCropsPixels) {
  const auto answer = record(hotkey_run(1));
  const auto& outcome = saved(answer);
  ASSERT_EQ(outcome.entries->size(), 1u);
  const HistoryEntry& entry = (*outcome.entries)[0];
  EXPECT_EQ(outcome.term, "serendipity");
  EXPECT_EQ(outcome.snapshot_id, 1u);
  EXPECT_EQ(entry.filename, "lookup-" + std::to_string(entry.id) + ".webp");
  EXPECT_EQ(entry.width, 640u);
  EXPECT_EQ(entry.height, 360u);
  // The pointer sits 160 of 320 and 90 of 180 points into the crop.
  EXPECT_DOUBLE_EQ(entry.cursor_x, 320.0);
  // The entry holds pixels, and 640 pixels over 320 points make two per point: (140 - 50) * 2 =
  // 180 here and (260 - 100) * 2 = 320 for x.
  EXPECT_DOUBLE_EQ(entry.cursor_y, 180.0);
  EXPECT_EQ(entry.monitor_name, "macOS screenshot crop");
  EXPECT_EQ(entry.ocr_context, "Apple Vision OCR (English): serendipity");
  EXPECT_EQ(entry.source_context->display_label(), "Safari: Research notes");
  EXPECT_EQ(entry.source_language, "en");
  // A file that does not decode compares unequal as well, so this one check covers both the
  // decoding and the pixels.
  EXPECT_EQ(decode_image_webp(read_bytes(entry.capture_path)), crop_pixels());
  const auto thumbnail = decode_image_webp(read_bytes(entry.thumbnail_path));
  ASSERT_TRUE(thumbnail);
  // Both sides shrink by the same factor, 0.375: 640 becomes 240 and 360 becomes 135.
  EXPECT_EQ(thumbnail->width, 240u);
  EXPECT_EQ(thumbnail->height, 135u);
}

// The rows pin the order of preference: the first found card that has text, by its first
// definition or else its first translation, and the AI text only when no card gives anything.
TEST_F(HistoryRecordingTest, WhichResultIsStored) {
  // Makes a fresh run for each row, so one row's change cannot leak into the next.
  const auto with = [](auto change) {
    HistoryLookupRecording run = hotkey_run(1);
    change(run);
    return run;
  };
  const struct {
    const char* description;
    HistoryLookupRecording run;
    HistoryResult stored;
  } cases[] = {
      {"the second card is the first found one with text",
       with([](auto& r) { r.cards = {miss_card("serendipity"), found_card("serendipity", {"First.", "Second."})}; }),
       *HistoryResult::dictionary_hit("serendipity", "First.", std::nullopt)},
      {"a found card without definitions gives its first translation",
       with([](auto& r) { r.cards = {found_card("serendipity", {}, {"счастливая случайность", "удача"})}; }),
       *HistoryResult::dictionary_hit("serendipity", "счастливая случайность", std::nullopt)},
      {"a found card without any text does not count",
       with([](auto& r) {
         // Found, but with neither definitions nor translations, so the choice has to move on to
         // the AI text.
         r.cards = {found_card("serendipity", {})};
         r.ai_display_text = "счастливая случайность";
       }),
       *HistoryResult::ai_answer("serendipity", "счастливая случайность", {}, std::nullopt, std::nullopt)},
      {"all cards missed: the AI answer",
       with([](auto& r) {
         r.cards = {miss_card("serendipity")};
         // The line break is stored as a space, and the "Also:" part stays inside the text: the
         // expected alternatives are empty.
         r.ai_display_text = "счастливая случайность\nAlso: удача";
       }),
       *HistoryResult::ai_answer("serendipity", "счастливая случайность Also: удача", {}, std::nullopt, std::nullopt)},
      {"a found card wins over an AI answer",
       with([](auto& r) { r.ai_display_text = "ignored"; }),
       *HistoryResult::dictionary_hit("serendipity", "A happy accident.", std::nullopt)},
      {"the AI-refined headword names a dictionary hit",
       with([](auto& r) {
         // The recognised word and the refined one differ here, which shows that the stored result
         // takes the refined term while the outcome's term, checked below, stays "serendipitous".
         r.word = "serendipitous";
         r.ai_refined_term = "serendipity";
       }),
       *HistoryResult::dictionary_hit("serendipity", "A happy accident.", std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Every row uses snapshot id 1 and expects exactly one entry, so the previous row's store has
    // to go first.
    fs::remove_all(root);
    const auto answer = record(c.run);
    const auto& outcome = saved(answer);
    ASSERT_EQ(outcome.entries->size(), 1u);
    HistoryResult got = (*outcome.entries)[0].result;
    // The stored result also carries the cards as JSON, while the expected values are built
    // without it. It is dropped before comparing; the JSON has its own test below.
    std::visit([](auto& v) { v.dictionary_json.reset(); }, got.value);
    EXPECT_EQ(got, c.stored);
    EXPECT_EQ(outcome.term, c.run.word);  // the log's term is always the recognised word
  }
}

// Ask AI about screen over a blank area: the run has no word, only the text that stands in for
// one ("No word under cursor"), which is never kept as a word. The AI answer's headword is, and
// without one nothing is recorded. The recognition read no word, so the entry has no OCR context.
TEST_F(HistoryRecordingTest, ALookupWithoutAWordIsKeptUnderTheAiAnswersHeadword) {
  // Clears the found card that hotkey_run() brings along, so a row has a card or an AI answer only
  // if it adds one itself.
  const auto without_word = [](auto change) {
    HistoryLookupRecording run = hotkey_run(1);
    run.word = "No word under cursor";
    run.no_word_reason = "No readable English word was found near the cursor.";
    run.cards.clear();
    change(run);
    return run;
  };
  const struct {
    const char* description;
    HistoryLookupRecording run;
    std::optional<HistoryResult> stored;  // none: skipped
  } cases[] = {
      {"an AI answer with its headword",
       without_word([](auto& r) {
         r.ai_entry = "serendipity";
         r.ai_display_text = "счастливая случайность";
       }),
       *HistoryResult::ai_answer("serendipity", "счастливая случайность", {}, std::nullopt, std::nullopt)},
      {"the AI's headword found in a dictionary: a hit under the refined headword",
       without_word([](auto& r) {
         // Spelled with a capital on purpose: the stored hit must use the refined "serendipity",
         // while the outcome's term must equal this spelling.
         r.ai_entry = "Serendipity";
         r.ai_refined_term = "serendipity";
         r.cards = {found_card("serendipity", {"A happy accident."})};
         r.ai_display_text = "счастливая случайность";
       }),
       *HistoryResult::dictionary_hit("serendipity", "A happy accident.", std::nullopt)},
      {"a found card without an AI headword is kept under none: skipped",
       without_word([](auto& r) { r.cards = {found_card("serendipity", {"A happy accident."})}; }), std::nullopt},
      {"an AI answer without a headword", without_word([](auto& r) { r.ai_display_text = "счастливая случайность"; }),
       std::nullopt},
      {"no AI answer at all", without_word([](auto&) {}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(root);
    const auto answer = record(c.run);
    if (!c.stored) {
      EXPECT_TRUE(std::holds_alternative<HistoryRecordSkipped>(answer));
      // A skip may happen before or after the store's folders are made. Either way no capture file
      // may remain.
      if (fs::exists(root)) EXPECT_TRUE(fs::is_empty(root / "capture"));
      continue;
    }
    const auto& outcome = saved(answer);
    ASSERT_EQ(outcome.entries->size(), 1u);
    const HistoryEntry& entry = (*outcome.entries)[0];
    HistoryResult got = entry.result;
    std::visit([](auto& v) { v.dictionary_json.reset(); }, got.value);
    EXPECT_EQ(got, *c.stored);
    EXPECT_EQ(entry.ocr_context, std::nullopt);
    // With no recognised word, the term is the AI's headword as given, not its refined form.
    EXPECT_EQ(outcome.term, c.run.ai_entry);
  }
}

// The missed card comes first and the found one second, so both the order and the null reason of a
// found card are pinned.
TEST_F(HistoryRecordingTest, TheCardJsonListsEveryCardInOrder) {
  HistoryLookupRecording run = hotkey_run(1);
  run.cards = {miss_card("serendipity"), found_card("serendipity", {"A happy accident."}, {"удача"})};
  run.ai_refined_term = "serendipity";
  const auto json = dictionary_json(run);
  ASSERT_TRUE(json);
  // Compares the dumped text, so key order counts too. lookup_source before ai_refined_entry is
  // not alphabetical, so a JSON type that sorts its keys would fail here.
  EXPECT_EQ(json->dump(),
            R"({"lookup_source":"ai_refined","ai_refined_entry":"serendipity","cards":[)"
            R"({"title":"English","status":"No results","headword":"serendipity","translations":[],"definitions":[],)"
            R"("reason":"No local dictionary entry matched the captured word."},)"
            R"({"title":"English-Russian","status":"Found","headword":"serendipity","translations":["удача"],)"
            R"("definitions":["A happy accident."],"reason":null}]})");
  run.ai_refined_term.reset();
  EXPECT_EQ((*dictionary_json(run))["lookup_source"], "ocr");
  // Without cards there is no JSON at all, rather than an object with an empty list.
  run.cards.clear();
  EXPECT_FALSE(dictionary_json(run));

  // An AI answer keeps the cards it missed with.
  run.cards = {miss_card("serendipity")};
  run.ai_display_text = "счастливая случайность";
  const auto answer = record(run);
  // Refers into the answer held above. value() and at() throw when there is no entry, which ends
  // the test instead of reading past the end.
  const auto& stored = saved(answer).entries.value().at(0).result;
  ASSERT_TRUE(stored.dictionary_json());
  EXPECT_EQ((*stored.dictionary_json())["cards"].size(), 1u);
}

TEST_F(HistoryRecordingTest, RunsWithNothingToStoreLeaveNoFiles) {
  const auto with = [](auto change) {
    HistoryLookupRecording run = hotkey_run(1);
    change(run);
    return run;
  };
  // The rows separate two endings. A run that has no result or no crop is skipped, while a run
  // that should be stored but cannot be is a failure with a message. The blank monitor name is a
  // single space, so a check for an empty string alone would not catch it.
  const struct {
    const char* description;
    HistoryLookupRecording run;
    std::optional<std::string> failure;  // none: skipped
  } cases[] = {
      {"no cards and no AI text", with([](auto& r) { r.cards.clear(); }), std::nullopt},
      {"only missed cards", with([](auto& r) { r.cards = {miss_card("x")}; }), std::nullopt},
      {"a mock capture, even with a result", with([](auto& r) { r.crop.reset(); }), std::nullopt},
      {"a crop whose pixels cannot be had", with([](auto& r) { r.crop->rgba_image = [] { return std::optional<RgbaImage>(); }; }),
       "history capture crop error: could not materialize capture crop"},
      {"a blank monitor name", with([](auto& r) { r.monitor_name = " "; }), "invalid history entry: monitor name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(root);
    const auto answer = record(c.run);
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<HistoryRecordFailed>(answer));
      EXPECT_EQ(std::get<HistoryRecordFailed>(answer).message, *c.failure);
    } else {
      EXPECT_TRUE(std::holds_alternative<HistoryRecordSkipped>(answer));
    }
    // A failed run may already have created the folders, so what counts is that they are empty,
    // not that they are absent.
    if (fs::exists(root)) {
      EXPECT_TRUE(fs::is_empty(root / "capture"));
      EXPECT_TRUE(fs::is_empty(root / "thumbnails"));
    }
  }
}

// The state's transitions, over a real store.
class HistoryStateTest : public HistoryRecordingTest {
 protected:
  // The list handed over is empty whatever the store holds, which matches the store only because
  // the folder is new in each test.
  HistoryState state() {
    auto store = HistoryStore::open(root, kHistoryMaxEntries);
    EXPECT_TRUE(store);
    return HistoryState::from_open({{}, std::move(store).value(), std::nullopt});
  }
};

// Walks one snapshot id through each ending. begin_record() reserves the id, and finish_record()
// releases it after a skip or a failure but keeps it for good after a save.
TEST_F(HistoryStateTest, EachSnapshotIsRecordedAtMostOnce) {
  HistoryState s = state();
  ASSERT_EQ(s.begin_record(7).kind, HistoryRecordBegin::Kind::Start);
  EXPECT_EQ(s.begin_record(7).kind, HistoryRecordBegin::Kind::AlreadyRecorded);  // pending

  EXPECT_EQ(s.finish_record(7, HistoryRecordSkipped{}).kind, HistoryRecordReport::Kind::Skipped);
  EXPECT_TRUE(s.pending_record_ids.empty());
  ASSERT_EQ(s.begin_record(7).kind, HistoryRecordBegin::Kind::Start);  // skipped: may come again
  const auto failed = s.finish_record(7, HistoryRecordFailed{"SQLite error: database is locked"});
  EXPECT_EQ(failed.kind, HistoryRecordReport::Kind::Failed);
  EXPECT_EQ(s.unavailable_message, "SQLite error: database is locked");
  ASSERT_EQ(s.begin_record(7).kind, HistoryRecordBegin::Kind::Start);  // failed: may come again

  // Goes through a store connection of its own on the same folder, as the worker function opens
  // the store by path. The state learns of the new entry from the answer.
  auto answer = record(hotkey_run(7));
  const auto report = s.finish_record(7, std::move(answer));
  ASSERT_EQ(report.kind, HistoryRecordReport::Kind::Saved);
  EXPECT_EQ(report.term, "serendipity");
  EXPECT_EQ(report.entry_count, 1u);
  EXPECT_EQ(s.entries.size(), 1u);
  // The successful save also clears the message that the earlier failure left.
  EXPECT_EQ(s.unavailable_message, std::nullopt);
  EXPECT_EQ(s.begin_record(7).kind, HistoryRecordBegin::Kind::AlreadyRecorded);  // saved: never again
}

TEST_F(HistoryStateTest, WithoutAStoreEveryOperationIsUnavailable) {
  HistoryState s = HistoryState::from_open({{}, std::nullopt, "Settings path has no app data directory."});
  const auto begin = s.begin_record(1);
  EXPECT_EQ(begin.kind, HistoryRecordBegin::Kind::Unavailable);
  EXPECT_EQ(begin.message, "History storage is unavailable.");
  // A refused begin must not leave its id pending, since a pending id is turned away as already
  // recorded.
  EXPECT_TRUE(s.pending_record_ids.empty());
  EXPECT_EQ(s.reload().error().message(), "History storage is unavailable.");
  EXPECT_EQ(s.delete_entry(1).error().message(), "History storage is unavailable.");
  EXPECT_EQ(s.begin_clear().kind, HistoryClearBegin::Kind::Unavailable);
  // The reason given when the state was made has been replaced by the general message of the
  // refused operations.
  EXPECT_EQ(s.unavailable_message, "History storage is unavailable.");
}

TEST_F(HistoryStateTest, DeleteRemovesOneEntryOrReadsTheListAgain) {
  HistoryState s = state();
  for (std::uint64_t id : {1, 2}) {
    ASSERT_EQ(s.begin_record(id).kind, HistoryRecordBegin::Kind::Start);
    ASSERT_EQ(s.finish_record(id, record(hotkey_run(id))).kind, HistoryRecordReport::Kind::Saved);
  }
  ASSERT_EQ(s.entries.size(), 2u);
  // delete_entry() takes the entry's id, while begin_record() takes the snapshot's, so the ids are
  // read from the list.
  const std::uint64_t newest = s.entries[0].id, oldest = s.entries[1].id;
  auto deleted = s.delete_entry(newest);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->already_removed);
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries[0].id, oldest);

  // Another connection removed the other one: the list is read again.
  ASSERT_TRUE(HistoryStore::open(root, kHistoryMaxEntries)->delete_entry(oldest));
  auto again = s.delete_entry(oldest);
  ASSERT_TRUE(again);
  // Deleting a row that is already gone counts as a success with this flag set, not as an error.
  EXPECT_TRUE(again->already_removed);
  EXPECT_TRUE(s.entries.empty());

  // A clear keeps both id sets: what was saved stays saved.
  s.finish_clear(std::move(s.store->clear())).value();
  EXPECT_EQ(s.begin_record(1).kind, HistoryRecordBegin::Kind::AlreadyRecorded);
}

}  // namespace
}  // namespace qm::history
