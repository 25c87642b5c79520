// A first start's dictionary preparation on a fresh folder, split at the install's own progress
// points: the catalog fetch, each install phase of the carried pack (writing the carried bytes,
// their size and SHA-256, the decompression, the decoded pack's SHA-256 and pack check, the
// rename with its sidecar) and the runtime's reopening. Median and largest of the rounds, in
// milliseconds. No target: it says where a first start's time goes.
//   bench_first_start_phases [ROUNDS] [CATALOG_URL]
// The default address is the built-in catalog's; where it cannot be reached, its fetch is the
// look-up that fails. The first fetch of a process pays for loading the HTTP client's libraries
// too, so the catalog row's largest figure (the first round's, as a rule) is the nearer to a first start.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dictionary/catalog.h"
#include "dictionary/install.h"
#include "dictionary/starter.h"
#include "qm/dictionary_pack.h"

using namespace qm::dictionary;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int rounds = 5;
  std::string url(kBuiltInCatalogUrl);
  for (int i = 1; i < argc; ++i) {
    if (std::isdigit(static_cast<unsigned char>(argv[i][0]))) rounds = std::max(1, std::atoi(argv[i]));
    else url = argv[i];
  }
  // Between the progress points, in the pipeline's order; the last row is after the last point.
  const char* labels[] = {"catalog (open, folder, fetch)", "write the carried bytes", "(report)",
                          "compressed size + SHA-256",     "decompress",              "decoded SHA-256 + pack check",
                          "rename + sidecar",              "reopen the runtime"};
  constexpr std::size_t kRows = std::size(labels);
  std::vector<std::vector<double>> times(kRows);
  std::vector<double> totals;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (int round = 0; round < rounds; ++round) {
    const auto dir = fs::temp_directory_path() / ("qm-first-start-" + std::to_string(::getpid()) + "-" + std::to_string(round));
    fs::remove_all(dir);
    keep_validation_record_in(dir / "dictionary-validation.txt");
    const auto packs = dir / "dictionary-packs";
    const auto source = DictionaryCatalogSource::from_url(url);
    const auto started = Clock::now();
    std::vector<Clock::time_point> points;
    const StartupProgressSink sink = [&points](const DictionaryStartupProgress&) { points.push_back(Clock::now()); };
    auto prepared = prepare_runtime_with_starter_dictionaries(packs, source, {"en"}, sink);
    const auto ended = Clock::now();
    fs::remove_all(dir);
    if (!prepared || points.size() + 1 != kRows) {
      std::fprintf(stderr, "round %d: %s\n", round, prepared ? "unexpected progress" : prepared.error().message().c_str());
      return 1;
    }
    points.push_back(ended);
    auto previous = started;
    for (std::size_t row = 0; row < kRows; ++row) {
      times[row].push_back(ms(points[row] - previous));
      previous = points[row];
    }
    totals.push_back(ms(ended - started));
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("first-start preparation, %d rounds, catalog %s: median (largest) ms\n", rounds, url.c_str());
  for (std::size_t row = 0; row < kRows; ++row) {
    if (std::strcmp(labels[row], "(report)") == 0) continue;
    std::printf("  %-32s %7.2f  (%7.2f)\n", labels[row], median(times[row]), *std::max_element(times[row].begin(), times[row].end()));
  }
  std::printf("  %-32s %7.2f  (%7.2f)\n", "total", median(totals), *std::max_element(totals.begin(), totals.end()));
}
