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
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "offscreen_app.h"
#include "boot/stores.h"
#include "boot/window_bridge.h"
#include "core/executor.h"
#include "history_page_fixture.h"
#include "lookup_desktop.h"
#include "platform/clipboard.h"
#include "platform/permissions.h"
#include "platform/save_dialog.h"
#include "platform/url_opener.h"
#include "temp_dir.h"
#include "ui/main_window/main_window.h"
#include "ui/theme_catalog.h"

using namespace qm;
using Clock = std::chrono::steady_clock;

namespace {

// The main thread's CPU time: on a machine shared with other builds it moves with the work
// done here, not with the load.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Program {
  qm::testing::TempDir temp;
  core::ManualExecutor main;
  core::ManualExecutor pool;
  ui::UiContext& ui;
  std::unique_ptr<history::testing::StoredHistory> stored =
      history::testing::many_entry_history(500, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                                    std::chrono::system_clock::now()));
  platform::ScriptedClipboard clipboard;
  platform::ScriptedSaveDialog save_dialog;
  platform::RecordingUrlOpener url_opener;
  qm::testing::ScriptedLookupDesktop lookup_desktop;  // outlives the stores
  std::optional<boot::Stores> stores;
  std::unique_ptr<boot::WindowBridge> bridge;
  std::unique_ptr<ui::MainWindow> window;

  explicit Program(ui::UiContext& context) : ui(context) {
    const std::filesystem::path dir = temp.path();
    const auto boot = boot::BootEnv::from_env([&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "QUIMBRAL_VEXA_SETTINGS_PATH") return (dir / "settings.json").string();
      return std::nullopt;
    });
    stores = boot::Stores::build(boot, main, pool, std::make_shared<platform::ScriptedPermissionProvider>(),
                                 std::make_shared<platform::RecordingUrlOpener>(), lookup_desktop.desktop(),
                                 [](const settings::AppSettings&) -> std::optional<std::string> { return std::nullopt; });
    stores->history = std::make_shared<history::HistoryService>(main, pool, std::move(stored->state));
    bridge = std::make_unique<boot::WindowBridge>(
        *stores,
        boot::WindowDesktop{
            .clipboard = clipboard, .save_dialog = save_dialog, .url_opener = url_opener, .start_at_login = nullptr},
        debug::DebugEventFeed{}, Clock::now());
    ui::MainWindowSources sources = bridge->sources();
    sources.startup = [] {
      startup::StartupSnapshot ready;
      ready.stage = startup::StartupStageKind::Ready;
      return ready;
    };
    window = std::make_unique<ui::MainWindow>(std::move(sources), bridge->actions(), ui);
    window->window()->resize(1000, 700);
    window->window()->show();
    settle();
    // Every page built, as a user who has visited each of them.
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
  ~Program() {
    window.reset();
    bridge.reset();
    stores.reset();
  }
  void settle() {
    do {
      main.run_all();
      QCoreApplication::sendPostedEvents();
    } while (main.pending() > 0);
    QApplication::processEvents();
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
  (void)bench::offscreen_app();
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
      const double begin = cpu_ms();
      QApplication::setPalette(i % 2 == 0 ? dark : light);
      deliver_and_paint(&plain);
      floor_ms += cpu_ms() - begin;
    }
  }
  (void)ui::apply_settings_theme(kLight, nullptr, context);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  Program program(context);
  double switch_ms = 0, worst_ms = 0;
  std::vector<double> samples;
  bool dark_next = true;
  for (auto _ : state) {
    const double begin = cpu_ms();
    (void)ui::apply_settings_theme(dark_next ? kDark : kLight, nullptr, context);
    deliver_and_paint(program.window->window());
    const double took = cpu_ms() - begin;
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
