// Rendering the History page over 500 stored entries with thumbnails, offscreen:
//   bench_history_page --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Targets: the first render under 100 ms; a search keystroke's re-render under 16 ms. A render is
// the page snapshot for the filter, the page's refresh and the layout of the whole tree, then one
// paint of the window (which decodes the thumbnails that show).
#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>

#include <memory>

#include "../support/latency_samples.h"
#include "history/history_snapshot.h"
#include "history_page_fixture.h"
#include "ui/design/primitives.h"
#include "ui/design/render.h"
#include "ui/history_page/history_page.h"
#include "ui/theme_catalog.h"

using namespace qm;

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

struct NoActions final : ui::HistoryPageActions {
  void reload_history() override {}
  void delete_history_entry(std::uint64_t) override {}
  void clear_history() override {}
  std::optional<std::filesystem::path> choose_export_destination(history::HistoryExportFormat,
                                                                 const std::filesystem::path&) override {
    return std::nullopt;
  }
  void export_history(history::HistoryExportFormat, const std::filesystem::path&,
                      std::function<void(const history::HistoryExportResult&)>) override {}
  debug::ClipboardCopyOutcome copy_text(const std::string&) override { return debug::ClipboardCopyOutcome::copied(); }
};

const history::HistoryTime kNow = history::testing::utc(2026, 3, 12, 15);

history::testing::StoredHistory& history_of_500() {
  static auto stored = history::testing::many_entry_history(500, kNow);
  return *stored;
}

void lay_out(QWidget* root) {
  auto layouts = root->findChildren<QLayout*>();
  for (auto it = layouts.rbegin(); it != layouts.rend(); ++it) (*it)->activate();
  if (root->layout()) root->layout()->activate();
}

struct Rendered {
  ui::UiContext context;
  NoActions actions;
  std::unique_ptr<ui::HistoryPage> page;
  QWidget* window = nullptr;

  Rendered() {
    context.root_font_px = 14;
    (void)ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context);
    page = std::make_unique<ui::HistoryPage>(context, actions, [this] { render(); });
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
    lay_out(window);
    (void)window->grab();
  }
};

void BM_FirstRender500(benchmark::State& state) {
  app();
  (void)history_of_500();
  bench::LatencySamples samples(100.0);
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
  app();
  Rendered rendered;
  rendered.render();
  auto* search = rendered.page->widget()->findChild<QLineEdit*>("history-search-input");
  // Typing a word letter by letter, then clearing it: each step is one keystroke's re-render.
  const char* steps[] = {"s", "se", "ser", "sere", "seren", "", "m", "ma", "mai", "mail", ""};
  std::size_t step = 0;
  bench::LatencySamples samples(16.0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    search->setText(steps[step++ % std::size(steps)]);
    samples.add(state, std::chrono::steady_clock::now() - start);
  }
  samples.report(state);
}
BENCHMARK(BM_SearchKeystroke500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(110);

}  // namespace

BENCHMARK_MAIN();
