// How long the pages take to appear: the Home page's first render with five recent entries and
// the Settings page's first render (goal: under 10 ms each), a key press in the hotkey recorder
// until its refusal is painted (goal: under 16 ms), and each tab's first selection in the main
// window once start-up is Ready and the window has had its idle time (goal: one frame, 16 ms).
// Each reports `worst_vs_goal` (1.0 = the goal). A first render builds the page, lays it out at
// the window's size and paints it once. The first renders' floor, measured in the same run: as
// many plain, unstyled QWidgets as the page has, built, shown and painted the same way
// (`vs_floor` is the mean against the floor's). A first selection's floor is the same tab's
// second selection (the page shown before), in the same window. And each event-loop pass of the
// main window's idle work (goal: one frame, 16 ms), with the first window's (cold) apart.
#include <benchmark/benchmark.h>

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "account/account_snapshot.h"
#include "bench_app.h"
#include "log/log.h"
#include "platform/fake/scripted_clipboard.h"
#include "program_of_500_entries.h"
#include "scripted_source.h"
#include "ui/home_page/home_page.h"
#include "ui/main_window/main_window.h"
#include "ui/settings_page/hotkey_recorder.h"
#include "ui/settings_page/settings_page.h"
#include "ui/theme_catalog.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qm;

struct NoActions final : settings::SettingsCommands,
                         startup::StartupCommands,
                         account::AccountCommands,
                         ui::HomePageLinks {
  bool set_lookup_language(settings::LookupLanguageSide, const std::string&) override { return false; }
  bool set_ai_context_enabled(bool) override { return false; }
  void choose_theme(settings::ThemeMode, const std::string&) override {}
  void set_hotkey(const settings::LookupHotkey&) override {}
  void set_appearance(settings::AppearancePreference) override {}
  void record_theme_error(const std::string&) override {}
  void request_screen_recording() override {}
  void request_accessibility() override {}
  void continue_without_outside_clicks() override {}
  void retry_startup() override {}
  void open_settings() override {}
  void open_history() override {}
  void sign_in() override {}
  void cancel_sign_in() override {}
  void sign_out() override {}
  void retry_account_check() override {}
  void open_upgrade_link() override {}
  void open_manage_billing_link() override {}
};

void report(benchmark::State& state, double worst_ms, double goal_ms) {
  state.counters["worst_ms"] = worst_ms;
  state.counters["worst_vs_goal"] = worst_ms / goal_ms;
}

// Builds, shows, lays out and paints `page` in a 1000 × 700 window; returns the main thread's
// CPU milliseconds.
template <class Build>
double first_render(Build build) {
  const double begin = bench::cpu_ms();
  QWidget window;
  window.resize(1000, 700);
  QWidget* page = build();
  page->setParent(&window);
  page->resize(1000, 700);
  window.show();
  window.repaint();
  page->repaint();
  const double ms = bench::cpu_ms() - begin;
  window.hide();
  return ms;
}

// The floor of a page of `count` widgets: as many plain QWidgets, placed by hand in rows.
double plain_first_render(std::size_t count) {
  return first_render([count] {
    auto* page = new QWidget;
    for (std::size_t i = 0; i < count; ++i) {
      auto* child = new QWidget(page);
      child->setGeometry(static_cast<int>(i % 50) * 20, static_cast<int>(i / 50) * 7, 18, 6);
    }
    return page;
  });
}

// Runs `render` (one first render, in ms, and the page's widget count) per iteration and reports
// it against `goal_ms` and against the floor of as many plain widgets. The first iteration,
// which also loads the fonts and icons, is reported apart (`cold_ms`), not in the mean or the worst.
template <class Render>
void measure_first_renders(benchmark::State& state, Render render, double goal_ms) {
  double worst = 0, total = 0, floor_total = 0, cold = -1;
  std::size_t widgets = 0;
  for (auto _ : state) {
    const double ms = render(widgets);
    state.SetIterationTime(ms / 1000.0);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (cold < 0) {
      cold = ms;
      continue;
    }
    worst = std::max(worst, ms);
    total += ms;
    floor_total += plain_first_render(widgets);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  report(state, worst, goal_ms);
  const auto warm = static_cast<double>(state.iterations() - 1);
  state.counters["cold_ms"] = cold;
  state.counters["mean_ms"] = total / warm;
  state.counters["floor_ms"] = floor_total / warm;
  state.counters["vs_floor"] = total / floor_total;
  state.counters["widgets"] = static_cast<double>(widgets);
}

void BM_HomeFirstRender(benchmark::State& state) {
  NoActions actions;
  ui::testing::ScriptedSource<ui::HomePanelSnapshot> source;  // drawn by hand, as before the page followed one
  platform::ScriptedClipboard clipboard;
  ui::HomePanelSnapshot snapshot{
      account::AccountSnapshot::compute(account::AuthState::signed_out(), account::AccountStatus::signed_out()).card,
      {}, settings::LookupHotkey{}};
  for (std::uint64_t i = 0; i < 5; ++i) {
    snapshot.recent_words.push_back({i + 1, "word " + std::to_string(i), "a short result text", "English to Russian",
                                     std::to_string(i + 1) + "m ago"});
  }
  measure_first_renders(
      state,
      [&](std::size_t& widgets) {
        std::unique_ptr<ui::HomePage> page;
        return first_render([&] {
          page = std::make_unique<ui::HomePage>(bench::quimbral_light(), source, actions, clipboard, actions);
          page->refresh(snapshot);
          widgets = static_cast<std::size_t>(page->widget()->findChildren<QWidget*>().size()) + 1;
          return page->widget();
        });
      },
      10.0);
}
BENCHMARK(BM_HomeFirstRender)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SettingsFirstRender(benchmark::State& state) {
  NoActions actions;
  ui::testing::ScriptedSource<ui::SettingsPanelSnapshot> source;  // drawn by hand
  platform::ScriptedClipboard clipboard;
  ui::SettingsPanelSnapshot snapshot;
  snapshot.account_rows =
      account::AccountSnapshot::compute(account::AuthState::signed_out(), account::AccountStatus::signed_out())
          .settings.rows;
  measure_first_renders(
      state,
      [&](std::size_t& widgets) {
        std::unique_ptr<ui::SettingsPage> page;
        return first_render([&] {
          page = std::make_unique<ui::SettingsPage>(bench::quimbral_light(), source, actions, actions, actions, clipboard,
                                                    nullptr);
          page->refresh(snapshot);
          widgets = static_cast<std::size_t>(page->widget()->findChildren<QWidget*>().size()) + 1;
          return page->widget();
        });
      },
      10.0);
}
BENCHMARK(BM_SettingsFirstRender)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

// A refused press (Shift+A): the recorder stays recording and paints the refusal under the
// control, the costlier of the two outcomes on screen.
void BM_RecorderKeyPressShown(benchmark::State& state) {
  NoActions actions;
  QWidget window;
  window.resize(700, 200);
  auto* recorder = new ui::HotkeyRecorder(bench::quimbral_light(), [](const settings::LookupHotkey&) {});
  recorder->setParent(&window);
  recorder->show_saved(settings::LookupHotkey{});
  window.show();
  QApplication::processEvents();
  double worst = 0;
  for (auto _ : state) {
    recorder->begin_recording();
    window.repaint();
    const auto begin = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    QApplication::sendEvent(recorder->record_control(), &press);
    window.repaint();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
    recorder->cancel_recording("escape");
  }
  report(state, worst, 16.0);
}
BENCHMARK(BM_RecorderKeyPressShown)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// Counts the paints a widget has had.
class PaintCounter final : public QObject {
 public:
  std::size_t paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The main window over the real stores (500 history entries), Ready from the start, shown at
// 1000 × 700 on Home; returns once the window's idle work is done (its idle timer has stopped).
std::unique_ptr<ui::MainWindow> idle_window(bench::ProgramOf500Entries& program, bool unlock_debug) {
  auto window = program.make_window();
  window->window()->resize(1000, 700);
  window->window()->show();
  if (unlock_debug) {
    for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) window->record_version_click();
  }
  // The idle work runs in zero-time timer turns; each turn is an event, so this waits on events.
  while (!window->idle_work_done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QApplication::sendPostedEvents();
  (void)window->window()->grab();
  return window;
}

// One turn of the event loop while the window does its idle work: the main thread's CPU time and
// the wall time it took, and the window's idle steps in it as the window logs them (page, step
// and milliseconds), or the page it built.
struct IdleTurn {
  double cpu_ms = 0;
  double wall_ms = 0;
  std::string steps;
};

// Hears the window's "Page built" and "Page preparation step" lines.
class IdleStepTap final : public log::Sink {
 public:
  void write(const log::Event& event) override {
    const auto operation = event.value("operation");
    if (operation != "page_build" && operation != "page_prepare") return;
    const std::string step = operation == "page_build" ? "build" : event.value("step").value_or("?");
    const double elapsed = std::atof(event.value("elapsed_ms").value_or("0").c_str());
    char text[96];
    std::snprintf(text, sizeof text, "%s%s %s %.1f", heard.empty() ? "" : ", ", event.value("tab").value_or("?").c_str(),
                  step.c_str(), elapsed);
    heard += text;
  }
  std::string heard;
};

// Shows a new window as idle_window() does and runs its idle work one event-loop pass at a time,
// timing each pass (a click or a hotkey that lands in a pass waits for the rest of it).
std::vector<IdleTurn> idle_turns(bench::ProgramOf500Entries& program) {
  auto window = program.make_window();
  window->window()->resize(1000, 700);
  const double shown_at = bench::cpu_ms();
  window->window()->show();
  for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) window->record_version_click();
  // The window's first frame (its expose and paint), which the program shows long before
  // start-up is Ready, is not idle work: done here, timers left out, before the passes are timed.
  QApplication::processEvents(QEventLoop::X11ExcludeTimers);
  QApplication::sendPostedEvents();
  std::printf("idle window's first frame, before the idle work: %.2f ms CPU\n", bench::cpu_ms() - shown_at);
  const auto tap = std::make_shared<IdleStepTap>();
  log::add_tap(tap);
  std::vector<IdleTurn> turns;
  while (!window->idle_work_done()) {
    tap->heard.clear();
    const double cpu_begin = bench::cpu_ms();
    const auto wall_begin = Clock::now();
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    turns.push_back({bench::cpu_ms() - cpu_begin,
                     std::chrono::duration<double, std::milli>(Clock::now() - wall_begin).count(), tap->heard});
  }
  window.reset();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return turns;
}

// Every event-loop pass of the idle work, from the window's show until its idle timer stops (the
// Debug page unlocked, so it is prepared too); goal: none longer than one frame (16 ms). The first
// window of the process also loads the fonts (the colour flags' among them) and icons, as the
// program's one window does: its passes are printed and reported apart (`cold_worst_ms`); run
// this benchmark alone, in a process of its own, for that figure.
void BM_IdleTurns(benchmark::State& state) {
  qm::testing::ProgramOptions options;
  options.ready = true;
  options.build_window = false;
  bench::ProgramOf500Entries program(options);
  double worst = 0, worst_wall = 0, cold_worst = -1, cold_worst_wall = 0;
  std::size_t iteration = 0;
  for (auto _ : state) {
    const std::vector<IdleTurn> turns = idle_turns(program);
    double total = 0, turn_worst = 0, turn_worst_wall = 0;
    std::string line;
    for (const IdleTurn& turn : turns) {
      total += turn.cpu_ms;
      turn_worst = std::max(turn_worst, turn.cpu_ms);
      turn_worst_wall = std::max(turn_worst_wall, turn.wall_ms);
      char text[64];
      std::snprintf(text, sizeof text, "\n  %5.1f / %5.1f  ", turn.cpu_ms, turn.wall_ms);
      line += text + turn.steps;
    }
    state.SetIterationTime(total / 1000.0);
    std::printf("idle window %zu (%s): %zu passes, worst %.2f ms CPU (%.2fx the 16 ms frame), %.2f ms wall; "
                "each pass's CPU / wall ms and the steps in it (ms):%s\n",
                iteration, iteration == 0 ? "cold" : "warm", turns.size(), turn_worst, turn_worst / 16.0,
                turn_worst_wall, line.c_str());
    if (iteration++ == 0) {
      cold_worst = turn_worst;
      cold_worst_wall = turn_worst_wall;
      continue;
    }
    worst = std::max(worst, turn_worst);
    worst_wall = std::max(worst_wall, turn_worst_wall);
  }
  report(state, worst, 16.0);
  state.counters["worst_wall_ms"] = worst_wall;
  state.counters["cold_worst_ms"] = cold_worst;
  state.counters["cold_worst_vs_goal"] = cold_worst / 16.0;
  state.counters["cold_worst_wall_ms"] = cold_worst_wall;
}
BENCHMARK(BM_IdleTurns)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the selection until the page is painted, in main-thread CPU ms: the selection, then the
// posted events (the layout, the show and the window's paint), as one event-loop turn runs them.
double selection_ms(ui::MainWindow& window, ui::MainTab tab) {
  PaintCounter counter;
  auto* pages = window.window()->findChild<QStackedWidget*>("desktop-vexa-pages");
  // A page not built yet has a stand-in, which goes when the page is built.
  QPointer<QWidget> page = pages != nullptr ? pages->widget(static_cast<int>(tab)) : nullptr;
  if (page) page->installEventFilter(&counter);
  const double begin = bench::cpu_ms();
  if (tab == ui::MainTab::Debug) {
    window.open_debug_panel();
  } else {
    window.select_tab(tab);
  }
  QApplication::sendPostedEvents();
  // A paint the posted events did not bring (no update was posted) is made here.
  if (counter.paints == 0) window.window()->repaint();
  const double ms = bench::cpu_ms() - begin;
  if (page) page->removeEventFilter(&counter);
  return ms;
}

// A tab's first selection once the window has had its idle time, against its second selection
// (the floor: the page shown before). Each iteration makes a new window, so every selection
// measured as first is one.
void BM_FirstSelectionAfterIdle(benchmark::State& state) {
  const auto tab = static_cast<ui::MainTab>(state.range(0));
  qm::testing::ProgramOptions options;
  options.ready = true;
  options.build_window = false;
  bench::ProgramOf500Entries program(options);
  double first_total = 0, second_total = 0, worst = 0, cold = -1;
  for (auto _ : state) {
    auto window = idle_window(program, tab == ui::MainTab::Debug);
    const double first = selection_ms(*window, tab);
    state.SetIterationTime(first / 1000.0);
    window->select_tab(ui::MainTab::Home);
    QApplication::sendPostedEvents();
    (void)window->window()->grab();
    const double second = selection_ms(*window, tab);
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (cold < 0) {
      // The first window of the run also loads the fonts and icons the others find loaded.
      cold = first;
      continue;
    }
    worst = std::max(worst, first);
    first_total += first;
    second_total += second;
  }
  report(state, worst, 16.0);
  const auto warm = static_cast<double>(state.iterations() - 1);
  state.counters["cold_ms"] = cold;
  state.counters["first_ms"] = first_total / warm;
  state.counters["second_ms"] = second_total / warm;
  state.counters["vs_second"] = first_total / second_total;
  std::printf("first selection of %s: mean %.2f ms, worst %.2f ms (%.2fx the 16 ms frame), cold %.2f ms; second %.2f ms\n",
              std::string(ui::tab_info(tab).name).c_str(), first_total / warm, worst, worst / 16.0, cold,
              second_total / warm);
}
BENCHMARK(BM_FirstSelectionAfterIdle)
    ->ArgName("tab")
    ->Arg(static_cast<int>(ui::MainTab::Lookup))
    ->Arg(static_cast<int>(ui::MainTab::History))
    ->Arg(static_cast<int>(ui::MainTab::Dictionary))
    ->Arg(static_cast<int>(ui::MainTab::Settings))
    ->Arg(static_cast<int>(ui::MainTab::Debug))
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
