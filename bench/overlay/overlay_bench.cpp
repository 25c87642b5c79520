// The lookup overlay's two costs the user feels: from a run being handed to the overlay host to
// the window being shown (goal: median under 15 ms), and one re-render for a streamed AI update
// (goal: under 2 ms). Google Benchmark; run by hand, offscreen by default
// (QT_QPA_PLATFORM=offscreen) or on a display (QT_QPA_PLATFORM=xcb DISPLAY=:N, e.g. an Xvfb).
// Each run reports its median against the goal (`median_vs_goal`, 1.0 = the goal).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "core/qt_executor.h"
#include "lookup/lookup_run_entity.h"
#include "ui/lookup_overlay/lookup_overlay.h"
#include "ui/theme_catalog.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qm;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench-overlay";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

ui::UiContext& context() {
  static ui::UiContext* ui = [] {
    auto* c = new ui::UiContext;
    c->root_font_px = 14;
    (void)ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, *c);
    return c;
  }();
  return *ui;
}

lookup::LookupRun found_run() {
  auto snapshot = lookup::LookupTriggerSnapshot::mocked_no_word(1, 700, 300);
  snapshot.word_candidate = lookup::LookupWordCandidate(lookup::LookupWordFound{"serendipity", "bench", {}});
  auto run = lookup::LookupRun::make(lookup::LookupTriggerKind::Hotkey, std::move(snapshot), lookup::LookupRunState::Loading);
  run.overlay_frame = {460, 308, 480, 320};
  (void)run.apply_dictionary_cards(dictionary::mock_dictionary_cards("serendipity"));
  return run;
}

void report(benchmark::State& state, std::vector<double>& ms, double goal) {
  std::sort(ms.begin(), ms.end());
  const double median = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["median_ms"] = median;
  state.counters["median_vs_goal"] = median / goal;
}

void BM_OverlayShown(benchmark::State& state) {
  app();
  core::QtMainExecutor main;
  ui::QtLookupOverlayHost host(context(), nullptr, {});
  std::vector<double> ms;
  for (auto _ : state) {
    auto run = std::make_shared<lookup::LookupRunEntity>(main, found_run());
    const auto start = Clock::now();
    auto open = host.open_lookup_overlay_window({}, run);
    QWidget* window = host.open_views().back()->shell().window();
    while (!(window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed())) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ms.push_back(took);
    state.SetIterationTime(took / 1000.0);
    open.window->close();
    QCoreApplication::processEvents();
  }
  report(state, ms, 15.0);
}
BENCHMARK(BM_OverlayShown)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_ReRenderPerStreamedUpdate(benchmark::State& state) {
  app();
  core::QtMainExecutor main;
  ui::QtLookupOverlayHost host(context(), nullptr, {});
  auto run = std::make_shared<lookup::LookupRunEntity>(main, found_run());
  (void)run->edit().start_external_ai_stream();
  auto open = host.open_lookup_overlay_window({}, run);
  QCoreApplication::processEvents();
  auto& shell = host.open_views().back()->shell();
  std::vector<double> ms;
  std::string explanation;
  for (auto _ : state) {
    explanation += "more words ";
    (void)run->edit().apply_ai_progress({.entry = "serendipity", .translation = "счастливая случайность",
                                         .explanation = explanation});
    const auto start = Clock::now();
    shell.render_now();
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ms.push_back(took);
    state.SetIterationTime(took / 1000.0);
  }
  report(state, ms, 2.0);
}
BENCHMARK(BM_ReRenderPerStreamedUpdate)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
