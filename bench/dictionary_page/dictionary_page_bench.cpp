// Rendering the Dictionary page with 200 catalog packs (installed, updatable and available mixed),
// offscreen:
//   bench_dictionary_page --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Targets: the first render under 30 ms and at most twice its floor; a re-render after one
// install progress event under 5 ms. A render is the page's refresh from the snapshot, the
// layout of the whole tree and one paint of the window.
//
// The floors, measured in the same run on the same host window: 200 rows of plain, unstyled Qt
// widgets (a row, two labels in a column, a status label and a push button), and a plain
// QListView over a QStringListModel of the 200 titles. Report each figure as a ratio to them.
#include <benchmark/benchmark.h>

#include <QtCore/QStringListModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <chrono>
#include <memory>

#include "bench_app.h"
#include "../support/latency_samples.h"
#include "scripted_source.h"
#include "dictionary/dictionary_snapshot.h"
#include "ui/design/primitives.h"
#include "ui/design/render.h"
#include "ui/dictionary_page/dictionary_page.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"

using namespace qm;

namespace {

// The page is built with a reference to an actions object, and these empty overrides let it have
// one without starting a fetch, an install or a removal during a measurement.
struct NoActions final : ui::DictionaryPageActions {
  void start_catalog_refresh(const std::string&) override {}
  void install_pack(const std::string&) override {}
  void remove_pack(const std::string&) override {}
};

// The states cycle with i % 3, which gives 67 current, 67 available and 66 updatable packs. The
// language pair comes from i % 7 and (i / 7) % 7, so pack 10 is de to ja, and the pairs repeat
// after 49 packs.
dictionary::DictionaryRuntime library_of_200() {
  auto runtime = dictionary::DictionaryRuntime::empty("packs");
  const char* languages[] = {"en", "ja", "de", "fr", "ru", "es", "ko"};
  for (int i = 0; i < 200; ++i) {
    const auto state = i % 3 == 0   ? dictionary::DictionaryLibraryPackState::Current
                       : i % 3 == 1 ? dictionary::DictionaryLibraryPackState::Available
                                    : dictionary::DictionaryLibraryPackState::UpdateAvailable;
    runtime.library_packs.push_back({{"pack-" + std::to_string(i), "Dictionary pack number " + std::to_string(i),
                                      languages[i % 7], languages[(i / 7) % 7], 28672u + 1024u * static_cast<unsigned>(i)},
                                     state});
  }
  return runtime;
}

// A snapshot with an install of pack-100 under way, which library_of_200 leaves as available (100
// % 3 is 1). The total is 1,000,000 bytes, so bytes / 10'000 is the whole percentage: 65,536 gives
// 6. Keep bytes within the total, because the percentage is narrowed to eight bits.
dictionary::DictionarySnapshot snapshot_with(const dictionary::DictionaryRuntime& runtime, std::uint64_t bytes) {
  const std::vector<std::string> order;
  const std::optional<dictionary::DictionaryInstallProgressState> install =
      dictionary::DictionaryInstallProgressState{"pack-100", "Dictionary pack number 100", bytes, 1'000'000, 0,
                                                 static_cast<std::uint8_t>(bytes / 10'000)};
  const std::optional<std::string> none;
  return dictionary::DictionarySnapshot::from_input({runtime, order, "en", "ru", install, none, none, false, 1});
}

// Member order matters: the page is built from context, source and actions, so it is declared
// after them and destroyed before them.
struct Fixture {
  std::unique_ptr<ui::UiContext> context = std::make_unique<ui::UiContext>();
  NoActions actions;
  ui::testing::ScriptedSource<dictionary::DictionarySnapshot> source;  // drawn by hand
  std::unique_ptr<ui::DictionaryPage> page;
  QWidget* host = nullptr;
  Fixture() {
    // Qt needs its application object before the first widget is constructed, so this comes ahead
    // of the page and the host.
    bench::app();
    context->root_font_px = 14;
    (void)ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, *context);
    page = std::make_unique<ui::DictionaryPage>(*context, source, actions);
    host = ui::design::make_render_host(*context);
    // With no alignment set, the layout fills the whole host instead of shrinking to its size
    // hint, so the page is laid out for the full 960 x 700 window.
    host->layout()->setAlignment(Qt::Alignment());
    ui::design::add_child(host, page->widget());
    host->resize(960, 700);
    host->show();
    // Handles the pending show and resize events here, so that their cost stays out of the timed
    // part.
    QApplication::processEvents();
  }
  // The host is a raw pointer, so it is deleted by hand. This body runs before the members are
  // destroyed, so the host goes before the page object.
  ~Fixture() { delete host; }
};

void BM_FirstRender200Packs(benchmark::State& state) {
  const auto runtime = library_of_200();
  const auto snapshot = snapshot_with(runtime, 0);
  bench::LatencySamples samples(30.0);
  for (auto _ : state) {
    // A new fixture for each iteration, built before the clock starts: a page refreshed earlier
    // would measure a re-render instead.
    auto fixture = std::make_unique<Fixture>();
    const auto start = std::chrono::steady_clock::now();
    fixture->page->refresh(snapshot);
    // Qt would otherwise leave the layout to a later event, and no event loop runs between refresh
    // and grab.
    qm::testing::activate_layouts(fixture->host);
    (void)fixture->host->grab();
    samples.add(state, std::chrono::steady_clock::now() - start);
    fixture.reset();
    // Objects released with deleteLater wait for this event. Sending it by hand, after the sample
    // is taken, keeps them from piling up over the iterations.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  samples.report(state);
}
BENCHMARK(BM_FirstRender200Packs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A host window like the page's, holding what the floors build.
struct FloorHost {
  QWidget window;
  FloorHost() {
    bench::app();
    // The layout installs itself on the window, which then owns it, so the pointer need not be
    // kept.
    new QVBoxLayout(&window);
    window.resize(960, 700);
    window.show();
    QApplication::processEvents();
  }
};

void BM_FloorPlainWidgets200(benchmark::State& state) {
  const auto snapshot = snapshot_with(library_of_200(), 0);
  bench::LatencySamples samples(30.0);
  for (auto _ : state) {
    auto host = std::make_unique<FloorHost>();
    const auto start = std::chrono::steady_clock::now();
    auto* scroll = new QScrollArea;
    // Lets the scroll area stretch the rows to its viewport width.
    scroll->setWidgetResizable(true);
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    for (const auto& pack : snapshot.library_packs) {
      auto* row = new QWidget;
      auto* line = new QHBoxLayout(row);
      auto* text = new QWidget;
      auto* texts = new QVBoxLayout(text);
      texts->addWidget(new QLabel(QString::fromStdString(pack.title)));
      texts->addWidget(new QLabel(QString::fromStdString(pack.detail)));
      // The stretch of 1 gives the spare width to the text column, which leaves the status and the
      // button at the right edge.
      line->addWidget(text, 1);
      line->addWidget(new QLabel(QString::fromStdString(pack.status)));
      line->addWidget(new QPushButton(QString::fromStdString(pack.action.label)));
      column->addWidget(row);
    }
    // Set only after the column layout is in place, as QScrollArea requires for its content to
    // show. The scroll area then owns the rows.
    scroll->setWidget(rows);
    host->window.layout()->addWidget(scroll);
    qm::testing::activate_layouts(&host->window);
    (void)host->window.grab();
    samples.add(state, std::chrono::steady_clock::now() - start);
    host.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  samples.report(state);
}
BENCHMARK(BM_FloorPlainWidgets200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FloorPlainListView200(benchmark::State& state) {
  const auto snapshot = snapshot_with(library_of_200(), 0);
  QStringList titles;
  // The titles are converted once, outside the clock, so the floor holds only the model, the view,
  // the layout and the paint.
  for (const auto& pack : snapshot.library_packs) titles << QString::fromStdString(pack.title);
  bench::LatencySamples samples(30.0);
  for (auto _ : state) {
    auto host = std::make_unique<FloorHost>();
    const auto start = std::chrono::steady_clock::now();
    auto* model = new QStringListModel(titles);
    auto* view = new QListView;
    // setModel does not take ownership, so without this parent each iteration would leak a model.
    model->setParent(view);
    view->setModel(model);
    host->window.layout()->addWidget(view);
    qm::testing::activate_layouts(&host->window);
    (void)host->window.grab();
    samples.add(state, std::chrono::steady_clock::now() - start);
    host.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  samples.report(state);
}
BENCHMARK(BM_FloorPlainListView200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Unlike the first render, one fixture serves all iterations, and it is refreshed and laid out
// before the loop, so each timed refresh updates a page that already has its rows.
void BM_ReRenderAfterOneProgressEvent(benchmark::State& state) {
  const auto runtime = library_of_200();
  Fixture fixture;
  fixture.page->refresh(snapshot_with(runtime, 0));
  qm::testing::activate_layouts(fixture.host);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Two successive snapshots always differ in their byte count. The count wraps below the total:
    // after 983,040 comes 48,576, so the percentage falls from 98 to 4 and never reaches 100.
    bytes = (bytes + 65'536) % 1'000'000;
    const auto next = snapshot_with(runtime, bytes);
    state.ResumeTiming();
    fixture.page->refresh(next);
    qm::testing::activate_layouts(fixture.host);
    (void)fixture.host->grab();
    // Freeing the replaced objects is kept out of the measured time, as building the next snapshot
    // is.
    state.PauseTiming();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReRenderAfterOneProgressEvent)->Unit(benchmark::kMillisecond);

}  // namespace

// The generated main creates no Qt application, which is why Fixture and FloorHost each call
// bench::app() first.
BENCHMARK_MAIN();
