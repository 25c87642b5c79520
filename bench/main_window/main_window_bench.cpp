// The main window over the real stores (500 history entries), offscreen:
//   bench_main_window --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// - assembly: the window built, shown and painted once, against the floor of as many plain
//   QWidgets in one window, built, shown and painted (`vs_floor`), in main-thread CPU time; the
//   window builds the shell and Home only, and `every_page_ms` adds building the other pages;
// - a page's first selection: the page built, laid out and painted in the shown window (goal
//   16 ms), against as many plain QWidgets built, shown and painted (`vs_floor`), and against
//   its second selection (`second_ms`);
// - a store notification that does not concern the History page: a dictionary step heard by the
//   window, against the same turn with nothing notified (`vs_floor`), with the History page's
//   reads of its source per notification (`history_reads_one_area`, goal 0); `history_view_ms` is
//   one computation of the 500-entry History view, which every notification paid before the memo.
#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>

#include "bench_app.h"
#include "program_of_500_entries.h"
#include "ui/main_window/main_window.h"
#include "ui/theme_catalog.h"

using namespace qm;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(double begin) { return bench::cpu_ms() - begin; }

// The program over 500 history entries, with the saved theme applied; `window()` makes a new main
// window over it, as start-up makes one, each time.
struct Program : bench::ProgramOf500Entries {
  Program() : bench::ProgramOf500Entries(options()) {}
  static qm::testing::ProgramOptions options() {
    (void)bench::app();  // before the first widget
    qm::testing::ProgramOptions options;
    options.ready = true;
    options.build_window = false;
    return options;
  }
  std::unique_ptr<ui::MainWindow> window() { return make_window(); }
};

void show_and_paint(QWidget* window) {
  window->resize(1000, 700);
  window->show();
  QApplication::processEvents();
  (void)window->grab();
}

void BM_MainWindowAssembly(benchmark::State& state) {
  Program program;
  double total_ms = 0, floor_ms = 0, pages_ms = 0;
  std::size_t widgets = 0;
  for (auto _ : state) {
    auto begin = bench::cpu_ms();
    auto window = program.window();
    show_and_paint(window->window());
    total_ms += ms_since(begin);
    widgets = static_cast<std::size_t>(window->window()->findChildren<QWidget*>().size());
    const auto pages_begin = bench::cpu_ms();
    for (const auto tab : {ui::MainTab::Lookup, ui::MainTab::History, ui::MainTab::Dictionary, ui::MainTab::Settings}) {
      window->select_tab(tab);
    }
    window->select_tab(ui::MainTab::Home);
    QApplication::sendPostedEvents();
    pages_ms += ms_since(pages_begin);
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    begin = bench::cpu_ms();
    {
      // As many plain widgets, placed by hand in rows (no layout and no style).
      QWidget plain;
      for (std::size_t i = 0; i < widgets; ++i) {
        auto* child = new QWidget(&plain);
        child->setGeometry(static_cast<int>(i % 50) * 20, static_cast<int>(i / 50) * 7, 18, 6);
      }
      show_and_paint(&plain);
    }
    floor_ms += ms_since(begin);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ms"] = total_ms / n;
  state.counters["floor_ms"] = floor_ms / n;
  state.counters["vs_floor"] = total_ms / floor_ms;
  state.counters["every_page_ms"] = (total_ms + pages_ms) / n;
  state.counters["widgets"] = static_cast<double>(widgets);
}
BENCHMARK(BM_MainWindowAssembly)->Unit(benchmark::kMillisecond)->Iterations(5);

// As many plain widgets as `count`, placed by hand in rows (no layout and no style) in a box
// added to `host`, a window already shown, then painted; returns the CPU milliseconds.
double plain_widgets_ms(QWidget& host, std::size_t count) {
  const auto begin = bench::cpu_ms();
  auto* box = new QWidget(&host);
  box->setGeometry(0, 0, 1000, 700);
  for (std::size_t i = 0; i < count; ++i) {
    auto* child = new QWidget(box);
    child->setGeometry(static_cast<int>(i % 50) * 20, static_cast<int>(i / 50) * 7, 18, 6);
  }
  box->show();
  QApplication::sendPostedEvents();
  (void)host.grab();
  const double took = ms_since(begin);
  delete box;
  return took;
}

// The first selection of a tab whose page is not built yet, on a window showing Home. Only the
// posted events run between the click and the paint (the idle builder is a timer and waits), so
// the figure is the page's own build, layout and paint.
void BM_FirstSelection(benchmark::State& state) {
  const auto tab = static_cast<ui::MainTab>(state.range(0));
  Program program;
  QWidget host;
  show_and_paint(&host);
  double first_ms = 0, second_ms = 0, floor_ms = 0, worst_ms = 0;
  std::size_t widgets = 0;
  for (auto _ : state) {
    auto window = program.window();
    window->window()->resize(1000, 700);
    window->window()->show();
    QApplication::sendPostedEvents();
    (void)window->window()->grab();
    auto begin = bench::cpu_ms();
    window->select_tab(tab);
    QApplication::sendPostedEvents();
    (void)window->window()->grab();
    const double took = ms_since(begin);
    first_ms += took;
    worst_ms = std::max(worst_ms, took);
    const auto before = static_cast<std::size_t>(window->window()->findChildren<QWidget*>().size());
    window->select_tab(ui::MainTab::Home);
    QApplication::sendPostedEvents();
    begin = bench::cpu_ms();
    window->select_tab(tab);
    QApplication::sendPostedEvents();
    (void)window->window()->grab();
    second_ms += ms_since(begin);
    window->select_tab(ui::MainTab::Home);
    QApplication::sendPostedEvents();
    auto other = program.window();  // the same window with Home only: the page's widgets are the difference
    widgets = before - static_cast<std::size_t>(other->window()->findChildren<QWidget*>().size());
    other.reset();
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    floor_ms += plain_widgets_ms(host, widgets);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["first_ms"] = first_ms / n;
  state.counters["worst_ms"] = worst_ms;
  state.counters["worst_vs_goal"] = worst_ms / 16.0;
  state.counters["second_ms"] = second_ms / n;
  state.counters["floor_ms"] = floor_ms / n;
  state.counters["vs_floor"] = first_ms / floor_ms;
  state.counters["widgets"] = static_cast<double>(widgets);
}
BENCHMARK(BM_FirstSelection)
    ->ArgName("tab")
    ->Arg(static_cast<int>(ui::MainTab::Lookup))
    ->Arg(static_cast<int>(ui::MainTab::History))
    ->Arg(static_cast<int>(ui::MainTab::Dictionary))
    ->Arg(static_cast<int>(ui::MainTab::Settings))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A dictionary step (the dictionary store's notification, with nothing in its snapshot changed) on
// one window showing History (its list is built), against the floor of the same turn of the loop
// with nothing notified.
void BM_NotificationNotConcerningHistory(benchmark::State& state) {
  Program program;
  dictionary::DictionaryStore& dictionary = *program.stores->dictionary;
  const auto step = [&] {
    dictionary.replace_runtime(dictionary.dictionary_runtime());
    program.settle();
  };
  auto window = program.window();
  show_and_paint(window->window());
  window->select_tab(ui::MainTab::History);
  QApplication::processEvents();
  const ui::HistoryPage& page = window->history_page();
  // The floor: the same turn of the loop with nothing notified.
  double floor_ms = 0;
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    const auto begin = bench::cpu_ms();
    program.settle();
    floor_ms += ms_since(begin);
  }
  double one_ms = 0;
  std::uint64_t one_reads = 0;
  for (auto _ : state) {
    const auto reads = page.source_reads();
    const auto begin = bench::cpu_ms();
    step();
    one_ms += ms_since(begin);
    one_reads += page.source_reads() - reads;
  }
  // What each notification cost the History page before: its view of 500 entries computed
  // again (a filter that changes nothing but the memo's key).
  boot::HistoryViewSource& source = program.bridge->history_view();
  double view_ms = 0;
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    const auto begin = bench::cpu_ms();
    benchmark::DoNotOptimize(
        source.view(history::HistoryFilter{.query = std::string(static_cast<std::size_t>(i % 2), ' ')}, std::nullopt));
    view_ms += ms_since(begin);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["history_view_ms"] = view_ms / n;
  state.counters["one_area_ms"] = one_ms / n;
  state.counters["floor_ms"] = floor_ms / n;
  state.counters["vs_floor"] = one_ms / floor_ms;
  state.counters["history_reads_one_area"] = static_cast<double>(one_reads) / n;
}
BENCHMARK(BM_NotificationNotConcerningHistory)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
