/*
 * Checks how a finished lookup run becomes a history recording, and what the history service then
 * stores and exports from it. Two helpers build the input: a patterned image, and a hotkey run
 * whose larger screenshot holds that image as its crop, so stored pixels can be compared byte for
 * byte. The first two tests look at the recording alone. The other two hand recordings to a real
 * service on manual executors, and must drain both before reading its state or files.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "history/history_service.h"
#include "lookup/lookup_history.h"
#include "platform/fake/fake_screen.h"
#include "temp_dir.h"

namespace qm::lookup {
namespace {

namespace fs = std::filesystem;

// A 640 x 360 pixel screenshot whose colour follows the position.
platform::RgbaPixels screenshot() {
  platform::RgbaPixels pixels{640, 360, std::vector<std::uint8_t>(640 * 4 * 360)};
  for (std::size_t i = 0; i < pixels.bytes.size(); i += 4) {
    const std::size_t pixel = i / 4;
    // Red follows the column and green the row, each wrapping at 256 (column 300 gives 44), so a
    // crop shifted by one pixel in either direction no longer matches.
    pixels.bytes[i] = std::uint8_t(pixel % 640), pixels.bytes[i + 1] = std::uint8_t(pixel / 640);
    pixels.bytes[i + 2] = std::uint8_t(pixel * 7), pixels.bytes[i + 3] = 255;
  }
  return pixels;
}

// A hotkey run of "serendipity" on a two-pixels-per-point screenshot: the crop is the pixels
// (80, 40) to (720, 400) of a 800 x 450 screenshot, 320 x 180 points from (40, 20).
LookupRun hotkey_run(std::uint64_t snapshot_id,
                     LookupWordCandidate word = LookupWordCandidate::make("serendipity", "Apple Vision OCR (English)")) {
  // Everything outside the crop stays zero, alpha included, so reading from the wrong offset
  // brings in bytes that the opaque pattern never has.
  platform::RgbaPixels full{800, 450, std::vector<std::uint8_t>(800 * 4 * 450, 0)};
  const platform::RgbaPixels inner = screenshot();
  for (std::uint32_t y = 0; y < 360; ++y) {
    // Copies one 2560-byte row at a time because the two images differ in row length; row 0 lands
    // at byte (40 * 800 + 80) * 4 = 128320.
    std::copy_n(inner.bytes.begin() + std::ptrdiff_t(y) * 640 * 4, 640 * 4,
                full.bytes.begin() + (std::ptrdiff_t(y + 40) * 800 + 80) * 4);
  }
  LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = std::move(word);
  snapshot.source_context = source_context::SourceContext{"Safari", "com.apple.Safari", "Research notes"};
  // The size and origin are in points, the crop rectangle in pixels, twice as large. The
  // screenshot is moved from here, so the rows must be copied in before this.
  snapshot.capture = LookupCaptureImage{320, 180, 40, 20,
                                        LookupCrop(capture::CapturedImage(std::move(full)), 80, 40, 640, 360)};
  snapshot.snapshot_id = snapshot_id;
  snapshot.cursor = {200, 110};
  LookupRun run = LookupRun::make(LookupTriggerKind::Hotkey, std::move(snapshot), LookupRunState::Loading);
  DictionaryCard card;
  card.title = "English-Russian";
  card.headword = "serendipity";
  card.translations = {"счастливая случайность"};
  card.status = DictionaryCardStatus::Found;
  run.apply_dictionary_cards({card});
  return run;
}

TEST(LookupHistory, TheRecordingHoldsWhatTheHistoryReadsOfTheRun) {
  LookupRun run = hotkey_run(9);
  run.finish_ai_answer({"serendipity", "счастливая случайность", {"удача"}, ""});
  // Differs from the recognised word only in its capital, so a recording that mixed up the two
  // fields would fail.
  run.ai_refined_term = "Serendipity";
  const auto recording = history_recording_of(run, "X11 screenshot crop");
  EXPECT_EQ(recording.snapshot_id, 9u);
  EXPECT_EQ(recording.trigger, history::HistoryTrigger::Hotkey);
  EXPECT_EQ(recording.monitor_name, "X11 screenshot crop");
  EXPECT_EQ(recording.word, "serendipity");
  EXPECT_EQ(recording.no_word_reason, std::nullopt);
  EXPECT_EQ(recording.word_source_label, "Apple Vision OCR (English)");
  EXPECT_EQ(recording.ai_refined_term, "Serendipity");
  EXPECT_EQ(recording.ai_display_text, "счастливая случайность\nAlso: удача");
  EXPECT_EQ(recording.cards, run.cards);
  EXPECT_EQ(recording.source_context, run.snapshot.source_context);
  EXPECT_EQ(recording.source_language, "en");
  EXPECT_EQ(recording.pointer_x, 200);
  // Fatal, because the lines below dereference the crop.
  ASSERT_TRUE(recording.crop);
  EXPECT_EQ(recording.crop->width_points, 320u);
  EXPECT_EQ(recording.crop->origin_x, 40);
  const auto pixels = recording.crop->rgba_image();
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->bytes, screenshot().bytes);
}

TEST(LookupHistory, PreviewAndNoWordRunsSayWhatTheyAre) {
  LookupRun preview =
      LookupRun::preview_from_snapshot(LookupTriggerSnapshot::mocked_no_word(4, 10, 10), LookupRunState::NoWord);
  const auto recording = history_recording_of(preview, "macOS screenshot crop");
  EXPECT_EQ(recording.trigger, history::HistoryTrigger::DebugPreview);
  EXPECT_FALSE(recording.crop);  // a mock capture
  // The word carries the display text for a missing word, while the log term carries the reason.
  EXPECT_EQ(recording.word, "No word under cursor");
  EXPECT_EQ(recording.log_term(), "No readable English word was found near the cursor.");
}

// Ask AI about screen over a blank area: the run has no word, and the AI answers with a
// headword. The history keeps that headword, so the CSV's word is it, never the text that stands
// in for a missing word; a run whose answer names no headword is not kept.
TEST(LookupHistory, AskingTheAiAboutABlankAreaKeepsTheAnswersHeadword) {
  // Declared first and so destroyed last: the folder and the executors outlive this test's hold on
  // the service that uses them.
  qm::testing::TempDir dir;
  core::ManualExecutor main, pool;
  auto history = std::make_shared<history::HistoryService>(main, pool, dir.path() / "settings.json", false);
  const std::string monitor = platform::FakeScreenGrabber().monitor_name();
  const auto blank_area = [](std::uint64_t snapshot_id, LookupAiAnswer answer) {
    LookupRun run = hotkey_run(snapshot_id, LookupWordCandidate::make(std::string(kNoWordDisplayText),
                                                                      "Tesseract OCR (English)",
                                                                      "No readable English word was found near the cursor."));
    // The helper's run comes with a found card; without clearing it the word could come from the
    // dictionary instead of the answer.
    run.cards.clear();
    run.state = LookupRunState::NoWord;
    EXPECT_EQ(run.request_direct_ai_assistance(), LookupAiDispatchAdvance::Advanced);
    run.finish_ai_answer(std::move(answer));
    return run;
  };
  // The spaces around the headword check that it is trimmed before it is recorded.
  const auto recording = history_recording_of(blank_area(1, {" serendipity ", "счастливая случайность", {}, ""}), monitor);
  EXPECT_EQ(recording.word, "No word under cursor");
  EXPECT_EQ(recording.ai_entry, "serendipity");
  history->record_lookup(recording);
  // A different snapshot id, so the single entry expected below can't come from two recordings
  // sharing an id.
  history->record_lookup(history_recording_of(blank_area(2, {"", "счастливая случайность", {}, ""}), monitor));
  // Work on one executor may queue more on the other, so this repeats until a pass runs nothing on
  // either. The sum calls both each time, where a short-circuiting "or" could skip the second.
  while (pool.run_all() + main.run_all() > 0) {
  }
  ASSERT_EQ(history->state().entries.size(), 1u);
  EXPECT_EQ(history->state().entries[0].result.word(), "serendipity");
  EXPECT_EQ(history->state().entries[0].ocr_context, std::nullopt);

  const fs::path csv = dir.path() / "history.csv";
  history->export_to(history::HistoryExportFormat::Csv, csv);
  while (pool.run_all() + main.run_all() > 0) {
  }
  std::ifstream in(csv);
  std::string header, row;
  std::getline(in, header);
  std::getline(in, row);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(row.rfind("serendipity,ai,счастливая случайность,", 0), 0u) << row;
}

TEST(LookupHistory, AHotkeyLookupLeavesOneRowWithBothImages) {
  qm::testing::TempDir dir;
  core::ManualExecutor main, pool;
  auto history = std::make_shared<history::HistoryService>(main, pool, dir.path() / "settings.json", false);
  history::LookupRecorder& recorder = *history;  // as the flow hands its runs over
  const std::string monitor = platform::FakeScreenGrabber().monitor_name();
  recorder.record_lookup(history_recording_of(hotkey_run(1), monitor));
  // Same snapshot id as the call before, so it must not add a second row.
  recorder.record_lookup(history_recording_of(hotkey_run(1), monitor));  // offered again after its AI answer
  while (pool.run_all() + main.run_all() > 0) {
  }
  const auto& entries = history->state().entries;
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries[0];
  EXPECT_EQ(entry.monitor_name, "macOS screenshot crop");
  EXPECT_EQ(entry.result.word(), "serendipity");
  // The pointer is at 200 points and the crop starts at 40, so (200 - 40) * 2 = 320; vertically
  // (110 - 20) * 2 = 180.
  EXPECT_DOUBLE_EQ(entry.cursor_x, 320);  // 160 of 320 points, in 640 pixels
  EXPECT_DOUBLE_EQ(entry.cursor_y, 180);
  std::ifstream capture(entry.capture_path, std::ios::binary);
  const std::vector<std::uint8_t> webp{std::istreambuf_iterator<char>(capture), {}};
  const auto decoded = history::decode_image_webp(webp);
  ASSERT_TRUE(decoded);
  // Exact equality holds only if the stored capture is encoded without loss.
  EXPECT_EQ(decoded->bytes, screenshot().bytes);
  EXPECT_TRUE(fs::exists(entry.thumbnail_path));
}

}  // namespace
}  // namespace qm::lookup
