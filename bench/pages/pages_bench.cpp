// How long the pages take to appear: the Home page's first render with five recent entries and
// the Settings page's first render (goal: under 10 ms each), and a key press in the hotkey
// recorder until its refusal is painted (goal: under 16 ms). Each reports `worst_vs_goal` (1.0 = the
// goal). A first render builds the page, lays it out at the window's size and paints it once.
// The first renders' floor, measured in the same run: as many plain, unstyled QWidgets as the
// page has, built, shown and painted the same way (`vs_floor` is the mean against the floor's).
#include <benchmark/benchmark.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "account/account_snapshot.h"
#include "bench_app.h"
#include "ui/home_page/home_page.h"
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
  void open_settings() override {}
  void open_history() override {}
  void sign_in() override {}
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
          page = std::make_unique<ui::HomePage>(bench::quimbral_light(), actions, clipboard, actions);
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
  ui::SettingsPanelSnapshot snapshot;
  snapshot.account_rows =
      account::AccountSnapshot::compute(account::AuthState::signed_out(), account::AccountStatus::signed_out())
          .settings.rows;
  measure_first_renders(
      state,
      [&](std::size_t& widgets) {
        std::unique_ptr<ui::SettingsPage> page;
        return first_render([&] {
          page = std::make_unique<ui::SettingsPage>(bench::quimbral_light(), actions, actions, actions, nullptr);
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

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
