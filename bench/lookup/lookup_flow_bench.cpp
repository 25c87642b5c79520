// The flow's own work from a capture result arriving on the main thread to the cards being
// applied (and the chain's end right after, AI Context off), with the carried core pack selected.
// The dictionary job's own run time is measured on its worker and left out.
//   bench_lookup_flow --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Target: under 1 ms of flow overhead per lookup, on the manual executor and on the Qt one
// (the Qt figure includes the hops between the event loop and the worker threads).
// BM_FlowPerStreamedToken: the flow's main-thread work per streamed AI token, from the worker's
// channel to the run's field set (the overlay's part is bench_overlay's), against the floor
// measured in the same run: the same fields set on a plain run value (`vs_floor`).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "core/executor.h"
#include "core/qt_executor.h"
#include "dictionary/catalog.h"
#include "dictionary/starter.h"
#include "lookup/lookup_ai_request.h"
#include "lookup/lookup_flow.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/fake_source_context_reader.h"
#include "platform/fake/scripted_clipboard.h"
#include "platform/fake/scripted_permissions.h"
#include "platform/fake/scripted_pointer.h"
#include "platform/fake/scripted_text_recognizer.h"

namespace fs = std::filesystem;
using namespace qm;
using Clock = std::chrono::steady_clock;

namespace {

// Passes jobs on and notes how long the last one ran.
class TimedExecutor final : public core::Executor {
 public:
  explicit TimedExecutor(core::Executor& inner) : inner_(inner) {}
  void post(core::Job job) override {
    inner_.post([this, job = std::move(job)] {
      const auto start = Clock::now();
      job();
      last_run_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    });
  }
  void post_after(std::chrono::milliseconds delay, core::Job job) override { inner_.post_after(delay, std::move(job)); }
  Clock::time_point now() const override { return inner_.now(); }

  std::atomic<std::int64_t> last_run_ns{0};

 private:
  core::Executor& inner_;
};

class StampingHistory final : public history::LookupRecorder {
 public:
  void record_lookup(history::HistoryLookupRecording) override {
    stamp_ns = Clock::now().time_since_epoch().count();
    ++recorded;
    if (loop) loop->quit();
  }
  std::int64_t stamp_ns = 0;
  int recorded = 0;
  QEventLoop* loop = nullptr;
};

// Signed out, with AI Context off: the chain ends at the cards and no AI call is made.
class SignedOut final : public account::LookupSession {
 public:
  const std::optional<std::string>& session_token() const override { return token_; }
  void sign_in() override {}

 private:
  std::optional<std::string> token_;
};

class NoAiService final : public server::AiLookupService {
 public:
  Result<server::AiLookupOutcome, server::ServerClientError> define_ai_lookup(
      std::string, server::AiLookupRequest, server::AiLookupCancelFlag, server::AiLookupProgressCallback) override {
    return Err{server::ServerClientError::transport("no AI in this benchmark")};
  }
};

constexpr int kStreamedTokens = 400;

// The explanation as the service streams it: one more word per change.
std::vector<std::string> streamed_explanations() {
  std::vector<std::string> texts;
  std::string explanation = "Serendipity is a happy accident.";
  for (int i = 0; i < kStreamedTokens; ++i) texts.push_back(explanation += " more");
  return texts;
}

// Streams kStreamedTokens explanation changes, then answers with the looked-up word itself, so
// that no refined lookup follows.
class StreamingAiService final : public server::AiLookupService {
 public:
  Result<server::AiLookupOutcome, server::ServerClientError> define_ai_lookup(
      std::string, server::AiLookupRequest, server::AiLookupCancelFlag, server::AiLookupProgressCallback progress) override {
    std::int32_t sequence = 0;
    for (const std::string& text : streamed_explanations())
      progress(server::AiLookupProgress{server::AiLookupExplanation{text}, ++sequence});
    server::AiLookupOutcome outcome;
    outcome.definition = {"accounts", "счета", {}, streamed_explanations().back()};
    return outcome;
  }
};

class SignedIn final : public account::LookupSession {
 public:
  const std::optional<std::string>& session_token() const override { return token_; }
  void sign_in() override {}

 private:
  std::optional<std::string> token_ = "token";
};

class InstantOverlayWindow final : public lookup::LookupOverlayWindow {
 public:
  InstantOverlayWindow(lookup::LookupOverlayWindowId id, core::Sender<lookup::LookupOverlayClosed> closed)
      : id_(id), closed_(std::move(closed)) {}
  lookup::LookupOverlayWindowId id() const override { return id_; }
  void close() override { closed_.reset(); }

 private:
  lookup::LookupOverlayWindowId id_;
  std::optional<core::Sender<lookup::LookupOverlayClosed>> closed_;
};

class InstantOverlayHost final : public lookup::LookupOverlayHost {
 public:
  lookup::OpenLookupOverlay open_lookup_overlay_window(lookup::LookupOverlayCommands&,
                                                       std::shared_ptr<lookup::LookupRunEntity>) override {
    auto [sender, receiver] = core::make_channel<lookup::LookupOverlayClosed>();
    return {std::make_shared<InstantOverlayWindow>(++id_, std::move(sender)), std::move(receiver)};
  }

 private:
  lookup::LookupOverlayWindowId id_ = 0;
};

// The scripted recognizer, noting when each recognition returned: the start of the measured span
// (so the word choice and the snapshot's build count as the flow's, conservatively).
class StampingRecognizer final : public platform::TextRecognizer {
 public:
  platform::ScriptedTextRecognizer script;
  std::atomic<std::int64_t> returned_ns{0};
  Result<platform::RecognizedText, platform::RecognitionError> recognize(
      const platform::RgbaView& image, const platform::RecognitionRequest& request) override {
    auto result = script.recognize(image, request);
    returned_ns = Clock::now().time_since_epoch().count();
    return result;
  }
  platform::RecognizerLabels labels() const override { return script.labels(); }
};

platform::RecognizedText one_word(const char* word) {
  return {{platform::RecognizedLine{word, 0.9f, {{word, 140, 80, 60, 20, 0.9f}}}}};
}

struct Bench {
  fs::path dir;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<dictionary::DictionaryStore> dictionary;
  std::shared_ptr<startup::Startup> startup;
  std::shared_ptr<lookup::LookupFlow> flow;
  platform::LookupServices services;
  StampingRecognizer* recognizer = nullptr;
  StampingHistory history;
  std::shared_ptr<server::AiLookupService> ai;
  SignedOut signed_out;
  SignedIn signed_in;
  InstantOverlayHost overlay;
  platform::ScriptedClipboard clipboard;
  platform::ScriptedPointerPosition pointer;
  TimedExecutor capture;
  TimedExecutor background;

  // `streams_ai`: AI Context on, signed in, and a service that streams; else the chain ends at the cards.
  Bench(core::Executor& main, core::Executor& capture_inner, core::Executor& background_inner, const char* name,
        bool streams_ai = false)
      : capture(capture_inner), background(background_inner) {
    if (streams_ai)
      ai = std::make_shared<StreamingAiService>();
    else
      ai = std::make_shared<NoAiService>();
    dir = fs::temp_directory_path() / ("qm-flow-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const auto packs = dir / "dictionary-packs";
    fs::create_directories(packs);
    (void)dictionary::install_starters_from_catalog(packs, dictionary::bundled_catalog(), {"en"}, nullptr);
    settings = std::make_shared<settings::SettingsStore>(main, dir / "settings.json");
    dictionary = std::make_shared<dictionary::DictionaryStore>(
        main, packs, settings, dictionary::DictionaryCatalogSource::local_index(packs / "index.json"));
    auto opened = dictionary::DictionaryRuntime::open_dir(
        packs, dictionary::DictionaryCatalogSource::from_url(std::string(dictionary::kBuiltInCatalogUrl)));
    dictionary->replace_runtime(std::make_shared<dictionary::DictionaryRuntime>(std::move(*opened)));
    (void)settings->apply([streams_ai](settings::SettingsState& s) {
      (void)s.set_ai_context_enabled(streams_ai);
      return s.set_dictionary_card_order({"quimbral-core-en-en"}, "Selected the core pack.");
    });
    startup = std::make_shared<startup::Startup>(main, settings, dictionary, std::nullopt, true, std::nullopt,
                                                 std::make_shared<platform::ScriptedPermissionProvider>());
    startup->set_stage(startup::StartupStage::ready(), "bench_ready", "Ready for lookup.");
    auto displays = std::make_unique<platform::FakeDisplaySource>();
    displays->displays = std::vector{platform::make_display(1, 0, 0, 1440, 900)};
    displays->pointer = platform::PointF{700, 400};
    auto scripted = std::make_unique<StampingRecognizer>();
    recognizer = scripted.get();
    services.displays = std::move(displays);
    services.grabber = std::make_unique<platform::FakeScreenGrabber>();
    services.source_context = std::make_unique<platform::FakeSourceContextReader>();
    services.recognizer = std::move(scripted);
    flow = std::make_shared<lookup::LookupFlow>(lookup::LookupFlowDeps{.main = main,
                                                                      .background = background,
                                                                      .capture_worker = capture,
                                                                      .settings = *settings,
                                                                      .dictionary = *dictionary,
                                                                      .startup = *startup,
                                                                      .capture = services,
                                                                      .ai = *ai,
                                                                      .session = streams_ai
                                                                                     ? static_cast<account::LookupSession&>(signed_in)
                                                                                     : signed_out,
                                                                      .history = history,
                                                                      .overlay = overlay,
                                                                      .clipboard = clipboard,
                                                                      .pointer = pointer});
  }
  ~Bench() {
    flow.reset();
    fs::remove_all(dir);
  }
  // Main-thread time from the capture's result to the chain's end, less the dictionary job.
  [[nodiscard]] double overhead_seconds() const {
    const std::int64_t span = history.stamp_ns - recognizer->returned_ns.load();
    return static_cast<double>(span - background.last_run_ns.load()) / 1e9;
  }
};

void BM_FlowOverheadManualExecutor(benchmark::State& state) {
  core::ManualExecutor main, capture, background;
  Bench bench(main, capture, background, "manual");
  auto settle = [&] {
    while (capture.run_all() + background.run_all() + main.run_all() > 0) {
    }
  };
  settle();
  for (auto _ : state) {
    bench.recognizer->script.answers.push_back(one_word("accounts"));
    bench.flow->trigger_hotkey_lookup(700, 400);
    main.run_all();  // the closed signal of the previous overlay
    capture.run_all();
    main.run_all();  // the snapshot: run, overlay, dictionary job spawned
    background.run_all();
    main.run_all();  // the cards, the AI stage, the hand-off
    state.SetIterationTime(bench.overhead_seconds());
  }
  if (bench.history.recorded != static_cast<int>(state.iterations())) state.SkipWithError("a lookup did not finish");
}
BENCHMARK(BM_FlowOverheadManualExecutor)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FlowOverheadQtExecutor(benchmark::State& state) {
  core::QtMainExecutor main;
  core::ThreadPoolExecutor capture(1), background;
  {
    Bench bench(main, capture, background, "qt");
    QEventLoop loop;
    bench.history.loop = &loop;
    QCoreApplication::processEvents();
    for (auto _ : state) {
      bench.recognizer->script.answers.push_back(one_word("accounts"));
      const int before = bench.history.recorded;
      bench.flow->trigger_hotkey_lookup(700, 400);
      if (bench.history.recorded == before) loop.exec();
      state.SetIterationTime(bench.overhead_seconds());
    }
    if (bench.history.recorded != static_cast<int>(state.iterations())) state.SkipWithError("a lookup did not finish");
  }
  capture.shutdown(std::chrono::milliseconds(500));
  background.shutdown(std::chrono::milliseconds(500));
}
BENCHMARK(BM_FlowOverheadQtExecutor)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FlowPerStreamedToken(benchmark::State& state) {
  core::ManualExecutor main, capture, background;
  Bench bench(main, capture, background, "token", /*streams_ai=*/true);
  auto settle = [&] {
    while (capture.run_all() + background.run_all() + main.run_all() > 0) {
    }
  };
  settle();
  // The floor's fields, cut as the worker cuts them, outside the figure.
  std::vector<std::vector<lookup::LookupAiFieldUpdate>> floor_fields;
  {
    lookup::LookupAiAnswerStream stream;
    std::int32_t sequence = 0;
    for (const std::string& text : streamed_explanations())
      floor_fields.push_back(
          lookup::stream_ai_progress(stream, server::AiLookupProgress{server::AiLookupExplanation{text}, ++sequence}));
  }
  std::vector<double> token_ns, floor_ns;
  for (auto _ : state) {
    bench.recognizer->script.answers.push_back(one_word("accounts"));
    bench.flow->trigger_hotkey_lookup(700, 400);
    main.run_all();  // the closed signal of the previous overlay
    capture.run_all();
    main.run_all();  // the snapshot: run, overlay, dictionary job spawned
    background.run_all();
    main.run_all();  // the cards, the AI stage: the worker is queued
    background.run_all();  // the worker streams every token into the channel
    auto start = Clock::now();
    main.run_all();  // every token, the final answer and the hand-off
    const double flow = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    token_ns.push_back(flow / kStreamedTokens);
    state.SetIterationTime(flow / kStreamedTokens / 1e9);

    lookup::LookupRun plain = bench.flow->active_run()->run();
    plain.restart_from_snapshot();
    (void)plain.apply_dictionary_cards({});
    (void)plain.start_external_ai_stream();
    auto fields = floor_fields;
    start = Clock::now();
    for (auto& token : fields)
      for (auto& field : token) benchmark::DoNotOptimize(plain.apply_ai_field(std::move(field)));
    floor_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kStreamedTokens);
  }
  if (bench.history.recorded != static_cast<int>(state.iterations())) state.SkipWithError("a lookup did not finish");
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["token_ns"] = median(token_ns);
  state.counters["floor_ns"] = median(floor_ns);
  state.counters["vs_floor"] = median(floor_ns) > 0 ? median(token_ns) / median(floor_ns) : 0;
}
BENCHMARK(BM_FlowPerStreamedToken)->Iterations(60)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
