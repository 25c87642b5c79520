// Rendering the Dictionary page with 200 catalog packs (installed, updatable and available mixed),
// offscreen:
//   bench_dictionary_page --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Targets: the first render under 30 ms; a re-render after one install progress event under 5 ms.
// A render is the page's refresh from the snapshot plus the layout of the whole tree.
#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>

#include <memory>

#include "dictionary/dictionary_snapshot.h"
#include "ui/design/primitives.h"
#include "ui/design/render.h"
#include "ui/dictionary_page/dictionary_page.h"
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

struct NoActions final : ui::DictionaryPageActions {
  void start_catalog_refresh(const std::string&) override {}
  void install_pack(const std::string&) override {}
  void remove_pack(const std::string&) override {}
};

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

dictionary::DictionarySnapshot snapshot_with(const dictionary::DictionaryRuntime& runtime, std::uint64_t bytes) {
  const std::vector<std::string> order;
  const std::optional<dictionary::DictionaryInstallProgressState> install =
      dictionary::DictionaryInstallProgressState{"pack-100", "Dictionary pack number 100", bytes, 1'000'000, 0,
                                                 static_cast<std::uint8_t>(bytes / 10'000)};
  const std::optional<std::string> none;
  return dictionary::DictionarySnapshot::from_input({runtime, order, "en", "ru", install, none, none, false, 1});
}

void lay_out(QWidget* root) {
  auto layouts = root->findChildren<QLayout*>();
  for (auto it = layouts.rbegin(); it != layouts.rend(); ++it) (*it)->activate();
  if (root->layout()) root->layout()->activate();
}

struct Fixture {
  std::unique_ptr<ui::UiContext> context = std::make_unique<ui::UiContext>();
  NoActions actions;
  std::unique_ptr<ui::DictionaryPage> page;
  QWidget* host = nullptr;
  Fixture() {
    app();
    context->root_font_px = 14;
    (void)ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, *context);
    page = std::make_unique<ui::DictionaryPage>(*context, actions);
    host = ui::design::make_render_host(*context);
    host->layout()->setAlignment(Qt::Alignment());
    ui::design::add_child(host, page->widget());
    host->resize(960, 700);
    host->show();
    QApplication::processEvents();
  }
  ~Fixture() { delete host; }
};

void BM_FirstRender200Packs(benchmark::State& state) {
  const auto runtime = library_of_200();
  const auto snapshot = snapshot_with(runtime, 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto fixture = std::make_unique<Fixture>();
    state.ResumeTiming();
    fixture->page->refresh(snapshot);
    lay_out(fixture->host);
    state.PauseTiming();
    fixture.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstRender200Packs)->Unit(benchmark::kMillisecond);

void BM_ReRenderAfterOneProgressEvent(benchmark::State& state) {
  const auto runtime = library_of_200();
  Fixture fixture;
  fixture.page->refresh(snapshot_with(runtime, 0));
  lay_out(fixture.host);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bytes = (bytes + 65'536) % 1'000'000;
    const auto next = snapshot_with(runtime, bytes);
    state.ResumeTiming();
    fixture.page->refresh(next);
    lay_out(fixture.host);
    state.PauseTiming();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReRenderAfterOneProgressEvent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
