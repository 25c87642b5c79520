// Rendering the History page over 500 stored entries with thumbnails, offscreen:
//   bench_history_page --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Targets: the first render under 50 ms; a search keystroke's re-render under 8 ms. A render is
// the page snapshot for the filter, the page's refresh and the layout of the whole tree, then one
// paint of the window (which decodes the thumbnails that show).
//
// The floors, measured in the same run on the same host window: 500 rows of plain, unstyled Qt
// widgets (a row with a thumbnail label, the word, result, time, text and source labels and a
// tool button), and a plain QListView over a QStringListModel of the 500 words; the keystroke's
// floor is that list view filtered through a QSortFilterProxyModel and painted. Report each
// figure as a ratio to them.
#include <benchmark/benchmark.h>

#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QStringListModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <memory>

#include "../support/latency_samples.h"
#include "bench_app.h"
#include "history/history_snapshot.h"
#include "history_page_fixture.h"
#include "platform/fake/scripted_clipboard.h"
#include "platform/fake/scripted_save_dialog.h"
#include "ui/design/primitives.h"
#include "ui/design/render.h"
#include "ui/history_page/history_page.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"

using namespace qm;

namespace {

struct NoActions final : history::HistoryCommands {
  void reload() override {}
  void delete_entry(std::uint64_t) override {}
  void clear() override {}
  void export_to(history::HistoryExportFormat, std::filesystem::path, ExportFinished) override {}
  platform::ScriptedSaveDialog save_dialog;
  platform::ScriptedClipboard clipboard;
};

const history::HistoryTime kNow = history::testing::utc(2026, 3, 12, 15);

history::testing::StoredHistory& history_of_500() {
  static auto stored = history::testing::many_entry_history(500, kNow);
  return *stored;
}

// The 500 entries' view at kNow; the bench renders the page itself.
struct View500 final : ui::HistoryPageSource {
  ui::HistoryPageView view(const history::HistoryFilter& filter, std::optional<std::uint64_t>) override {
    ui::HistoryPageView view;
    view.page = history::page_snapshot(history_of_500().state, filter, kNow);
    return view;
  }
  void subscribe(QObject&, std::function<void()>) override {}
};

struct Rendered {
  ui::UiContext context;
  NoActions actions;
  View500 source;
  std::unique_ptr<ui::HistoryPage> page;
  QWidget* window = nullptr;

  Rendered() {
    context.root_font_px = 14;
    (void)ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context);
    page = std::make_unique<ui::HistoryPage>(context, source, actions, actions.save_dialog, actions.clipboard);
    window = ui::design::make_render_host(context);
    window->layout()->setAlignment(Qt::Alignment());
    ui::design::add_child(window, page->widget());
    window->resize(1200, 820);
    window->show();
    QApplication::processEvents();
  }
  ~Rendered() { delete window; }
  void render() {
    ui::HistoryPageView view;
    view.page = history::page_snapshot(history_of_500().state, page->filter(), kNow);
    page->refresh(view);
    qm::testing::activate_layouts(window);
    (void)window->grab();
  }
};

void BM_FirstRender500(benchmark::State& state) {
  bench::app();
  (void)history_of_500();
  bench::LatencySamples samples(50.0);
  for (auto _ : state) {
    Rendered rendered;
    const auto start = std::chrono::steady_clock::now();
    rendered.render();
    samples.add(state, std::chrono::steady_clock::now() - start);
  }
  samples.report(state);
}
BENCHMARK(BM_FirstRender500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SearchKeystroke500(benchmark::State& state) {
  bench::app();
  Rendered rendered;
  rendered.render();
  auto* search = rendered.page->widget()->findChild<QLineEdit*>("history-search-input");
  // Typing a word letter by letter, then clearing it: each step is one keystroke's re-render.
  const char* steps[] = {"s", "se", "ser", "sere", "seren", "", "m", "ma", "mai", "mail", ""};
  std::size_t step = 0;
  bench::LatencySamples samples(8.0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    search->setText(steps[step++ % std::size(steps)]);  // the page reads its view and draws it
    qm::testing::activate_layouts(rendered.window);
    (void)rendered.window->grab();
    samples.add(state, std::chrono::steady_clock::now() - start);
  }
  samples.report(state);
}
BENCHMARK(BM_SearchKeystroke500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(110);

// What the floors draw: the rows of the first render's snapshot.
std::vector<history::HistoryEntrySnapshot> rows_of_500() {
  std::vector<history::HistoryEntrySnapshot> rows;
  for (const auto& bucket : history::page_snapshot(history_of_500().state, {}, kNow).buckets) {
    rows.insert(rows.end(), bucket.rows.begin(), bucket.rows.end());
  }
  return rows;
}

struct FloorHost {
  QWidget window;
  FloorHost() {
    new QVBoxLayout(&window);
    window.resize(1200, 820);
    window.show();
    QApplication::processEvents();
  }
};

void BM_FloorPlainWidgets500(benchmark::State& state) {
  bench::app();
  const auto rows = rows_of_500();
  bench::LatencySamples samples(50.0);
  for (auto _ : state) {
    FloorHost host;
    const auto start = std::chrono::steady_clock::now();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    for (const auto& entry : rows) {
      auto* row = new QWidget;
      auto* line = new QHBoxLayout(row);
      auto* thumbnail = new QLabel;
      thumbnail->setFixedSize(96, 54);
      line->addWidget(thumbnail);
      auto* text = new QWidget;
      auto* texts = new QVBoxLayout(text);
      auto* head = new QHBoxLayout;
      head->addWidget(new QLabel(QString::fromStdString(entry.word)));
      head->addWidget(new QLabel(QString::fromStdString(entry.result_label)));
      head->addWidget(new QLabel(QString::fromStdString(entry.time_label)));
      texts->addLayout(head);
      texts->addWidget(new QLabel(QString::fromStdString(entry.text)));
      texts->addWidget(new QLabel(QString::fromStdString(entry.source_label + " · " + entry.language_pair)));
      line->addWidget(text, 1);
      line->addWidget(new QToolButton);
      column->addWidget(row);
    }
    scroll->setWidget(list);
    host.window.layout()->addWidget(scroll);
    qm::testing::activate_layouts(&host.window);
    (void)host.window.grab();
    samples.add(state, std::chrono::steady_clock::now() - start);
  }
  samples.report(state);
}
BENCHMARK(BM_FloorPlainWidgets500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FloorPlainListView500(benchmark::State& state) {
  bench::app();
  QStringList words;
  for (const auto& entry : rows_of_500()) words << QString::fromStdString(entry.word);
  bench::LatencySamples samples(50.0);
  for (auto _ : state) {
    FloorHost host;
    const auto start = std::chrono::steady_clock::now();
    auto* view = new QListView;
    auto* model = new QStringListModel(words, view);
    view->setModel(model);
    host.window.layout()->addWidget(view);
    qm::testing::activate_layouts(&host.window);
    (void)host.window.grab();
    samples.add(state, std::chrono::steady_clock::now() - start);
  }
  samples.report(state);
}
BENCHMARK(BM_FloorPlainListView500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FloorListViewKeystroke500(benchmark::State& state) {
  bench::app();
  QStringList words;
  for (const auto& entry : rows_of_500()) words << QString::fromStdString(entry.word);
  FloorHost host;
  auto* view = new QListView;
  auto* model = new QStringListModel(words, view);
  auto* filter = new QSortFilterProxyModel(view);
  filter->setSourceModel(model);
  filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
  view->setModel(filter);
  host.window.layout()->addWidget(view);
  qm::testing::activate_layouts(&host.window);
  (void)host.window.grab();
  const char* steps[] = {"s", "se", "ser", "sere", "seren", "", "m", "ma", "mai", "mail", ""};
  std::size_t step = 0;
  bench::LatencySamples samples(8.0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    filter->setFilterFixedString(steps[step++ % std::size(steps)]);
    (void)host.window.grab();
    samples.add(state, std::chrono::steady_clock::now() - start);
  }
  samples.report(state);
}
BENCHMARK(BM_FloorListViewKeystroke500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(110);

}  // namespace

BENCHMARK_MAIN();
