// Rendering the History page over 500 stored entries with thumbnails, offscreen:
//   bench_history_page --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Targets: the first render under 50 ms; a search keystroke's re-render under 8 ms and within 3x
// the filtered list view's (BM_SearchKeystrokePainted500 is the keystroke as the program paints
// it: the key event, the page's refresh and the window's dirty region; the grab and the frame
// measures paint the whole window and one turn of the event loop); the first scroll through the rows with no frame over 16 ms. A render
// is the page snapshot for the filter, the page's refresh and the layout of the whole tree, then
// one paint of the window (which asks for the thumbnails that show; they are read and decoded on
// a worker thread, and arrive on a later turn).
//
// The floors, measured in the same run on the same host window: 500 rows of plain, unstyled Qt
// widgets (a row with a thumbnail label, the word, result, time, text and source labels and a
// tool button), and a plain QListView over a QStringListModel of the 500 words; the keystroke's
// floor is that list view filtered through a QSortFilterProxyModel and painted. Report each
// figure as a ratio to them.
#include <benchmark/benchmark.h>

#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QStringListModel>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <memory>
#include <mutex>
#include <thread>

#include "../support/latency_samples.h"
#include "bench_app.h"
#include "core/executor.h"
#include "history/history_images.h"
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

// The 500 entries' view at kNow; the bench renders the page itself. The pictures asked for are
// read and decoded on a worker thread, as the history's worker does, and handed to the page on
// the main thread when the bench calls deliver_arrived() (its turn of the event loop).
struct View500 final : ui::HistoryPageSource {
  ui::HistoryPageView view(const history::HistoryFilter& filter, std::optional<std::uint64_t>) override {
    ui::HistoryPageView view;
    view.page = history::page_snapshot(history_of_500().state, filter, kNow);
    return view;
  }
  void subscribe(QObject&, std::function<void()>) override {}
  void load_image(history::HistoryImageRequest request, history::HistoryImageLoaded loaded) override {
    ++in_flight;
    worker.post([this, request = std::move(request), loaded = std::move(loaded)]() mutable {
      history::HistoryImage image = history::read_history_image(std::move(request));
      const std::lock_guard lock(mutex);
      arrived.emplace_back(std::move(image), std::move(loaded));
    });
  }
  // Hands the pictures read so far to the page; how many.
  std::size_t deliver_arrived() {
    std::vector<std::pair<history::HistoryImage, history::HistoryImageLoaded>> ready;
    {
      const std::lock_guard lock(mutex);
      ready.swap(arrived);
    }
    for (auto& [image, loaded] : ready) loaded(std::move(image));
    in_flight -= ready.size();
    return ready.size();
  }
  // Waits for every picture asked for (the bench's set-up, not a measured frame).
  void deliver_all() {
    while (in_flight > 0) {
      if (deliver_arrived() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::size_t in_flight = 0;
  std::mutex mutex;
  std::vector<std::pair<history::HistoryImage, history::HistoryImageLoaded>> arrived;
  core::ThreadPoolExecutor worker{2, "bench-images"};
};

struct Rendered {
  ui::UiContext context;
  NoActions actions;
  View500 source;
  std::unique_ptr<ui::HistoryPage> page;
  QWidget* window = nullptr;

  Rendered() : Rendered(Pictures::Arrived) {}
  // Whether the thumbnails that the first paint asks for have arrived before the bench begins.
  enum class Pictures { Arrived, OnTheirWay };
  explicit Rendered(Pictures pictures) {
    context.root_font_px = 14;
    (void)ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context);
    page = std::make_unique<ui::HistoryPage>(context, source, actions, actions.save_dialog, actions.clipboard);
    window = ui::design::make_render_host(context);
    window->layout()->setAlignment(Qt::Alignment());
    ui::design::add_child(window, page->widget());
    window->resize(1200, 820);
    window->show();
    QApplication::processEvents();
    pictures_ = pictures;
  }
  ~Rendered() {
    source.deliver_all();  // nothing is handed to a page that has gone
    delete window;
  }
  Pictures pictures_ = Pictures::Arrived;
  void render() {
    ui::HistoryPageView view;
    view.page = history::page_snapshot(history_of_500().state, page->filter(), kNow);
    page->refresh(view);
    qm::testing::activate_layouts(window);
    (void)window->grab();
    if (pictures_ == Pictures::Arrived) {
      source.deliver_all();
      (void)window->grab();
    }
  }
};

void BM_FirstRender500(benchmark::State& state) {
  bench::app();
  (void)history_of_500();
  bench::LatencySamples samples(50.0);
  for (auto _ : state) {
    Rendered rendered(Rendered::Pictures::OnTheirWay);
    const auto start = std::chrono::steady_clock::now();
    rendered.render();
    samples.add(state, std::chrono::steady_clock::now() - start);
  }
  samples.report(state);
}
BENCHMARK(BM_FirstRender500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The filter texts a search's keystrokes give, in turn: a word typed, cleared, another typed.
constexpr const char* kFilterSteps[] = {"s", "se", "ser", "sere", "seren", "", "m", "ma", "mai", "mail", ""};

void BM_SearchKeystroke500(benchmark::State& state) {
  bench::app();
  Rendered rendered;
  rendered.render();
  auto* search = rendered.page->widget()->findChild<QLineEdit*>("history-search-input");
  // Typing a word letter by letter, then clearing it: each step is one keystroke's re-render.
  const auto& steps = kFilterSteps;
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

// The first scroll through the 500 rows, a wheel step (120 px) a frame, the thumbnails not yet
// read: each frame is the scroll, the pictures that arrived since the last frame handed to the
// page, and a paint of the whole window. The thumbnails are read and decoded on the worker, so no
// frame waits for a file. Goal: no frame over 16 ms; report the worst against the floor's worst.
void BM_FirstScroll500(benchmark::State& state) {
  bench::app();
  (void)history_of_500();
  bench::LatencySamples samples(16.0);
  for (auto _ : state) {
    Rendered rendered(Rendered::Pictures::OnTheirWay);
    rendered.render();
    auto* area = rendered.page->widget()->findChild<QScrollArea*>();
    QScrollBar* bar = area->verticalScrollBar();
    double slowest = 0;
    for (int value = 0; value <= bar->maximum(); value += 120) {
      const auto start = std::chrono::steady_clock::now();
      bar->setValue(value);
      rendered.source.deliver_arrived();
      (void)rendered.window->grab();
      const auto took = std::chrono::steady_clock::now() - start;
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(took).count());
    }
    samples.add(state, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double, std::milli>(slowest)));
  }
  samples.report(state);
}
BENCHMARK(BM_FirstScroll500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A search keystroke as the window shows it: the page's refresh, then one turn of the event loop,
// which lays out and paints only what the keystroke changed into the window's backing store (the
// search field, the rows, the footer's count), as a keystroke in the running program does. Its
// floor is the filtered list view's keystroke measured the same way.
void BM_SearchKeystrokeFrame500(benchmark::State& state) {
  bench::app();
  Rendered rendered;
  rendered.render();
  QApplication::processEvents();
  auto* search = rendered.page->widget()->findChild<QLineEdit*>("history-search-input");
  const auto& steps = kFilterSteps;
  std::size_t step = 0;
  bench::LatencySamples samples(8.0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    search->setText(steps[step++ % std::size(steps)]);
    QApplication::processEvents();
    samples.add(state, std::chrono::steady_clock::now() - start);
  }
  samples.report(state);
}
BENCHMARK(BM_SearchKeystrokeFrame500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(110);

// The keys typed in the painted keystroke measures: a word letter by letter, then erased.
struct TypedKey {
  Qt::Key key;
  const char* text;
};
constexpr TypedKey kTyped[] = {{Qt::Key_S, "s"},         {Qt::Key_E, "e"},         {Qt::Key_R, "r"},
                               {Qt::Key_E, "e"},         {Qt::Key_N, "n"},         {Qt::Key_Backspace, ""},
                               {Qt::Key_Backspace, ""}, {Qt::Key_Backspace, ""}, {Qt::Key_Backspace, ""},
                               {Qt::Key_Backspace, ""}, {Qt::Key_M, "m"},         {Qt::Key_A, "a"},
                               {Qt::Key_I, "i"},         {Qt::Key_L, "l"},         {Qt::Key_Backspace, ""},
                               {Qt::Key_Backspace, ""}, {Qt::Key_Backspace, ""}, {Qt::Key_Backspace, ""}};

// One keystroke as the program gets it: the key pressed and released in the focused field, then
// what the window's backing store holds as changed painted (qm::testing::paint_changes: the layouts
// asked for, then the update request, each widget drawing only its dirty region). The paint
// events of the keystroke are counted by the caller; the time of the key events (the page's
// refresh among them) and of the paint are added to `split`.
struct KeystrokeSplit {
  std::chrono::steady_clock::duration events{}, paint{};
  std::size_t painted = 0;
};
void type_key(QWidget* field, const TypedKey& key, KeystrokeSplit& split) {
  const auto start = std::chrono::steady_clock::now();
  QKeyEvent press(QEvent::KeyPress, key.key, Qt::NoModifier, QString::fromLatin1(key.text));
  QApplication::sendEvent(field, &press);
  QKeyEvent release(QEvent::KeyRelease, key.key, Qt::NoModifier, QString::fromLatin1(key.text));
  QApplication::sendEvent(field, &release);
  const auto typed = std::chrono::steady_clock::now();
  qm::testing::paint_changes();
  split.events += typed - start;
  split.paint += std::chrono::steady_clock::now() - typed;
}

// The mean share of a keystroke's events and paint, and the widgets a keystroke painted.
void report_split(benchmark::State& state, const KeystrokeSplit& split) {
  const double n = double(state.iterations());
  state.counters["widgets_painted"] = benchmark::Counter(double(split.painted) / n);
  state.counters["events_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(split.events).count() / n);
  state.counters["paint_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(split.paint).count() / n);
}

// A search keystroke as the program repaints it (type_key): the page reads and draws its view,
// and only the dirty region of the window is painted. Its floor is the filtered list view's
// keystroke typed into its own field the same way.
void BM_SearchKeystrokePainted500(benchmark::State& state) {
  bench::app();
  Rendered rendered;
  rendered.render();
  QApplication::processEvents();
  auto* search = rendered.page->widget()->findChild<QLineEdit*>("history-search-input");
  rendered.window->activateWindow();
  search->setFocus();
  qm::testing::paint_changes();
  qm::testing::PaintCounter counter(rendered.window);
  KeystrokeSplit split;
  std::size_t step = 0;
  bench::LatencySamples samples(8.0);
  for (auto _ : state) {
    counter.clear();
    const auto start = std::chrono::steady_clock::now();
    type_key(search, kTyped[step++ % std::size(kTyped)], split);
    samples.add(state, std::chrono::steady_clock::now() - start);
    for (const auto& [id, count] : counter.painted()) split.painted += std::size_t(count);
  }
  samples.report(state);
  report_split(state, split);
}
BENCHMARK(BM_SearchKeystrokePainted500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(180);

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

// The keystroke's floor: a plain list view of the 500 words behind a case-blind filter.
struct FilteredListFloor {
  FloorHost host;
  QListView* view = new QListView;
  QSortFilterProxyModel* filter = new QSortFilterProxyModel(view);

  FilteredListFloor() {
    QStringList words;
    for (const auto& entry : rows_of_500()) words << QString::fromStdString(entry.word);
    filter->setSourceModel(new QStringListModel(words, view));
    filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    view->setModel(filter);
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
  FilteredListFloor floor;
  auto& host = floor.host;
  auto* filter = floor.filter;
  host.window.layout()->addWidget(floor.view);
  qm::testing::activate_layouts(&host.window);
  (void)host.window.grab();
  const auto& steps = kFilterSteps;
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

void BM_FloorListViewKeystrokeFrame500(benchmark::State& state) {
  bench::app();
  FilteredListFloor floor;
  auto& host = floor.host;
  auto* filter = floor.filter;
  host.window.layout()->addWidget(floor.view);
  qm::testing::activate_layouts(&host.window);
  QApplication::processEvents();
  const auto& steps = kFilterSteps;
  std::size_t step = 0;
  bench::LatencySamples samples(8.0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    filter->setFilterFixedString(steps[step++ % std::size(steps)]);
    QApplication::processEvents();
    samples.add(state, std::chrono::steady_clock::now() - start);
  }
  samples.report(state);
}
BENCHMARK(BM_FloorListViewKeystrokeFrame500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(110);

void BM_FloorListViewKeystrokePainted500(benchmark::State& state) {
  bench::app();
  FilteredListFloor floor;
  auto& host = floor.host;
  auto* field = new QLineEdit;
  QObject::connect(field, &QLineEdit::textChanged, floor.filter, &QSortFilterProxyModel::setFilterFixedString);
  host.window.layout()->addWidget(field);
  host.window.layout()->addWidget(floor.view);
  qm::testing::activate_layouts(&host.window);
  QApplication::processEvents();
  host.window.activateWindow();
  field->setFocus();
  qm::testing::paint_changes();
  qm::testing::PaintCounter counter(&host.window);
  KeystrokeSplit split;
  std::size_t step = 0;
  bench::LatencySamples samples(8.0);
  for (auto _ : state) {
    counter.clear();
    const auto start = std::chrono::steady_clock::now();
    type_key(field, kTyped[step++ % std::size(kTyped)], split);
    samples.add(state, std::chrono::steady_clock::now() - start);
    for (const auto& [id, count] : counter.painted()) split.painted += std::size_t(count);
  }
  samples.report(state);
  report_split(state, split);
}
BENCHMARK(BM_FloorListViewKeystrokePainted500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(180);

// The scroll's floor: the plain list view of the 500 words scrolled a wheel step a frame, the
// worst frame of each pass.
void BM_FloorListViewScroll500(benchmark::State& state) {
  bench::app();
  QStringList words;
  for (const auto& entry : rows_of_500()) words << QString::fromStdString(entry.word);
  bench::LatencySamples samples(16.0);
  for (auto _ : state) {
    FloorHost host;
    auto* view = new QListView;
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto* model = new QStringListModel(words, view);
    view->setModel(model);
    host.window.layout()->addWidget(view);
    qm::testing::activate_layouts(&host.window);
    (void)host.window.grab();
    QScrollBar* bar = view->verticalScrollBar();
    double slowest = 0;
    for (int value = 0; value <= bar->maximum(); value += 120) {
      const auto start = std::chrono::steady_clock::now();
      bar->setValue(value);
      (void)host.window.grab();
      const auto took = std::chrono::steady_clock::now() - start;
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(took).count());
    }
    samples.add(state, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double, std::milli>(slowest)));
  }
  samples.report(state);
}
BENCHMARK(BM_FloorListViewScroll500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
