// Exporting a full history of 500 entries, each with its 640 x 360 lossless WebP screenshot, to
// each format (read from the store, render, write through a temporary and rename). Targets:
// JSON and CSV under 50 ms, Anki under 1.5 s.
// Run: build/bench/history_export/bench_history_export --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "bench_temp_root.h"
#include "full_history.h"
#include "history/history_export.h"
#include "history/history_recording.h"
#include "qm/history_image.h"
#include "qm/history_store.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::history;


// Text-like pixels: dark strokes on a light page with a little sensor-like noise, so the capture
// is as large as a real one (tens of kilobytes) rather than a few hundred bytes.
std::vector<std::uint8_t> screenshot_webp() {
  RgbaImage image{640, 360, std::vector<std::uint8_t>(640 * 4 * 360)};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* p = image.bytes.data() + (std::size_t(y) * image.width + x) * 4;
      const bool ink = ((x / 3 + y / 2) % 11 == 0) && (y % 24 < 16);
      const std::uint32_t noise = ((x * 2654435761u) ^ (y * 40503u)) >> 29;
      const std::uint8_t v = ink ? std::uint8_t(30 + noise) : std::uint8_t(235 + (x % 7) + noise);
      p[0] = v, p[1] = v, p[2] = std::uint8_t(v + (ink ? 10 : 0)), p[3] = 255;
    }
  }
  return encode_image_webp(image.width, image.height, image.bytes);
}

struct FullHistory {
  qm::bench::BenchRoot root{"qm-history-export-bench"};
  std::size_t capture_bytes = 0;
  explicit FullHistory(std::vector<std::uint8_t> capture) : capture_bytes(capture.size()) {
    qm::bench::fill_history(root.path / "history", capture, {1, 2, 3, 4}, [](NewHistoryEntry& entry) {
      entry.result = entry.id % 2 == 0
                         ? *HistoryResult::ai_answer("serendipity", "счастливая случайность", {"удача", "везение"},
                                                     "Said of a \"lucky\" find, in context.", std::nullopt)
                         : *HistoryResult::dictionary_hit("ubiquitous", "Present, appearing, or found everywhere.",
                                                          std::nullopt);
      entry.source_context = SourceContext{"Firefox", "firefox", "Research notes, part " + std::to_string(entry.id)};
      entry.ocr_context = "Tesseract OCR (English): the word serendipity, in a sentence about luck";
    });
  }
};

// 32 KB that do not compress at all: the worst case for the package's Deflate, and about the size
// of a real lossless screenshot of a page of text.
std::vector<std::uint8_t> incompressible_capture() {
  std::vector<std::uint8_t> bytes(32 * 1024);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (auto& b : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    b = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

void export_bench(benchmark::State& state, HistoryExportFormat format,
                  std::vector<std::uint8_t> capture = screenshot_webp()) {
  FullHistory history(std::move(capture));
  auto store = HistoryStore::open(history.root.path / "history", kHistoryMaxEntries);
  const fs::path destination = history.root.path / history_export_suggested_name(format);
  for (auto _ : state) {
    std::vector<HistoryExportWarning> warnings;
    auto result = export_history(*store, format, destination, warnings);
    if (!result || result->entry_count != kHistoryMaxEntries) state.SkipWithError("the export did not write 500");
    benchmark::DoNotOptimize(result);
  }
  state.counters["file_MB"] = double(fs::file_size(destination)) / 1e6;
  state.counters["capture_KB"] = double(history.capture_bytes) / 1e3;
}

void BM_ExportJson500(benchmark::State& state) { export_bench(state, HistoryExportFormat::Json); }
void BM_ExportCsv500(benchmark::State& state) { export_bench(state, HistoryExportFormat::Csv); }
void BM_ExportAnki500(benchmark::State& state) { export_bench(state, HistoryExportFormat::Anki); }
BENCHMARK(BM_ExportJson500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportCsv500)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ExportAnki500Incompressible32K(benchmark::State& state) {
  export_bench(state, HistoryExportFormat::Anki, incompressible_capture());
}
BENCHMARK(BM_ExportAnki500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportAnki500Incompressible32K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
