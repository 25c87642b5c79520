// Recording one 640 x 360 crop into a full history (encode both images, insert, prune, list the
// 500 entries back), and the list of 500 alone. Targets: median under 80 ms and under 10 ms.
// Opening at start (BM_OpenAtStart) a store holding 5,000 rows, as an older install or a copied
// folder may: within 1.2x the open of a store at its 500 ("vs_500_rows", same iterations).
// Opening at start a store at its 500 (BM_OpenAtStart500), with the full integrity check: its
// share of the open, and the open against one with the quick check ("vs_quick_open").
// Run: build/bench/history/bench_history --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "bench_temp_root.h"
#include "full_history.h"
#include "history/history_lifecycle.h"
#include "history/history_recording.h"
#include "qm/history_store.h"
#include "qm/sqlite.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::history;

struct BenchRoot : qm::bench::BenchRoot {
  BenchRoot() : qm::bench::BenchRoot("qm-history-bench") {}
};

// Text-like pixels: dark strokes on a light page, so the encoder sees what a screenshot holds.
RgbaImage screenshot_crop() {
  RgbaImage image{640, 360, std::vector<std::uint8_t>(640 * 4 * 360)};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* p = image.bytes.data() + (std::size_t(y) * image.width + x) * 4;
      const bool ink = ((x / 3 + y / 2) % 11 == 0) && (y % 24 < 16);
      const std::uint8_t v = ink ? 30 : std::uint8_t(235 + (x % 7));
      p[0] = v, p[1] = v, p[2] = std::uint8_t(v + (ink ? 10 : 0)), p[3] = 255;
    }
  }
  return image;
}

// A history of 500 entries with small images.
void fill(const fs::path& root) {
  const std::vector<std::uint8_t> image{1, 2, 3, 4};
  qm::bench::fill_history(root, image, image, [](NewHistoryEntry& entry) {
    entry.result = *HistoryResult::dictionary_hit("serendipity", "A happy accident.", std::nullopt);
    entry.source_context = SourceContext{"Firefox", "firefox", "Research notes"};
    entry.ocr_context = "Tesseract OCR (English): serendipity";
  });
}

HistoryLookupRecording run_of(const RgbaImage& crop, std::uint64_t snapshot_id) {
  HistoryLookupRecording run;
  run.snapshot_id = snapshot_id;
  run.crop = HistoryCrop{[&crop] { return std::optional<RgbaImage>(crop); }, 320, 180, 0, 0};
  run.monitor_name = "X11 screenshot crop";
  run.pointer_x = 160, run.pointer_y = 90;
  run.word = "serendipity";
  run.word_source_label = "Tesseract OCR (English)";
  DictionaryCard card;
  card.title = "English-Russian";
  card.headword = "serendipity";
  card.translations = {"счастливая случайность"};
  card.status = qm::dictionary::DictionaryCardStatus::Found;
  run.cards = {card};
  run.source_language = "en", run.target_language = "ru";
  return run;
}

void BM_RecordCrop640x360(benchmark::State& state) {
  BenchRoot root;
  fill(root.path);
  const RgbaImage crop = screenshot_crop();
  std::uint64_t snapshot = 1;
  for (auto _ : state) {
    auto answer = record_lookup_history_on_worker(run_of(crop, snapshot++), root.path, "en", "ru");
    const auto* saved = std::get_if<HistoryRecordOutcome>(&answer);
    if (!saved || !saved->entries || saved->entries->size() != kHistoryMaxEntries) state.SkipWithError("the recording did not save");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RecordCrop640x360)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_List500(benchmark::State& state) {
  BenchRoot root;
  fill(root.path);
  auto store = HistoryStore::open(root.path, kHistoryMaxEntries);
  for (auto _ : state) {
    auto entries = store->list_newest_first();
    if (!entries || entries->size() != kHistoryMaxEntries) state.SkipWithError("the list is not 500 entries");
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_List500)->Unit(benchmark::kMillisecond)->UseRealTime();

// `rows` entries like fill's, in a store that keeps them all.
void fill_beyond_limit(const fs::path& root, std::uint64_t rows) {
  auto store = HistoryStore::open(root, rows);
  const std::vector<std::uint8_t> image{1, 2, 3, 4};
  const auto base = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                    std::chrono::hours(24 * 30);
  for (std::uint64_t id = 1; id <= rows; ++id) {
    NewHistoryEntry entry;
    entry.id = id;
    entry.filename = "lookup-" + std::to_string(id) + ".webp";
    entry.width = 640, entry.height = 360;
    entry.captured_at = base + std::chrono::seconds(id);
    entry.monitor_name = "X11 screenshot crop";
    entry.source_language = "en", entry.target_language = "ru";
    entry.capture_webp = image, entry.thumbnail_webp = image;
    entry.result = *HistoryResult::dictionary_hit("serendipity", "A happy accident.", std::nullopt);
    entry.source_context = SourceContext{"Firefox", "firefox", "Research notes"};
    entry.ocr_context = "Tesseract OCR (English): serendipity";
    (void)store->insert(entry);
  }
}

// The start-up's open of the history (the main thread's open_history_store_at) of a store
// holding `rows`, each timed beside the open of a store at its 500 (the floor). Opening prunes
// nothing, so every iteration opens the same store.
void BM_OpenAtStart(benchmark::State& state) {
  BenchRoot full;
  fill(full.path);
  BenchRoot big;
  fill_beyond_limit(big.path, std::uint64_t(state.range(0)));
  double big_seconds = 0;
  double floor_seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto opened = open_history_store_at(big.path, false);
    const auto between = std::chrono::steady_clock::now();
    auto floor = open_history_store_at(full.path, false);
    const auto ended = std::chrono::steady_clock::now();
    if (!opened.store || !floor.store) state.SkipWithError("the history did not open");
    benchmark::DoNotOptimize(opened);
    benchmark::DoNotOptimize(floor);
    const double seconds = std::chrono::duration<double>(between - started).count();
    big_seconds += seconds;
    floor_seconds += std::chrono::duration<double>(ended - between).count();
    state.SetIterationTime(seconds);
  }
  state.counters["rows"] = double(state.range(0));
  state.counters["vs_500_rows"] = floor_seconds > 0 ? big_seconds / floor_seconds : 0;
}
BENCHMARK(BM_OpenAtStart)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A store of 500 lookups as recordings leave them: each a dictionary hit with its card JSON.
void fill_recorded(const fs::path& root) {
  const std::vector<std::uint8_t> image{1, 2, 3, 4};
  const RgbaImage no_pixels;
  const HistoryLookupRecording run = run_of(no_pixels, 1);
  const std::optional<Json> cards = dictionary_json(run);
  qm::bench::fill_history(root, image, image, [&](NewHistoryEntry& entry) {
    entry.result = *HistoryResult::dictionary_hit("serendipity", "счастливая случайность", cards);
    entry.source_context = SourceContext{"Firefox", "firefox", "Research notes"};
    entry.ocr_context = "Tesseract OCR (English): serendipity";
  });
}

// The seconds one check pragma takes over a connection of its own to `db`.
double check_seconds(const fs::path& db, const char* pragma) {
  auto connection = qm::sqlite::Connection::open(db, qm::sqlite::OpenMode::ReadWrite);
  if (!connection) return 0;
  const auto started = std::chrono::steady_clock::now();
  auto check = connection->prepare(pragma);
  if (!check || !check->step()) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The start-up's open of a history at its 500 (open_history_store_at, main thread), which checks
// the whole file. Beside it, in the same iterations, the check alone and the quick check it
// replaced, each on a connection of its own: "check_share" is the full check's part of the open,
// "vs_quick_open" the open against the same open with the quick check instead.
void BM_OpenAtStart500(benchmark::State& state) {
  BenchRoot root;
  fill_recorded(root.path);
  const fs::path db = root.path / "store.db";
  double open_seconds = 0, integrity_seconds = 0, quick_seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto opened = open_history_store_at(root.path, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!opened.store || opened.entries.size() != kHistoryMaxEntries) state.SkipWithError("the history did not open");
    benchmark::DoNotOptimize(opened);
    opened = {};
    integrity_seconds += check_seconds(db, "PRAGMA integrity_check(1)");
    quick_seconds += check_seconds(db, "PRAGMA quick_check(1)");
    open_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = double(state.iterations());
  state.counters["integrity_check_ms"] = integrity_seconds / n * 1000;
  state.counters["quick_check_ms"] = quick_seconds / n * 1000;
  state.counters["check_share"] = open_seconds > 0 ? integrity_seconds / open_seconds : 0;
  const double with_quick = open_seconds - integrity_seconds + quick_seconds;
  state.counters["vs_quick_open"] = with_quick > 0 ? open_seconds / with_quick : 0;
}
BENCHMARK(BM_OpenAtStart500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The parts of a recording that do not touch the disk.
void BM_EncodeCaptureAndThumbnail(benchmark::State& state) {
  const RgbaImage crop = screenshot_crop();
  for (auto _ : state) {
    auto capture = encode_image_webp(crop.width, crop.height, crop.bytes);
    const RgbaImage small = resize_triangle(crop.width, crop.height, crop.bytes, fit_within({640, 360}, kThumbnailBox));
    auto thumbnail = encode_image_webp(small.width, small.height, small.bytes);
    benchmark::DoNotOptimize(capture);
    benchmark::DoNotOptimize(thumbnail);
  }
}
BENCHMARK(BM_EncodeCaptureAndThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
