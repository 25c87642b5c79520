// A theme switch of the main window over the real stores (500 history entries), every page built
// (each selected once, Debug unlocked and opened), offscreen:
//   bench_theme --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// - switch: apply_settings_theme between Quimbral Light and Quimbral Dark, the events it posts
//   delivered and the shown page painted, in main-thread CPU time (goal ≤ 50 ms);
// - floor: QApplication::setPalette between the same two palettes on as many plain QWidgets in
//   one window, delivered and painted the same way (`vs_floor`), measured first in the same run
//   while no other widget exists.
#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <chrono>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "bench_app.h"
#include "program_of_500_entries.h"
#include "ui/main_window/main_window.h"
#include "ui/theme_catalog.h"

using namespace qm;
using Clock = std::chrono::steady_clock;

namespace {

// The program over 500 history entries, shown at 1000 × 700 in the theme the benchmark sets,
// every page built (as a user who has visited each of them) and the Settings page shown.
struct Program : bench::ProgramOf500Entries {
  explicit Program(ui::UiContext& context) : bench::ProgramOf500Entries(context, options()) {
    show();
    for (const auto tab : {ui::MainTab::Lookup, ui::MainTab::History, ui::MainTab::Dictionary, ui::MainTab::Settings,
                           ui::MainTab::Home}) {
      window->select_tab(tab);
      settle();
    }
    for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) window->record_version_click();
    window->open_debug_panel();
    settle();
    window->select_tab(ui::MainTab::Settings);  // where a user switches the theme
    settle();
  }
  static qm::testing::ProgramOptions options() {
    qm::testing::ProgramOptions options;
    options.saved_theme = qm::testing::SavedTheme::Ignored;
    options.ready = true;
    return options;
  }
};

const ui::ThemeSettings kLight{ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"};
const ui::ThemeSettings kDark{ui::ThemeAppearance::Dark, "Quimbral Light", "Quimbral Dark"};

// The switch is done when its events are delivered and the window has painted once.
void deliver_and_paint(QWidget* window) {
  QApplication::processEvents();
  (void)window->grab();
}

void BM_ThemeSwitchOfTheWholeWindow(benchmark::State& state) {
  (void)bench::app();
  ui::UiContext context;
  (void)ui::apply_settings_theme(kLight, nullptr, context);
  const QPalette light = context.theme.palette();
  (void)ui::apply_settings_theme(kDark, nullptr, context);
  const QPalette dark = context.theme.palette();
  (void)ui::apply_settings_theme(kLight, nullptr, context);

  std::size_t widgets = 0;
  {
    Program program(context);
    widgets = static_cast<std::size_t>(program.window->window()->findChildren<QWidget*>().size());
  }
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The floor first, while its plain widgets are the only ones.
  double floor_ms = 0;
  const int floor_rounds = 10;
  {
    QWidget plain;
    for (std::size_t i = 0; i < widgets; ++i) {
      auto* child = new QWidget(&plain);
      child->setGeometry(static_cast<int>(i % 50) * 20, static_cast<int>(i / 50) * 7, 18, 6);
    }
    plain.resize(1000, 700);
    plain.show();
    deliver_and_paint(&plain);
    for (int i = 0; i < floor_rounds; ++i) {
      const double begin = bench::cpu_ms();
      QApplication::setPalette(i % 2 == 0 ? dark : light);
      deliver_and_paint(&plain);
      floor_ms += bench::cpu_ms() - begin;
    }
  }
  (void)ui::apply_settings_theme(kLight, nullptr, context);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  Program program(context);
  double switch_ms = 0, worst_ms = 0;
  std::vector<double> samples;
  bool dark_next = true;
  for (auto _ : state) {
    const double begin = bench::cpu_ms();
    (void)ui::apply_settings_theme(dark_next ? kDark : kLight, nullptr, context);
    deliver_and_paint(program.window->window());
    const double took = bench::cpu_ms() - begin;
    switch_ms += took;
    worst_ms = std::max(worst_ms, took);
    samples.push_back(took);
    dark_next = !dark_next;
  }
  const auto n = static_cast<double>(state.iterations());
  const double floor = floor_ms / floor_rounds;
  state.counters["switch_ms"] = switch_ms / n;
  state.counters["worst_ms"] = worst_ms;  // the first switch to each theme draws its icons anew
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples.empty() ? 0 : samples[samples.size() / 2];
  state.counters["floor_ms"] = floor;
  state.counters["vs_floor"] = (switch_ms / n) / floor;
  state.counters["widgets"] = static_cast<double>(widgets);
}
BENCHMARK(BM_ThemeSwitchOfTheWholeWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
