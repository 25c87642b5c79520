// Card lookups and the carried-pack install.
//   bench_dictionary --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Targets: a card lookup in the core pack with three packs in the order, under 1 ms per pack
// warm; a 150,000-entry pack under 2 ms with the validation record (the first, validating
// lookup is reported separately); the carried-pack install under 50 ms; a 50,000-id card order
// normalised under 50 ms; the headword probe of a line under 3 ms and under its floor (below).
// With 1, 10 and 50 WordNet-size packs selected (BM_PackCount), the worker's cards for 50 packs
// within 1.3x those for one pack, measured side by side in the same iterations ("vs_one_pack").
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "dictionary/card_reader.h"
#include "dictionary/card_reader_probe.h"
#include "dictionary/headword_probe.h"
#include "dictionary/install.h"
#include "dictionary/runtime.h"
#include "pack_writer.h"
#include "qm/card_order.h"
#include "qm/dictionary_pack.h"
#include "qm/dictionary_pack_probe.h"

namespace fs = std::filesystem;
using namespace qm::dictionary;

namespace {

fs::path bench_dir(const std::string& name) {
  const auto dir = fs::temp_directory_path() / ("qm-dict-bench-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

qm::packwriter::PackContents renamed_core(const std::string& id) {
  auto contents = qm::packwriter::core_pack_contents();
  contents.id = id;
  contents.title = id;
  return contents;
}

qm::packwriter::PackContents large_spec(std::int64_t entries) {
  auto contents = qm::packwriter::synthetic_pack_contents("large-en-en", entries);
  contents.title = "Large";
  return contents;
}

const fs::path& core_three_packs_dir() {
  static const fs::path dir = [] {
    auto d = bench_dir("three");
    (void)qm::packwriter::write_pack(pack_path_for_id(d, "quimbral-core-en-en"), qm::packwriter::core_pack_contents());
    (void)qm::packwriter::write_pack(pack_path_for_id(d, "core-b"), renamed_core("core-b"));
    (void)qm::packwriter::write_pack(pack_path_for_id(d, "core-c"), renamed_core("core-c"));
    return d;
  }();
  return dir;
}

const fs::path& large_pack_dir() {
  static const fs::path dir = [] {
    auto d = bench_dir("large");
    (void)qm::packwriter::write_pack(pack_path_for_id(d, "large-en-en"), large_spec(150000));
    return d;
  }();
  return dir;
}

DictionaryRuntime open_runtime(const fs::path& dir) {
  return std::move(*DictionaryRuntime::open_dir(dir, DictionaryCatalogSource::from_url("https://example.invalid/index.json")));
}

void BM_CoreCardLookupThreePacks(benchmark::State& state) {
  const auto runtime = open_runtime(core_three_packs_dir());
  const auto job = runtime.lookup_cards_job("Booking", {"quimbral-core-en-en", "core-b", "core-c"});
  benchmark::DoNotOptimize(job.run());  // warm
  for (auto _ : state) benchmark::DoNotOptimize(job.run());
  state.counters["packs"] = 3;  // divide the time by three for the per-pack figure
}
BENCHMARK(BM_CoreCardLookupThreePacks)->Unit(benchmark::kMillisecond);

void BM_LargePackFirstValidatingLookup(benchmark::State& state) {
  const auto runtime = open_runtime(large_pack_dir());
  const auto job = runtime.lookup_cards_job("word74999", {"large-en-en"});
  for (auto _ : state) {
    clear_validation_cache();
    close_kept_packs();  // else the pack kept open from the last iteration answers
    benchmark::DoNotOptimize(job.run());
  }
}
BENCHMARK(BM_LargePackFirstValidatingLookup)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LargePackCachedLookup(benchmark::State& state) {
  const auto runtime = open_runtime(large_pack_dir());
  const auto job = runtime.lookup_cards_job("Word74999s", {"large-en-en"});
  benchmark::DoNotOptimize(job.run());  // validates once
  for (auto _ : state) benchmark::DoNotOptimize(job.run());
}
BENCHMARK(BM_LargePackCachedLookup)->Unit(benchmark::kMillisecond);

// Fifty copies of one WordNet-size pack (150,000 entries, two forms and two senses each), each
// under its own id. Written once and copied: a pack takes seconds to write.
const fs::path& wordnet_size_packs_dir() {
  static const fs::path dir = [] {
    auto d = bench_dir("count");
    const fs::path model = d / "model.tmp";
    (void)qm::packwriter::write_pack(model, large_spec(150000));
    for (int i = 0; i < 50; ++i) {
      const std::string id = "wordnet-" + std::to_string(i);
      const fs::path path = pack_path_for_id(d, id);
      fs::copy_file(model, path, fs::copy_options::overwrite_existing);
      (void)qm::packwriter::run_sql(path, "UPDATE meta SET id = '" + id + "', title = '" + id + "';");
    }
    fs::remove(model);
    return d;
  }();
  return dir;
}

std::vector<std::string> first_packs(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back("wordnet-" + std::to_string(i));
  return ids;
}

// The dictionary worker's time for one word in N packs, each iteration timed beside the same
// lookup in one pack (the floor), so a busy machine moves both alike. Warm: every pack has been
// validated and opened once before the timing starts, as after the start-up's warm-up.
void BM_PackCount(benchmark::State& state) {
  const auto runtime = open_runtime(wordnet_size_packs_dir());
  const auto job = runtime.lookup_cards_job("Word74999s", first_packs(int(state.range(0))));
  const auto floor = runtime.lookup_cards_job("Word74999s", first_packs(1));
  if (job.run().size() != std::size_t(state.range(0))) state.SkipWithError("missing cards");
  (void)floor.run();
  double job_seconds = 0;
  double floor_seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(job.run());
    const auto between = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floor.run());
    const auto ended = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(between - started).count();
    job_seconds += seconds;
    floor_seconds += std::chrono::duration<double>(ended - between).count();
    state.SetIterationTime(seconds);
  }
  state.counters["packs"] = double(state.range(0));
  state.counters["vs_one_pack"] = floor_seconds > 0 ? job_seconds / floor_seconds : 0;
}
BENCHMARK(BM_PackCount)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same cards read as the job read them before: one pack after another, each opened afresh
// (with its validation record) and closed after its card. The floor is the same one-pack job.
void BM_PackCountOneByOneFreshOpens(benchmark::State& state) {
  const auto runtime = open_runtime(wordnet_size_packs_dir());
  const auto job = runtime.lookup_cards_job("Word74999s", first_packs(int(state.range(0))));
  const auto floor = runtime.lookup_cards_job("Word74999s", first_packs(1));
  const auto one_by_one = [&job] {
    std::vector<qm::dictionary::DictionaryCard> cards;
    for (const auto& [record, path] : job.packs) cards.push_back(lookup_card_at_path(record, path, job.word));
    return cards;
  };
  (void)one_by_one();
  (void)floor.run();
  double job_seconds = 0;
  double floor_seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(one_by_one());
    const auto between = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floor.run());
    const auto ended = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(between - started).count();
    job_seconds += seconds;
    floor_seconds += std::chrono::duration<double>(ended - between).count();
    state.SetIterationTime(seconds);
  }
  state.counters["packs"] = double(state.range(0));
  state.counters["vs_one_pack"] = floor_seconds > 0 ? job_seconds / floor_seconds : 0;
}
BENCHMARK(BM_PackCountOneByOneFreshOpens)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InstallCarriedPack(benchmark::State& state) {
  const auto dir = bench_dir("install");
  const auto plan = install_plan_from_catalog_pack(bundled_catalog()[0]);
  const InstallProgressSink sink = [](const DictionaryInstallPlan&, DictionaryInstallPhase, std::uint64_t) {};
  for (auto _ : state) {
    clear_validation_cache();
    if (!install_catalog_pack_from_plan(dir, plan, sink)) state.SkipWithError("install failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_InstallCarriedPack)->Unit(benchmark::kMillisecond);

// A card order as long as a hostile settings file can make it: 50,000 ids, half of them repeats.
// Linear in the list; the list of kept ids is never searched.
void BM_NormaliseLongCardOrder(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int i = 0; i < 50000; ++i) ids.push_back("pack-" + std::to_string(i % 25000));
  for (auto _ : state) benchmark::DoNotOptimize(normalized_dictionary_card_order(ids));
}
BENCHMARK(BM_NormaliseLongCardOrder)->Unit(benchmark::kMillisecond);

// The headword probe of a lookup in a language written without spaces: every candidate term
// under the pointer of a 40-character line (136 of them, up to 16 characters each) asked of four
// packs, one of them of 150,000 entries. Its floor, in the same run: the card lookup job of one
// word over the same four packs, which the dictionary stage runs anyway. Target: the probe under
// 3 ms and under the floor.
const fs::path& japanese_packs_dir() {
  static const fs::path dir = [] {
    auto d = bench_dir("ja");
    auto sample = qm::packwriter::japanese_sample_pack_contents();
    (void)qm::packwriter::write_pack(pack_path_for_id(d, sample.id), sample);
    for (const char* id : {"ja-b", "ja-c"}) {
      sample.id = id;
      (void)qm::packwriter::write_pack(pack_path_for_id(d, id), sample);
    }
    qm::packwriter::PackContents large;
    large.id = "ja-large";
    large.title = "Large";
    large.source_language = "ja";
    large.target_language = "en";
    std::mt19937 random(7);
    std::uniform_int_distribution<char32_t> ideograph(U'\u4E00', U'\u9FFF');
    for (std::int64_t i = 1; i <= 150000; ++i) {
      std::string word;
      for (int n = 0; n < 2 + int(i % 3); ++n) {
        const char32_t c = ideograph(random);
        word += char(0xE0 | (c >> 12)), word += char(0x80 | ((c >> 6) & 0x3F)), word += char(0x80 | (c & 0x3F));
      }
      large.entries.push_back({i, word, {{word, 0}}, {{1, "A sense.", std::nullopt}}});
    }
    (void)qm::packwriter::write_pack(pack_path_for_id(d, large.id), large);
    return d;
  }();
  return dir;
}

const std::vector<std::string> kJapanesePacks = {"quimbral-sample-ja-en", "ja-b", "ja-c", "ja-large"};

// The 136 candidates around character 20 of a line of 40 ideographs.
std::vector<std::string> line_candidates() {
  std::vector<std::string> chars;
  for (char32_t c = U'\u5000'; chars.size() < 40; c += 11)
    chars.push_back({char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))});
  chars[19] = "図", chars[20] = "書", chars[21] = "館";
  std::vector<std::string> out;
  for (std::size_t s = 5; s <= 20; ++s)
    for (std::size_t e = 21; e <= s + 16; ++e) {
      std::string t;
      for (std::size_t i = s; i < e; ++i) t += chars[i];
      out.push_back(t);
    }
  return out;
}

void BM_FloorCardLookupFourJapanesePacks(benchmark::State& state) {
  const auto runtime = open_runtime(japanese_packs_dir());
  const auto job = runtime.lookup_cards_job("図書館", kJapanesePacks);
  benchmark::DoNotOptimize(job.run());  // validates once
  for (auto _ : state) benchmark::DoNotOptimize(job.run());
}
BENCHMARK(BM_FloorCardLookupFourJapanesePacks)->Unit(benchmark::kMillisecond);

void BM_HeadwordProbeFourJapanesePacks(benchmark::State& state) {
  const auto runtime = open_runtime(japanese_packs_dir());
  const auto probe = headword_probe(runtime, kJapanesePacks);
  const auto candidates = line_candidates();
  if (probe.known_terms(candidates).size() != 2) state.SkipWithError("the probe missed 図書館 or 図書");
  for (auto _ : state) benchmark::DoNotOptimize(probe.known_terms(candidates));
  state.counters["candidates"] = double(candidates.size());
}
BENCHMARK(BM_HeadwordProbeFourJapanesePacks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
