// The lookup overlay's costs the user feels, each against a floor measured in the same run:
// - first paint: from a run being handed to the overlay host to the window shown and painted
//   (goal 10 ms), against a plain window with one label shown and painted;
// - one streamed AI token: from the run's change to the window repainted (goal 1 ms), against
//   setting one word-wrapped label's text in a plain window and repainting it;
// - a hostile 1 MB answer (300 updates of 1 MB, then four 900 KB fields), produced on a worker
//   thread as the AI worker does: the UI thread's longest stall (goal 50 ms), against the same
//   floor;
// - cards by pack count: from the dictionary stage's cards reaching a shown overlay to the window
//   repainted, with 1, 10 and 50 selected WordNet-size packs (each card a headword and two
//   senses), against the same overlay given one card in the same iterations (goal 1.3×); beside
//   it, `vs_view_floor` against the overlay given the four cards that fill its visible part (what
//   any count from four up shows in its first frame).
// Google Benchmark; run by hand, offscreen by default (QT_QPA_PLATFORM=offscreen) or on a display
// (QT_QPA_PLATFORM=xcb DISPLAY=:N, e.g. an Xvfb). Each benchmark reports its median (the stall:
// its maximum) in ms, `vs_goal` (1.0 = the goal) and `vs_floor`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "bench_app.h"
#include "core/qt_executor.h"
#include "lookup/lookup_ai_request.h"
#include "lookup/lookup_run_entity.h"
#include "overlay_commands.h"
#include "ui/lookup_overlay/lookup_overlay.h"
#include "ui/theme_catalog.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qm;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Times every event the UI thread delivers from its event loop; the longest is its worst stall.
class MeteredApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    longest_ms = std::max(longest_ms, ms_since(start));
    return handled;
  }
  double longest_ms = 0;

 private:
  int depth_ = 0;
};

MeteredApplication& app() {
  static int argc = 1;
  static char name[] = "bench-overlay";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* application = new MeteredApplication(argc, argv);
  return *application;
}

lookup::LookupRun found_run() {
  auto snapshot = lookup::LookupTriggerSnapshot::mocked_no_word(1, 700, 300);
  snapshot.word_candidate = lookup::LookupWordCandidate(lookup::LookupWordFound{"serendipity", "bench", {}});
  auto run = lookup::LookupRun::make(lookup::LookupTriggerKind::Hotkey, std::move(snapshot), lookup::LookupRunState::Loading);
  run.overlay_frame = {460, 308, 480, 320};
  (void)run.apply_dictionary_cards(dictionary::mock_dictionary_cards("serendipity"));
  return run;
}

// Delivers what is queued (the run's change, the layout requests it makes) and paints what it
// left dirty, as the event loop would on its next frame: only the changed region is painted.
void settle_and_paint(QWidget* window) {
  for (int pass = 0; pass < 3; ++pass) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  }
  (void)window;
}

// Counts the paints of a window and the widgets in it: each timed change must have painted.
class PaintCount final : public QObject {
 public:
  explicit PaintCount(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintCount() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget == window_ || window_->isAncestorOf(widget)) ++paints;
    }
    return false;
  }
  int paints = 0;

 private:
  QWidget* window_;
};

// The floor: one word-wrapped label in a plain window of the overlay's size.
struct PlainWindow {
  QWidget window;
  QLabel* label = new QLabel;
  PlainWindow() {
    auto* layout = new QVBoxLayout(&window);
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch(1);
    window.resize(480, 320);
  }
};

// Median of one label's text set, laid out and repainted, as the explanation grows by a word.
double label_text_floor_ms() {
  static const double floor = [] {
    PlainWindow plain;
    plain.window.show();
    settle_and_paint(&plain.window);
    std::vector<double> ms;
    std::string text = "Serendipity is a happy accident.";
    PaintCount count(&plain.window);
    for (int i = 0; i < 200; ++i) {
      text += " more words";
      const int paints = count.paints;
      const auto start = Clock::now();
      plain.label->setText(QString::fromStdString(text));
      settle_and_paint(&plain.window);
      ms.push_back(ms_since(start));
      if (count.paints == paints) std::fprintf(stderr, "bench_overlay: a floor change was not painted\n");
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }();
  return floor;
}

void report(benchmark::State& state, double figure, double goal, double floor) {
  state.counters["ms"] = figure;
  state.counters["vs_goal"] = figure / goal;
  state.counters["floor_ms"] = floor;
  state.counters["vs_floor"] = floor > 0 ? figure / floor : 0;
}

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0 : ms[ms.size() / 2];
}

void BM_OverlayFirstPaint(benchmark::State& state) {
  app();
  core::QtMainExecutor main;
  ui::QtLookupOverlayHost host(bench::quimbral_light(), nullptr);
  qm::testing::RecordingOverlayCommands commands;
  host.warm_up();  // as the program does at its first Ready, all of it before the first run
  while (host.warm_up_step() != ui::OverlayWarmUpStep::Done) {
  }
  std::vector<double> ms, floor_ms;
  for (auto _ : state) {
    auto run = std::make_shared<lookup::LookupRunEntity>(main, found_run());
    const auto start = Clock::now();
    auto open = host.open_lookup_overlay_window(commands, run);
    QWidget* window = host.open_views().back()->shell().window();
    while (!(window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed()))
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    window->repaint();
    const double took = ms_since(start);
    ms.push_back(took);
    state.SetIterationTime(took / 1000.0);
    open.window->close();
    QCoreApplication::processEvents();

    PlainWindow plain;
    const auto plain_start = Clock::now();
    plain.label->setText("serendipity");
    plain.window.show();
    while (!(plain.window.windowHandle() && plain.window.windowHandle()->isExposed()))
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    plain.window.repaint();
    floor_ms.push_back(ms_since(plain_start));
  }
  report(state, median(ms), 10.0, median(floor_ms));
}
BENCHMARK(BM_OverlayFirstPaint)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_OverlayUpdatePerStreamedToken(benchmark::State& state) {
  app();
  const double floor = std::getenv("QM_NO_FLOOR") ? 1.0 : label_text_floor_ms();
  core::QtMainExecutor main;
  ui::QtLookupOverlayHost host(bench::quimbral_light(), nullptr);
  qm::testing::RecordingOverlayCommands commands;
  auto run = std::make_shared<lookup::LookupRunEntity>(main, found_run());
  run->update([](lookup::LookupRun& r) {
    (void)r.start_external_ai_stream();
    return lookup::RunChange::Status;
  });
  auto open = host.open_lookup_overlay_window(commands, run);
  QWidget* window = host.open_views().back()->shell().window();
  settle_and_paint(window);
  std::vector<double> ms;
  std::string explanation = "Serendipity is a happy accident.";
  PaintCount count(window);
  std::vector<double> painted_ms;  // the tokens whose change was on screen (the rest scrolled below it)
  // The AI worker's side, outside the figure: the answer so far, which cuts each change once.
  lookup::LookupAiAnswerStream stream;
  for (auto& update : stream.apply(lookup::LookupAiField::Entry, "serendipity", {}))
    run->update([&](lookup::LookupRun& r) { return lookup::changed_if(r.apply_ai_field(std::move(update)), lookup::RunChange::AiText); });
  for (auto& update : stream.apply(lookup::LookupAiField::Translation, "счастливая случайность", {}))
    run->update([&](lookup::LookupRun& r) { return lookup::changed_if(r.apply_ai_field(std::move(update)), lookup::RunChange::AiText); });
  settle_and_paint(window);
  for (auto _ : state) {
    explanation += " more words";
    std::vector<lookup::LookupAiFieldUpdate> updates = stream.apply(lookup::LookupAiField::Explanation, explanation, {});
    const int paints = count.paints;
    const auto start = Clock::now();
    run->update([&](lookup::LookupRun& r) {
      bool changed = false;
      for (auto& update : updates) changed |= r.apply_ai_field(std::move(update));
      return lookup::changed_if(changed, lookup::RunChange::AiText);
    });
    settle_and_paint(window);
    const double took = ms_since(start);
    ms.push_back(took);
    state.SetIterationTime(took / 1000.0);
    if (count.paints != paints) painted_ms.push_back(took);
  }
  // The figure is the tokens that painted: the others changed only lines scrolled out of view.
  report(state, median(painted_ms), 1.0, floor);
  state.counters["all_tokens_ms"] = median(ms);
  state.counters["painted_tokens"] = static_cast<double>(painted_ms.size());
}
BENCHMARK(BM_OverlayUpdatePerStreamedToken)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// A text of about `bytes` that differs from the one before in its first characters.
std::string hostile_text(int index, std::size_t bytes) {
  std::string text = std::to_string(index) + " ";
  while (text.size() < bytes) text += "serendipity happens to those who look ";
  return text;
}

void BM_OverlayLongestStallWithAOneMegabyteAnswer(benchmark::State& state) {
  auto& application = app();
  const double floor = label_text_floor_ms();
  core::QtMainExecutor main;
  ui::QtLookupOverlayHost host(bench::quimbral_light(), nullptr);
  qm::testing::RecordingOverlayCommands commands;
  double longest = 0;
  for (auto _ : state) {
    auto run = std::make_shared<lookup::LookupRunEntity>(main, found_run());
    run->update([](lookup::LookupRun& r) {
      (void)r.start_external_ai_stream();
      return lookup::RunChange::Status;
    });
    auto open = host.open_lookup_overlay_window(commands, run);
    QWidget* window = host.open_views().back()->shell().window();
    settle_and_paint(window);
    std::atomic<int> applied{0};
    constexpr int kUpdates = 300 + 4;
    // The AI worker's side: build each update, cut it through the answer so far, hand the fields
    // to the main thread.
    std::thread worker([&] {
      lookup::LookupAiAnswerStream stream;
      for (int i = 0; i < kUpdates; ++i) {
        server::AiLookupProgress progress;
        if (i < 300)
          progress = {server::AiLookupExplanation{hostile_text(i, 1'000'000)}, i};
        else if (i == 300)
          progress = {server::AiLookupEntry{hostile_text(i, 900'000)}, i};
        else if (i == 301)
          progress = {server::AiLookupTranslation{hostile_text(i, 900'000)}, i};
        else if (i == 302)
          progress = {server::AiLookupAlternatives{{hostile_text(i, 900'000)}}, i};
        else
          progress = {server::AiLookupExplanation{hostile_text(i, 900'000)}, i};
        main.post([&, run, fields = lookup::stream_ai_progress(stream, std::move(progress))]() mutable {
          run->update([&](lookup::LookupRun& r) {
            bool changed = false;
            for (auto& field : fields) changed |= r.apply_ai_field(std::move(field));
            return lookup::changed_if(changed, lookup::RunChange::AiText);
          });
          ++applied;
        });
      }
    });
    application.longest_ms = 0;
    while (applied < kUpdates) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    worker.join();
    settle_and_paint(window);
    QCoreApplication::processEvents();
    longest = std::max(longest, application.longest_ms);
    state.SetIterationTime(application.longest_ms / 1000.0);
    open.window->close();
    QCoreApplication::processEvents();
  }
  report(state, longest, 50.0, floor);
}
BENCHMARK(BM_OverlayLongestStallWithAOneMegabyteAnswer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);


// A WordNet-size pack's card for the word: a headword and two senses.
dictionary::DictionaryCard wordnet_card(int index, const std::string& headword) {
  return {.dictionary_id = "wordnet-" + std::to_string(index),
          .title = "WordNet copy " + std::to_string(index),
          .headword = headword,
          .definitions = {"the faculty of making fortunate discoveries by accident",
                          "good luck in making unexpected and fortunate discoveries"},
          .status = dictionary::DictionaryCardStatus::Found};
}

// Each lookup reads another word, as the user's next one does.
std::vector<dictionary::DictionaryCard> wordnet_cards(int count) {
  static int lookups = 0;
  const std::string headword = "serendipity-" + std::to_string(++lookups);
  std::vector<dictionary::DictionaryCard> cards;
  for (int i = 0; i < count; ++i) cards.push_back(wordnet_card(i, headword));
  return cards;
}

lookup::LookupRun loading_run() {
  auto snapshot = lookup::LookupTriggerSnapshot::mocked_no_word(1, 700, 300);
  snapshot.word_candidate = lookup::LookupWordCandidate(lookup::LookupWordFound{"serendipity", "bench", {}});
  auto run = lookup::LookupRun::make(lookup::LookupTriggerKind::Hotkey, std::move(snapshot), lookup::LookupRunState::Loading);
  run.overlay_frame = {460, 308, 480, 320};
  return run;
}

// One lookup as the user meets it: the overlay opens on the loading run and is painted, then the
// dictionary stage's cards arrive; the figure is from their arrival to the window repainted with
// them, and `all_ms` to every card built (those below the visible part come on later turns).
double cards_shown_ms(core::QtMainExecutor& main, ui::QtLookupOverlayHost& host, int count,
                      double* all_ms = nullptr) {
  qm::testing::RecordingOverlayCommands commands;
  auto run = std::make_shared<lookup::LookupRunEntity>(main, loading_run());
  auto open = host.open_lookup_overlay_window(commands, run);
  QWidget* window = host.open_views().back()->shell().window();
  while (!(window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed()))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  settle_and_paint(window);
  auto cards = wordnet_cards(count);
  PaintCount paints(window);
  const auto start = Clock::now();
  run->update([&](lookup::LookupRun& r) {
    return lookup::changed_if(r.apply_dictionary_cards(std::move(cards)),
                              lookup::RunChange::Status | lookup::RunChange::Cards);
  });
  // The first frame: the run's delivery, the layout and the paint are posted events, which the
  // event loop takes before the timers that build the cards below the visible part.
  for (int pass = 0; pass < 3; ++pass) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  }
  const double took = ms_since(start);
  if (paints.paints == 0) std::fprintf(stderr, "bench_overlay: the cards were not painted\n");
  auto& surface = host.open_views().back()->surface();
  while (surface.cards_deferred()) QCoreApplication::processEvents();
  settle_and_paint(window);
  if (all_ms != nullptr) *all_ms = ms_since(start);
  open.window->close();
  QCoreApplication::processEvents();
  return took;
}

// The overlay's visible part holds three of these cards and the top of a fourth.
constexpr int kCardsInView = 4;

// Each iteration shows the floors (one card, and a visible part's worth) and the measured count
// one after the other, so that they see the same machine load.
void BM_OverlayCardsByPackCount(benchmark::State& state) {
  app();
  const int count = static_cast<int>(state.range(0));
  core::QtMainExecutor main;
  ui::QtLookupOverlayHost host(bench::quimbral_light(), nullptr);
  host.warm_up();
  while (host.warm_up_step() != ui::OverlayWarmUpStep::Done) {
  }
  for (int i = 0; i < 3; ++i) (void)cards_shown_ms(main, host, count);
  std::vector<double> ms, floor_ms, view_floor_ms, all_ms;
  for (auto _ : state) {
    floor_ms.push_back(cards_shown_ms(main, host, 1));
    view_floor_ms.push_back(cards_shown_ms(main, host, kCardsInView));
    double all = 0;
    const double took = cards_shown_ms(main, host, count, &all);
    ms.push_back(took);
    all_ms.push_back(all);
    state.SetIterationTime(took / 1000.0);
  }
  const double floor = median(floor_ms);
  report(state, median(ms), 1.3 * floor, floor);
  state.counters["all_cards_ms"] = median(all_ms);
  const double view_floor = median(view_floor_ms);
  state.counters["view_floor_ms"] = view_floor;
  state.counters["vs_view_floor"] = view_floor > 0 ? median(ms) / view_floor : 0;
}
BENCHMARK(BM_OverlayCardsByPackCount)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
