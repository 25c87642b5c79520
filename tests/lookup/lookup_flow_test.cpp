/*
 * Drives a LookupFlow, over real settings and dictionary stores in a temporary directory, with
 * scripted capture, recognition, AI, session, history and overlay. A press queues a capture on the
 * capture worker; the main executor then takes its snapshot, opens a run with its overlay, and has
 * the background executor make the dictionary cards and afterwards call the AI service. The end of
 * that chain hands the run to the history. The executors run by hand: a test either drains them
 * with settle() or steps them one at a time to stop the chain at a chosen point and act there.
 * Scripted answers therefore have to be queued before the executor that consumes them runs, and
 * the results are read from the fakes and from the flow's active run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/executor.h"
#include "dictionary/catalog.h"
#include "dictionary/starter.h"
#include "log/log.h"
#include "log_capture.h"
#include "lookup/lookup_flow.h"
#include "pack_writer.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/fake_source_context_reader.h"
#include "platform/fake/scripted_clipboard.h"
#include "platform/fake/scripted_permissions.h"
#include "platform/fake/scripted_pointer.h"
#include "platform/fake/scripted_text_recognizer.h"
#include "temp_dir.h"

using namespace qm;
using lookup::LookupOverlayDismissReason;
using lookup::LookupRunState;
using platform::PointF;
using platform::RecognizedLine;
using platform::RecognizedText;
using server::AiLookupProgress;

namespace qm::lookup {
// Writes straight into the flow's state_, so that a test can start the id counter at a value that
// presses alone would not reach; the saturation test sets it to the largest uint64.
struct LookupFlowTestAccess {
  static void set_next_snapshot_id(LookupFlow& flow, std::uint64_t id) { flow.state_.next_snapshot_id = id; }
};
}  // namespace qm::lookup

namespace {

// Answers like the scripted recognizer, or throws when told to (a broken engine).
class BreakableRecognizer final : public platform::TextRecognizer {
 public:
  // Holds the queued answers and keeps the requests and warmed languages. Tests fill and read it
  // directly, since this class only adds failures in front of it.
  platform::ScriptedTextRecognizer script;
  bool throw_next = false;
  bool fail_after_focus_line = false;  // the next answer's line at the focus goes on, then it fails
  Result<RecognizedText, platform::RecognitionError> recognize(const platform::RgbaView& image,
                                                              const platform::RecognitionRequest& request) override {
    // std::exchange clears the switch before the exception leaves, so exactly one recognition
    // fails and the next gets its scripted answer. The test of the capture task's ways out needs
    // that: its second lookup has to find a word through the same recognizer.
    if (std::exchange(throw_next, false)) throw std::runtime_error("engine crashed");
    // The script is run in full, so it uses up one queued answer and hands on the line at the
    // focus through the request. Its result is then thrown away and an error returned, which
    // leaves the flow with a word already delivered and a recognition that failed afterwards.
    if (std::exchange(fail_after_focus_line, false)) {
      (void)script.recognize(image, request);
      return Err{platform::ScriptedTextRecognizer::error("timed out")};
    }
    return script.recognize(image, request);
  }
  platform::RecognizerLabels labels() const override { return script.labels(); }
  platform::RecognizerLabels labels_for(std::string_view language) const override { return script.labels_for(language); }
  // Forwarded so that the script's warmed_languages fills up; the warm-up tests read there which
  // languages the flow asked for and in what order.
  Result<void, platform::RecognitionError> warm_language(std::string_view language, std::stop_token stop) override {
    return script.warm_language(language, std::move(stop));
  }
};

// One scripted AI call: streamed changes, then an outcome, an error, or a thrown failure.
struct AiScript {
  // Sent in order before the ending is decided, so a script can stream part of an answer and still
  // fail.
  std::vector<AiLookupProgress> progress;
  // The endings are looked at in the order throws, error, outcome, and the first one set wins. A
  // script with none of them ends in a contract error, so a call that no test planned for shows up
  // as a failed AI stage and not as an empty answer.
  std::optional<server::AiLookupOutcome> outcome;
  std::optional<server::ServerClientError> error;
  bool throws = false;
};

// Takes one script from the front of the queue for each call that is not cancelled and plays it on
// the calling thread. The recorded vectors grow together, so index i in each of them belongs to
// the same call.
class ScriptedAiService final : public server::AiLookupService {
 public:
  std::deque<AiScript> scripts;
  std::vector<server::AiLookupRequest> requests;
  std::vector<server::AiLookupCancelFlag> flags;  // as each call received it
  // The flag's value copied at the start of the call. The entries in flags are shared with the
  // flow and may be raised later, so they cannot tell whether a call began cancelled.
  std::vector<bool> cancelled_at_call;

  Result<server::AiLookupOutcome, server::ServerClientError> define_ai_lookup(
      std::string, server::AiLookupRequest request, server::AiLookupCancelFlag cancel,
      server::AiLookupProgressCallback progress) override {
    // Recorded before the cancellation check, so a cancelled call counts as a request too. A test
    // that finds one request after a retry thereby knows that the old worker did not reach the
    // service at all.
    requests.push_back(std::move(request));
    flags.push_back(cancel);
    cancelled_at_call.push_back(cancel->load());
    // A call whose flag is raised ends as the real client's cancellation poll would end it.
    if (cancel->load()) return Err{server::ServerClientError::cancelled()};
    // A cancelled call has returned by now, so it leaves its script for the next one. An empty
    // queue gives a default script, which falls through to the contract error at the end.
    AiScript script = scripts.empty() ? AiScript{} : std::move(scripts.front());
    if (!scripts.empty()) scripts.pop_front();
    for (auto& change : script.progress) progress(change);
    if (script.throws) throw std::runtime_error("worker failed");
    if (script.error) return Err{*script.error};
    if (script.outcome) return *script.outcome;
    return Err{server::ServerClientError::contract("no script")};
  }
};

// A session whose token is empty until a test sets it, which is the signed-out state. With AI
// Context on, a run then ends denied with the request to sign in. sign_in() only counts and
// supplies no token, so a test can see that the call was passed on without the run changing.
class FakeSession final : public account::LookupSession {
 public:
  std::optional<std::string> token;
  int sign_ins = 0;
  const std::optional<std::string>& session_token() const override { return token; }
  void sign_in() override { ++sign_ins; }
};

// Keeps each recording and, beside it, the flow's active run as it was when the recording came:
// the flow hands over the run it is running.
class RecordingHistory final : public history::LookupRecorder {
 public:
  // Not owned. The fixture sets it once the flow exists, and the test that watches the flow being
  // destroyed clears it first, since the pointer would otherwise outlive its target.
  const lookup::LookupFlow* flow = nullptr;
  std::vector<history::HistoryLookupRecording> recordings;
  std::vector<lookup::LookupRun> recorded;
  void record_lookup(history::HistoryLookupRecording recording) override {
    // ASSERT returns from this function when it fails, so the active run is not dereferenced when
    // there is none, and nothing is recorded.
    ASSERT_TRUE(flow && flow->active_run());
    const lookup::LookupRun& run = flow->active_run()->run();
    EXPECT_EQ(recording.snapshot_id, run.snapshot.snapshot_id);
    EXPECT_EQ(recording.ai_display_text, run.ai_display_text());
    // The checks above read the recording, so the move has to follow them. The run is pushed as a
    // copy: a retry or a direct AI request goes on changing the active run, and the tests compare
    // the state it had at this moment.
    recordings.push_back(std::move(recording));
    recorded.push_back(run);
  }
};

// Holds the sending end of the channel through which the flow learns that a closed window is gone.
// Whether close() uses it is fixed when the window is made, so a test that wants a silent window
// has to change the host's switch before the lookup that opens it.
class FakeOverlayWindow final : public lookup::LookupOverlayWindow {
 public:
  FakeOverlayWindow(lookup::LookupOverlayWindowId id, core::Sender<lookup::LookupOverlayClosed> closed,
                    bool signals_release)
      : id_(id), closed_(std::move(closed)), signals_release_(signals_release) {}
  lookup::LookupOverlayWindowId id() const override { return id_; }
  void close() override {
    // Counted before the signal and on repeated calls too, so a window closed twice shows 2
    // although it reports its release once.
    closed_calls++;
    // The sender is dropped after the first message, so a second close() sends nothing. A window
    // that does not signal keeps its sender, and the flow has to fall back on its time limit.
    if (signals_release_ && closed_) {
      (void)closed_->send({});
      closed_.reset();
    }
  }
  int closed_calls = 0;

 private:
  lookup::LookupOverlayWindowId id_;
  std::optional<core::Sender<lookup::LookupOverlayClosed>> closed_;
  bool signals_release_;
};

// Opens fake windows and keeps them, with their runs, in the order of opening. The shared
// ownership lets a test look at a superseded run or a closed window after the flow has let go of
// it; runs[i] belongs to windows[i].
class FakeOverlayHost final : public lookup::LookupOverlayHost {
 public:
  bool windows_signal_release = true;  // false: a window that never reports its release
  bool opens_windows = true;           // false: a host that opens no window at all
  std::vector<std::shared_ptr<FakeOverlayWindow>> windows;
  std::vector<std::shared_ptr<lookup::LookupRunEntity>> runs;
  int warm_ups = 0;
  std::function<void()> on_open;  // called as each window opens
  // The number of cards in each delivery of a run to its window, as the window would draw them.
  std::vector<std::size_t> delivered_cards;
  std::vector<core::Subscription> observations;

  void warm_up() override { ++warm_ups; }
  lookup::OpenLookupOverlay open_lookup_overlay_window(lookup::LookupOverlayCommands&,
                                                       std::shared_ptr<lookup::LookupRunEntity> run) override {
    // Called before the window is stored and before the run is observed. A hook therefore sees the
    // state at the moment the flow asks for a window, and background work it runs can only post
    // its reply, which is counted below if the flow applies it after this call.
    if (on_open) on_open();
    auto [sender, receiver] = core::make_channel<lookup::LookupOverlayClosed>();
    // The null window stands for a host that cannot open one. The run is neither kept nor observed
    // in this case, so windows, runs and delivered_cards stay empty and window() on the fixture
    // may not be called.
    if (!opens_windows) return {nullptr, std::move(receiver)};
    // The id is the window's place counted from 1, taken before the window is stored: the first
    // gets 1, the second 2. The id one above the newest window's therefore names no window, which
    // a test uses for a stray paint report.
    auto window = std::make_shared<FakeOverlayWindow>(windows.size() + 1, std::move(sender), windows_signal_release);
    windows.push_back(window);
    // The observer is in place before the window is returned, so a change applied directly after
    // the opening is counted. The entry is the number of cards at that delivery, so {1} means one
    // delivery that already had its card.
    observations.push_back(run->observe(
        [this](const lookup::LookupRun& shown, lookup::RunChange) { delivered_cards.push_back(shown.cards.size()); }));
    // Moved last, because the observation above still needs the pointer.
    runs.push_back(std::move(run));
    return {window, std::move(receiver)};
  }
};

// The box spans x 140 to 200 and y 80 to 100, so the pointer at (160, 90) lies inside it. The
// lookups pressed at (700, 400) depend on these numbers: another pointer or another display size
// would put the pointer elsewhere in the crop.
RecognizedText one_word(const char* word) {
  // The crop of a 1440 x 900 display around (700, 400) starts at (540, 310): the pointer is at (160, 90).
  return RecognizedText{{RecognizedLine{word, 0.9f, {{word, 140, 80, 60, 20, 0.9f}}}}};
}

// `word` under the pointer with a line of text above and below it.
RecognizedText lines_around(const char* word) {
  // Only the second box of the middle line, x 140 to 200 and y 80 to 100, holds the pointer at
  // (160, 90). The line above ends at y 70 and the one below starts at y 110, so they serve as
  // context alone, and the tests expect "the bank", "an [[accounts]]" and "was closed" separated
  // by blank lines.
  return RecognizedText{{RecognizedLine{"the bank", 0.9f, {{"the", 100, 50, 35, 20, 0.9f}, {"bank", 140, 50, 60, 20, 0.9f}}},
                         RecognizedLine{std::string("an ") + word, 0.9f,
                                        {{"an", 100, 80, 35, 20, 0.9f}, {word, 140, 80, 60, 20, 0.9f}}},
                         RecognizedLine{"was closed", 0.9f,
                                        {{"was", 100, 110, 35, 20, 0.9f}, {"closed", 140, 110, 60, 20, 0.9f}}}}};
}

// The 1 and 0 after the answer are what the tests read back from the run as LookupAiTransport{1,
// 0}.
server::AiLookupOutcome answer(const char* entry, const char* translation = "счёт") {
  return {{entry, translation, {}, "A record."}, 1, 0};
}

// A flow over real stores in a temporary data directory with the carried core pack installed and
// selected, scripted capture, recognition, AI, session, history and overlay, and every executor
// run by hand.
struct FlowFixture {
  // Declared first and so destroyed last: the directory outlasts the stores that keep their files
  // in it.
  qm::testing::TempDir temp;
  std::filesystem::path dir = temp.path();
  // Declared before the stores and the flow, which are built on them, so that they are still there
  // when those are destroyed.
  core::ManualExecutor main, capture_worker, background;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<dictionary::DictionaryStore> dictionary;
  std::shared_ptr<startup::Startup> startup;
  std::shared_ptr<lookup::LookupFlow> flow;
  std::shared_ptr<platform::LookupServices> services = std::make_shared<platform::LookupServices>();
  // This pointer and the next two look into fakes that the services own. They stay valid as long
  // as services does, and let a test script or inspect a fake after it was handed over.
  platform::FakeSourceContextReader* source = nullptr;
  platform::FakeDisplaySource* displays = nullptr;  // its list_calls: the capture's display cache filled
  BreakableRecognizer* recognizer = nullptr;
  std::shared_ptr<ScriptedAiService> ai = std::make_shared<ScriptedAiService>();
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::shared_ptr<RecordingHistory> history = std::make_shared<RecordingHistory>();
  std::shared_ptr<FakeOverlayHost> overlay = std::make_shared<FakeOverlayHost>();
  std::shared_ptr<platform::ScriptedClipboard> clipboard = std::make_shared<platform::ScriptedClipboard>();
  // The pointer the flow reads itself (the development lookup).
  std::shared_ptr<platform::ScriptedPointerPosition> pointer = std::make_shared<platform::ScriptedPointerPosition>();

  // `runs_posted_jobs`: the flow may run the main jobs already posted, as the program's may.
  explicit FlowFixture(bool ready = true, bool runs_posted_jobs = false) {
    // The settings come first because the dictionary store is built on them, and both come before
    // the startup and the flow.
    settings = std::make_shared<settings::SettingsStore>(main, dir / "settings.json");
    const auto packs = dir / "dictionary-packs";
    std::filesystem::create_directories(packs);
    // The pack has to be on disk before open_dir() below reads the directory, or the runtime would
    // start without it. The check is an EXPECT because a constructor cannot use ASSERT, which
    // returns from the enclosing function.
    EXPECT_TRUE(dictionary::install_starters_from_catalog(packs, dictionary::bundled_catalog(), {"en"}, nullptr));
    dictionary = std::make_shared<dictionary::DictionaryStore>(
        main, packs, settings, dictionary::DictionaryCatalogSource::local_index(packs / "index.json"));
    auto opened = dictionary::DictionaryRuntime::open_dir(
        packs, dictionary::DictionaryCatalogSource::from_url(std::string(dictionary::kBuiltInCatalogUrl)));
    EXPECT_TRUE(opened);
    // The EXPECT above does not stop the constructor, so the result is tested again before it is
    // dereferenced.
    if (opened) dictionary->replace_runtime(std::make_shared<dictionary::DictionaryRuntime>(std::move(*opened)));
    (void)settings->apply([](settings::SettingsState& s) {
      // One selected pack means one card per run, which is what the tests that expect cards.size()
      // to be 1 rely on.
      return s.set_dictionary_card_order({"quimbral-core-en-en"}, "Selected the core pack.");
    });
    auto permissions = std::make_shared<platform::ScriptedPermissionProvider>();
    startup = std::make_shared<startup::Startup>(main, settings, dictionary, std::nullopt, true, std::nullopt, permissions);
    auto displays = std::make_unique<platform::FakeDisplaySource>();
    displays->displays = std::vector{platform::make_display(1, 0, 0, 1440, 900)};
    displays->pointer = PointF{700, 400};
    // The local owner hides the member of the same name, hence this->. The raw pointer has to be
    // taken before the owner is moved into the services.
    this->displays = displays.get();
    auto reader = std::make_unique<platform::FakeSourceContextReader>();
    // The front window that each lookup reads until a test changes it; the copied text and the
    // source context checks name Firefox and Docs.
    reader->next = {"Firefox", "org.mozilla.firefox", "Docs"};
    source = reader.get();
    auto breakable = std::make_unique<BreakableRecognizer>();
    recognizer = breakable.get();
    services->displays = std::move(displays);
    services->grabber = std::make_unique<platform::FakeScreenGrabber>();
    services->source_context = std::move(reader);
    services->recognizer = std::move(breakable);
    // Built after the services are filled and after each store exists. The last member is the hook
    // that lets the flow run main jobs already posted; it is empty unless the test asked for it.
    flow = std::make_shared<lookup::LookupFlow>(lookup::LookupFlowDeps{.main = main,
                                                                      .background = background,
                                                                      .capture_worker = capture_worker,
                                                                      .settings = *settings,
                                                                      .dictionary = *dictionary,
                                                                      .startup = *startup,
                                                                      .capture = *services,
                                                                      .ai = *ai,
                                                                      .session = *session,
                                                                      .history = *history,
                                                                      .overlay = *overlay,
                                                                      .clipboard = *clipboard,
                                                                      .pointer = *pointer,
                                                                      .run_posted_main_jobs = run_posted_jobs(runs_posted_jobs)});
    // Possible only now that the flow exists, and needed before its first recording, since
    // record_lookup() fails without it.
    history->flow = flow.get();
    flow->activate();
    // Drains what activation posted before Ready is announced. The second settle() then runs the
    // capture and pack warm-ups, so a ready fixture starts a test with empty queues. The overlay's
    // warm-up stays out, because it waits for the main clock to be advanced.
    settle();
    if (ready) startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
    settle();
  }
  // Members are destroyed in reverse order, which would take the overlay, history, session and
  // services away before the flow. Releasing the flow here lets it close its open window while
  // everything it uses is still alive.
  ~FlowFixture() { flow.reset(); }

  // As QtMainExecutor::run_posted: the jobs queued at the call, not the ones they post.
  std::function<void()> run_posted_jobs(bool wanted) {
    // An empty function means that the flow has no such hook: posted main jobs then wait for
    // run_main() or settle(), which lets a test look at the state between them.
    if (!wanted) return {};
    return [this] {
      // The count is taken once. With two jobs queued, the first of which posts a third, the loop
      // runs two and leaves the third; reading pending() afresh would run it too. The loop also
      // ends early when run_one() finds nothing.
      for (std::size_t queued = main.pending(); queued > 0 && main.run_one(); --queued) {
      }
    };
  }

  // Runs every executor until none has work left.
  void settle() {
    // The counts are added and not joined with ||, so each pass runs all three executors even when
    // the first had work. A job on one may post to another, so the loop ends only after a whole
    // pass that ran nothing. Work that waits for a time is not run: that takes main.advance().
    while (capture_worker.run_all() + background.run_all() + main.run_all() > 0) {
    }
  }
  // Runs the main thread only: background work stays queued.
  void run_main() { main.run_all(); }
  // Settles after the change, so the flow has seen the new setting before the test presses the
  // hotkey.
  void set_ai_context(bool enabled) {
    (void)settings->apply([enabled](settings::SettingsState& s) { return s.set_ai_context_enabled(enabled); });
    settle();
  }
  // One whole lookup at the fixture's pointer. The answer is appended, so an answer left over from
  // an earlier lookup would be used before this one.
  void lookup(const char* word) {
    recognizer->script.answers.push_back(one_word(word));
    flow->trigger_hotkey_lookup(700, 400);
    settle();
  }
  // Needs an active run. A test where there may be none asserts active_run() first.
  [[nodiscard]] const lookup::LookupRun& run() const { return flow->active_run()->run(); }
  // The newest window's id, whether or not it is still open. Tests use it after a dismissal to
  // send a second one, which the flow has to take as stale.
  [[nodiscard]] lookup::LookupOverlayWindowId window() const { return overlay->windows.back()->id(); }
};

// Turns the flow's log events into the sequence of states a run went through. Repeats in a row are
// folded, so "Loading", "Loading", "AI denied" gives two entries, while a state that comes back
// after another one is listed again.
std::vector<std::string> states_logged(const qm::testing::LogCapture& capture) {
  std::vector<std::string> states;
  for (const auto& event : capture.events()) {
    // Other parts of the program may log a state of their own, so only the flow's target counts.
    if (event.target != "quimbral_desktop_vexa::lookup::flow") continue;
    if (auto state = event.value("state"); state && (states.empty() || states.back() != *state))
      states.push_back(*state);
  }
  return states;
}

}  // namespace

// With AI Context off the chain still reaches its AI stage, which ends the run denied without
// calling the service. That end is also what hands the run to the history, so a refused run is
// recorded once like an answered one.
TEST(LookupFlowChains, AiOffEndsDeniedWithOneHandOffAndTheDesignedCopy) {
  FlowFixture f;
  f.set_ai_context(false);
  // Installed after the setting was changed and settled, so that the listed states belong to this
  // lookup alone.
  qm::testing::LogCapture capture;
  f.lookup("accounts");

  EXPECT_EQ(states_logged(capture), (std::vector<std::string>{"Loading", "Dictionary found", "AI denied"}));
  EXPECT_EQ(f.run().failure_reason, "AI Context is turned off in Lookup.");
  EXPECT_TRUE(f.ai->requests.empty());
  ASSERT_EQ(f.history->recorded.size(), 1u);
  EXPECT_EQ(f.history->recorded[0].state, LookupRunState::AiDenied);

  // A denied run can still be copied: the text carries the term, its source, a line saying that
  // the AI is unavailable, and the definitions from the card that was found.
  f.flow->copy_run_result(f.flow->active_run());
  ASSERT_EQ(f.clipboard->written.size(), 1u);
  EXPECT_EQ(f.clipboard->written[0],
            "Quimbral lookup: accounts\nSource app: Firefox\nSource window: Docs\nAI unavailable.\nQuimbral Core "
            "English definitions:\n- A record of money received, spent, or owed.\n- A profile or identity used to "
            "access a service.");
  EXPECT_EQ(f.run().copy_status.kind, lookup::LookupCopyStatus::Kind::Copied);
}

// Runs the executors separately, so that the queue lengths show on which of them each warm-up job
// was put before any job has run.
TEST(LookupFlowWarmUp, WarmsCaptureEnginesAndSelectedPacksOnceAtTheFirstReady) {
  FlowFixture f(/*ready=*/false);
  int recognizer_warm_ups = 0;
  f.services->warm_up_recognizer = [&](std::stop_token) { ++recognizer_warm_ups; };
  qm::testing::LogCapture capture;
  f.settle();
  EXPECT_EQ(recognizer_warm_ups, 0) << "nothing is warmed before Ready";
  EXPECT_FALSE(capture.contains("Selected dictionary packs warmed"));

  f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
  f.run_main();  // the stage's notification reaches the flow
  EXPECT_EQ(f.capture_worker.pending(), 1u) << "the capture path is warmed on the capture worker";
  EXPECT_EQ(f.background.pending(), 1u) << "the packs are validated on the background executor";
  EXPECT_EQ(f.main.pending(), 0u);
  f.settle();
  EXPECT_EQ(recognizer_warm_ups, 1);
  EXPECT_EQ(f.displays->list_calls, 1) << "the capture's display cache is filled before the first lookup";
  EXPECT_TRUE(capture.contains("Lookup capture and recognition warmed"));
  const auto packs = capture.with_message("Selected dictionary packs warmed");
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].value("pack_count"), "1");
  EXPECT_EQ(packs[0].value("opened_count"), "1");
  EXPECT_EQ(f.overlay->warm_ups, 0) << "the overlay's drawing waits until the Ready page has been drawn";
  EXPECT_EQ(f.source->reads, 0);
  // The overlay's warm-up and the first read of the source context hang on the main clock, which
  // moves only when a test advances it. The settle() before this line could therefore not have run
  // them.
  f.main.advance(lookup::kOverlayWarmUpDelay);
  f.settle();
  EXPECT_EQ(f.overlay->warm_ups, 1);
  EXPECT_EQ(f.source->reads, 1) << "the source reader's connection is made before the first hotkey";
  EXPECT_FALSE(capture.contains("Lookup trigger requested"));

  // Ready again (the stage is re-announced, or left and reached again): no second warm-up.
  f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
  f.settle();
  // Advanced a second time so that another delayed warm-up, had one been scheduled, would come due
  // now and show in the counts.
  f.main.advance(lookup::kOverlayWarmUpDelay);
  f.settle();
  EXPECT_EQ(recognizer_warm_ups, 1);
  EXPECT_EQ(capture.with_message("Selected dictionary packs warmed").size(), 1u);
  EXPECT_EQ(f.overlay->warm_ups, 1);
  EXPECT_EQ(f.source->reads, 1);
}

// A hotkey stops the pack warm-up before its job has run: the capture has the cores and the disk.
// The opened run starts it again, and it goes through; later lookups start no other.
TEST(LookupFlowWarmUp, TheHotkeyStopsThePackWarmUpAndTheOpenedRunStartsItAgain) {
  // Running the main executor alone leaves the pack warm-up queued in the background, so the press
  // falls between its queueing and its run.
  FlowFixture f(/*ready=*/false);
  qm::testing::LogCapture capture;
  f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
  f.run_main();
  ASSERT_EQ(f.background.pending(), 1u) << "the pack warm-up, queued";
  f.recognizer->script.answers.push_back(one_word("accounts"));
  f.flow->trigger_hotkey_lookup(700, 400);
  ASSERT_TRUE(f.background.run_one());  // the stopped warm-up's job returns at once
  EXPECT_FALSE(capture.contains("Selected dictionary packs warmed"));
  // Takes the capture through to an open run. The warm-up message must come from this part, since
  // none was logged when the stopped job returned.
  f.settle();
  ASSERT_TRUE(f.flow->active_run());
  EXPECT_EQ(f.run().cards.size(), 1u);
  const auto warmed = capture.with_message("Selected dictionary packs warmed");
  ASSERT_EQ(warmed.size(), 1u) << "started again with the run, and gone through";
  EXPECT_EQ(warmed[0].value("opened_count"), "1");

  f.recognizer->script.answers.push_back(one_word("accounts"));
  f.flow->trigger_hotkey_lookup(700, 400);
  f.settle();
  EXPECT_EQ(capture.with_message("Selected dictionary packs warmed").size(), 1u) << "no second warm-up";
}

// The reading language's engines are warmed: the saved one at the first Ready (English through the
// recognizer's own warm-up, as before), and a changed "I'm reading" on the capture worker, where it
// runs between lookups; the next lookup then reads in that language.
TEST(LookupFlowWarmUp, WarmsTheReadingLanguageAtReadyAndAfterAChange) {
  // Saves the language and leaves the executors alone, so that the caller decides whether the
  // change has reached the flow.
  const auto read_in = [](FlowFixture& f, const char* code) {
    (void)f.settings->apply([code](settings::SettingsState& s) {
      return s.set_lookup_language(settings::LookupLanguageSide::Source, code);
    });
  };
  {
    SCOPED_TRACE("German saved before start");
    FlowFixture f(/*ready=*/false);
    int english_warm_ups = 0;
    f.services->warm_up_recognizer = [&](std::stop_token) { ++english_warm_ups; };
    read_in(f, "de");
    // The saved language has to be in place before Ready, since it is read when the first warm-up
    // starts.
    f.settle();
    f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
    f.settle();
    EXPECT_EQ(f.recognizer->script.warmed_languages, (std::vector<std::string>{"de"}));
    EXPECT_EQ(english_warm_ups, 0);
  }
  FlowFixture f(/*ready=*/false);
  int english_warm_ups = 0;
  f.services->warm_up_recognizer = [&](std::stop_token) { ++english_warm_ups; };
  read_in(f, "ja");
  f.settle();
  EXPECT_TRUE(f.recognizer->script.warmed_languages.empty()) << "nothing is warmed before Ready";
  // Passing through Japanese and back before Ready leaves no trace: what counts is the language
  // saved when Ready arrives. English goes through the warm_up_recognizer hook and not through
  // warm_language(), so the list of languages stays empty.
  read_in(f, "en");
  f.settle();
  f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
  f.settle();
  EXPECT_EQ(english_warm_ups, 1);
  EXPECT_TRUE(f.recognizer->script.warmed_languages.empty());

  read_in(f, "ru");
  // Only the main executor runs, so the job for the new language can be counted on the capture
  // worker before it is carried out.
  f.run_main();
  EXPECT_EQ(f.capture_worker.pending(), 1u) << "the new language is warmed on the capture worker";
  f.settle();
  EXPECT_EQ(f.recognizer->script.warmed_languages, (std::vector<std::string>{"ru"}));
  read_in(f, "ru");  // saved again unchanged, or another setting changed: nothing more to warm
  (void)f.settings->apply([](settings::SettingsState& s) { return s.set_ai_context_enabled(false); });
  f.settle();
  EXPECT_EQ(f.recognizer->script.warmed_languages.size(), 1u);

  f.recognizer->script.answers.push_back(one_word("слово"));
  f.flow->trigger_hotkey_lookup(700, 400);
  f.settle();
  ASSERT_FALSE(f.recognizer->script.requests.empty());
  // The scripted answer comes back whatever the language is, so the request has to be checked to
  // see that the saved one was passed on.
  EXPECT_EQ(f.recognizer->script.requests.back().language, "ru");
  ASSERT_TRUE(f.flow->active_run());
  EXPECT_EQ(f.run().snapshot.word_candidate.source_label(), "Apple Vision OCR (Russian)");
}

// A quit must not wait for the warm-up: what has not started never starts, and what runs sees
// the stop (the recognizer's own warm-up returns at its next step).
TEST(LookupFlowWarmUp, StopsAtQuit) {
  {
    SCOPED_TRACE("quit before the warm-up jobs ran");
    FlowFixture f(/*ready=*/false);
    int recognizer_warm_ups = 0;
    f.services->warm_up_recognizer = [&](std::stop_token) { ++recognizer_warm_ups; };
    qm::testing::LogCapture capture;
    f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
    f.run_main();
    // The jobs are queued but none has run. The clock is moved past the delay afterwards, so the
    // overlay's warm-up would also show if the stop did not reach it.
    f.flow->stop_background_work();
    f.main.advance(lookup::kOverlayWarmUpDelay);
    f.settle();
    EXPECT_EQ(recognizer_warm_ups, 0);
    EXPECT_EQ(f.overlay->warm_ups, 0);
    EXPECT_EQ(f.displays->list_calls, 0) << "the display cache is left empty";
    EXPECT_FALSE(capture.contains("Lookup capture and recognition warmed"));
    EXPECT_FALSE(capture.contains("Selected dictionary packs warmed"));
  }
  {
    SCOPED_TRACE("quit while the recognizer warms");
    FlowFixture f(/*ready=*/false);
    bool stopped_at_the_end = false;
    qm::testing::LogCapture capture;
    // The hook runs on the capture worker inside settle() and stops the flow from within. The
    // token is checked before and after, which shows that this very warm-up sees the stop and not
    // just a later one.
    f.services->warm_up_recognizer = [&](std::stop_token stop) {
      EXPECT_FALSE(stop.stop_requested());
      f.flow->stop_background_work();  // the quit arrives while the engines are being made
      stopped_at_the_end = stop.stop_requested();
    };
    f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
    f.settle();
    EXPECT_TRUE(stopped_at_the_end);
    EXPECT_FALSE(capture.contains("Lookup capture and recognition warmed")) << "a stopped warm-up is not reported";
  }
  {
    SCOPED_TRACE("a hotkey before the warm-up ran: the lookup does not wait for the warm-up");
    FlowFixture f(/*ready=*/false);
    int recognizer_warm_ups = 0;
    f.services->warm_up_recognizer = [&](std::stop_token) { ++recognizer_warm_ups; };
    f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
    f.run_main();
    // The lookup starts while the warm-up jobs are queued and drains every queue, so a count of 0
    // means that the warm-up was given up and not that it had no chance to run.
    f.lookup("accounts");
    f.main.advance(lookup::kOverlayWarmUpDelay);
    f.settle();
    EXPECT_EQ(recognizer_warm_ups, 0) << "the lookup makes what it needs itself";
    EXPECT_EQ(f.overlay->warm_ups, 0) << "its overlay has drawn already";
    EXPECT_EQ(f.run().display_term(), "accounts");
  }
}

// Two refusals at different depths: without a session the run goes through and ends denied, with
// its history entry; before Ready the press is turned away at once and leaves no run, no request
// and no used id.
TEST(LookupFlowChains, Refusals) {
  {
    SCOPED_TRACE("AI on without a session");
    FlowFixture f;
    qm::testing::LogCapture capture;
    f.lookup("accounts");
    EXPECT_EQ(f.run().state, LookupRunState::AiDenied);
    EXPECT_EQ(f.run().failure_reason, "Sign in to use AI Context.");
    const auto presentation = f.run().overlay_answer_presentation();
    ASSERT_TRUE(presentation);
    EXPECT_TRUE(presentation->offers_sign_in);
    const auto skipped = capture.with_message("Lookup AI request skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].value("reason"), "Sign in to use AI Context.");
    EXPECT_EQ(f.history->recorded.size(), 1u);
    f.flow->sign_in();
    EXPECT_EQ(f.session->sign_ins, 1);
  }
  {
    SCOPED_TRACE("before Ready");
    FlowFixture f(false);
    qm::testing::LogCapture capture;
    // Read before the press, so that the comparison below shows a refused press using up no id.
    const auto next = f.flow->next_snapshot_id();
    f.flow->trigger_hotkey_lookup(700, 400);
    f.settle();
    const auto skipped = capture.with_message("Lookup trigger skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].value("user_event"), "Hotkey ignored until startup is Ready.");
    EXPECT_EQ(f.flow->next_snapshot_id(), next);
    EXPECT_FALSE(f.flow->active_run());
    EXPECT_TRUE(f.recognizer->script.requests.empty());
  }
}

// The AI may name another headword than the one on screen. Its entry is compared with the term
// after lower-casing and collapsing spaces, and is looked up only when it differs: "account" finds
// a card and replaces the cards of "accounts", "  Accounts " counts as the same word, and "zzzxqv"
// finds nothing, so the earlier card stays.
TEST(LookupFlowChains, StreamedAnswerAndRefinedCards) {
  const struct {
    const char* description;
    const char* word;
    const char* entry;
    // Whether the cards were exchanged for those of the AI's entry; the run then has an
    // ai_refined_term.
    bool replaced;
    const char* log;
  } cases[] = {
      {"a different headword whose lookup finds a card", "accounts", "account", true,
       "AI-refined dictionary cards applied"},
      {"the same word once lower-cased and collapsed", "accounts", "  Accounts ", false,
       "AI-refined dictionary lookup skipped"},
      {"a different headword no pack knows", "accounts", "zzzxqv", false,
       "AI-refined dictionary lookup did not replace dictionary cards"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FlowFixture f;
    f.session->token = "token";
    AiScript script;
    script.progress = {{server::AiLookupEntry{c.entry}, 1}, {server::AiLookupTranslation{"сч"}, 2},
                       {server::AiLookupTranslation{"счёт"}, 3}};
    script.outcome = answer(c.entry);
    f.ai->scripts.push_back(script);
    qm::testing::LogCapture capture;
    f.lookup(c.word);

    // Exactly one call in each case: looking up the AI's headword touches the packs alone and asks
    // the service nothing more.
    ASSERT_EQ(f.ai->requests.size(), 1u);
    EXPECT_EQ(f.ai->requests[0].selected_text, c.word);
    EXPECT_TRUE(f.ai->requests[0].image_crop) << "the crop goes as PNG";
    EXPECT_EQ(f.run().state, LookupRunState::AiReady);
    EXPECT_EQ(f.run().ai_answer.translation, "счёт");
    EXPECT_EQ(f.run().ai_transport, (lookup::LookupAiTransport{1, 0}));
    EXPECT_EQ(f.run().ai_refined_term.has_value(), c.replaced);
    ASSERT_EQ(f.run().cards.size(), 1u);
    EXPECT_EQ(f.run().cards[0].status, dictionary::DictionaryCardStatus::Found) << "the earlier cards stay otherwise";
    EXPECT_TRUE(capture.contains(c.log));
    EXPECT_EQ(f.history->recorded.size(), 1u);
  }
}

// A service that sends huge answers: every update arrives cut, the cut is logged once per run,
// and the history gets the cut text.
TEST(LookupFlowChains, AHugeAnswerIsCutAndTheCutLoggedOnce) {
  FlowFixture f;
  f.session->token = "token";
  AiScript script;
  // Explanations of 1,000,000 to 1,000,004 letters: each update differs from the one before and
  // each is far over the cap, so the cut happens again and again while the log may mention it
  // once.
  for (int i = 0; i < 5; ++i)
    script.progress.push_back({server::AiLookupExplanation{std::string(1'000'000 + i, 'e')}, i});
  script.progress.push_back({server::AiLookupTranslation{std::string(900'000, 't')}, 9});
  // The entry is a word no pack knows, so the run keeps its cards and the test stays with the
  // lengths.
  script.outcome = {{"zzzxqv", std::string(900'000, 't'), {}, std::string(900'000, 'e')}, 1, 0};
  f.ai->scripts.push_back(script);
  qm::testing::LogCapture capture;
  f.lookup("accounts");

  EXPECT_EQ(f.run().state, LookupRunState::AiReady);
  EXPECT_TRUE(f.run().ai_answer_capped);
  // The text is all one-byte letters, so the cut keeps cap - 1 of them and puts the mark in the
  // last place. The size in bytes is then cap - 1 plus the mark's own bytes, which need not be
  // one.
  EXPECT_EQ(f.run().ai_answer.translation.size(), lookup::kAiAnswerCaps.translation - 1 + lookup::kAiAnswerCutMark.size());
  EXPECT_TRUE(f.run().ai_answer.explanation.ends_with(lookup::kAiAnswerCutMark));
  const auto capped = capture.with_message("Lookup AI answer capped");
  ASSERT_EQ(capped.size(), 1u) << "once per run, however many updates were cut";
  EXPECT_EQ(capped[0].value("explanation_cap"), std::to_string(lookup::kAiAnswerCaps.explanation));
  ASSERT_EQ(f.history->recorded.size(), 1u);
  EXPECT_LE(f.history->recorded[0].ai_display_text().size(), 4 * lookup::kAiAnswerCaps.whole);

  f.flow->retry_lookup(f.flow->active_run());
  // Queued after the retry and still in time: the retry has only posted its work, and the service
  // is not called until settle() runs it.
  f.ai->scripts.push_back(script);
  f.settle();
  EXPECT_EQ(capture.with_message("Lookup AI answer capped").size(), 2u) << "a retry is a run of its own";
}

// The dictionary stage does not wait for the window: its job is on the worker before the overlay
// is asked to open, so that it runs while the window maps.
TEST(LookupFlowActions, TheDictionaryJobStartsBeforeTheOverlayOpens) {
  FlowFixture f;
  // An optional, so that a host that was not asked to open a window differs from one that was
  // asked while no job was queued.
  std::optional<std::size_t> jobs_at_open;
  f.overlay->on_open = [&] { jobs_at_open = f.background.pending(); };
  f.recognizer->script.answers.push_back(one_word("accounts"));
  f.flow->trigger_hotkey_lookup(700, 400);
  f.capture_worker.run_all();
  f.run_main();  // the snapshot is accepted
  ASSERT_EQ(f.overlay->windows.size(), 1u);
  EXPECT_EQ(jobs_at_open, 1u) << "the dictionary job was on the worker when the window was asked for";
  // Only the dictionary job is run. The AI stage has no part in this: the cards have to be in the
  // run before it starts.
  f.background.run_one();
  f.run_main();
  EXPECT_FALSE(f.overlay->runs.back()->run().cards.empty()) << "its cards reach the open overlay's run";
}

// The dictionary stage's reply, back while the window was being opened, reaches the window inside
// the job that opened it: the event loop, which would let the display paint the window first,
// has not turned yet. A reply that is not back by then fills the window later, as it always did.
TEST(LookupFlowActions, CardsBackWhileTheWindowOpensReachItBeforeTheLoopTurns) {
  for (const bool back_at_open : {true, false}) {
    SCOPED_TRACE(back_at_open ? "back while the window opens" : "not back yet");
    // Gives the flow the hook for posted main jobs. Without it the cards' reply would wait for a
    // later main job in both cases, and the two could not be told apart.
    FlowFixture f(/*ready=*/true, /*runs_posted_jobs=*/true);
    // In the first case the dictionary job runs while the host is opening the window. Its reply is
    // posted to the main executor, where only the flow's hook can reach it before the current job
    // ends.
    f.overlay->on_open = [&] {
      if (back_at_open) f.background.run_all();
    };
    f.recognizer->script.answers.push_back(one_word("accounts"));
    f.flow->trigger_hotkey_lookup(700, 400);
    f.capture_worker.run_all();
    // One main job at a time, ending with the one that opened the window. What the checks below
    // find must therefore have happened inside that job; run_main() would also have let later jobs
    // fill the window.
    while (f.overlay->windows.empty() && f.main.run_one()) {
    }
    ASSERT_EQ(f.overlay->windows.size(), 1u);
    if (back_at_open) {
      EXPECT_EQ(f.run().cards.size(), 1u);
      EXPECT_EQ(f.overlay->delivered_cards, std::vector<std::size_t>{1}) << "one delivery, with the card";
    } else {
      EXPECT_EQ(f.run().state, LookupRunState::Loading);
      EXPECT_TRUE(f.run().cards.empty());
      EXPECT_TRUE(f.overlay->delivered_cards.empty());
    }
    f.settle();
    EXPECT_NE(f.run().state, LookupRunState::Loading);
    ASSERT_FALSE(f.overlay->delivered_cards.empty());
    EXPECT_EQ(f.overlay->delivered_cards.back(), 1u) << "the card is in the window either way";
  }
}

TEST(LookupFlowActions, AStaleSnapshotIsDropped) {
  FlowFixture f;
  f.recognizer->script.answers.push_back(one_word("first"));
  f.recognizer->script.answers.push_back(one_word("accounts"));
  f.flow->trigger_hotkey_lookup(700, 400);
  f.capture_worker.run_all();  // the first capture runs to its end
  // The first capture has finished, and its snapshot waits on the main executor. This press makes
  // 2 the id the flow waits for, so when snapshot 1 is looked at it no longer matches and is
  // dropped before a run or a window comes of it.
  f.flow->trigger_hotkey_lookup(700, 400);
  f.settle();
  ASSERT_TRUE(f.flow->active_run());
  EXPECT_EQ(f.run().snapshot.snapshot_id, 2u);
  EXPECT_EQ(f.run().display_term(), "accounts");
  EXPECT_EQ(f.overlay->windows.size(), 1u) << "the first snapshot never opened a run";
  EXPECT_EQ(f.history->recorded.size(), 1u);
}

TEST(LookupFlowActions, RetryRestartsTheChainOnTheSameSnapshot) {
  FlowFixture f;
  f.session->token = "token";
  f.ai->scripts.push_back({{}, answer("accounts"), {}, false});
  // A second script although one call is expected: if the old worker did call the service, it
  // would be answered as well, and the request count would show it.
  f.ai->scripts.push_back({{}, answer("accounts"), {}, false});
  f.recognizer->script.answers.push_back(one_word("accounts"));
  f.flow->trigger_hotkey_lookup(700, 400);
  // Up to the AI worker, which stays queued.
  f.capture_worker.run_all();
  f.run_main();
  f.background.run_one();  // the dictionary job
  // Applies the cards, which moves the run to streaming and queues the AI worker. The worker is
  // not run, so the retry arrives while it waits.
  f.run_main();
  ASSERT_EQ(f.run().state, LookupRunState::AiStreaming);
  const auto id = f.run().snapshot.snapshot_id;
  // A handle on the first chain's flag. After the retry cancel_flag() returns the new chain's, so
  // the old one could not be looked up any more.
  const auto old_flag = f.flow->cancel_flag();

  f.flow->retry_lookup(f.flow->active_run());
  EXPECT_TRUE(old_flag->load()) << "the old worker is cancelled";
  EXPECT_FALSE(f.flow->cancel_flag()->load());
  f.settle();
  EXPECT_EQ(f.run().snapshot.snapshot_id, id);
  EXPECT_EQ(f.run().retry_count, 1u);
  EXPECT_EQ(f.run().state, LookupRunState::AiReady);
  // The old worker's task was dropped while it was still queued: it never calls the service.
  ASSERT_EQ(f.ai->requests.size(), 1u);
  // The trace id ends in the snapshot id and the retry count: the first lookup retried once gives
  // "desktop-vexa-1-1". The retry can thus be told from the first try on the same snapshot.
  EXPECT_EQ(f.ai->requests[0].trace_id, "desktop-vexa-" + std::to_string(id) + "-1");
  EXPECT_FALSE(f.ai->cancelled_at_call[0]);
  ASSERT_EQ(f.history->recorded.size(), 1u) << "the cancelled chain handed nothing over";
  EXPECT_EQ(f.history->recorded[0].retry_count, 1u);
}

// A run without a word stops before the service and is recorded as it is. Asking about the screen
// then starts the AI stage again on the same snapshot, with no selected text and with the reason
// for the miss as its OCR context.
TEST(LookupFlowActions, AskAiAboutScreenSendsAScreenContextRequest) {
  FlowFixture f;
  f.session->token = "token";
  f.recognizer->script.answers.push_back(RecognizedText{});  // nothing readable
  f.flow->trigger_hotkey_lookup(700, 400);
  f.settle();
  ASSERT_EQ(f.run().state, LookupRunState::NoWord);
  EXPECT_TRUE(f.ai->requests.empty()) << "a run without a word never starts the AI by itself";
  EXPECT_EQ(f.history->recorded.size(), 1u) << "the chain ends at the AI stage, without a request";

  f.ai->scripts.push_back({{}, answer("account"), {}, false});
  const auto old_flag = f.flow->cancel_flag();
  f.flow->request_direct_ai(f.flow->active_run());
  // The first chain's flag is raised although that chain has ended, and the new request runs under
  // a flag of its own; its answer shows that it was not cancelled along with the old one.
  EXPECT_TRUE(old_flag->load());
  f.settle();
  ASSERT_EQ(f.ai->requests.size(), 1u);
  EXPECT_FALSE(f.ai->requests[0].selected_text);
  EXPECT_EQ(f.ai->requests[0].ocr_context, "Apple Vision OCR miss did not select a usable word near the cursor.");
  EXPECT_EQ(f.run().state, LookupRunState::AiReady);
  ASSERT_EQ(f.history->recorded.size(), 2u) << "the same snapshot goes again, now with its answer";
  EXPECT_EQ(f.history->recorded[1].snapshot.snapshot_id, f.history->recorded[0].snapshot.snapshot_id);
}

// The overlay host outlives the flow (boot releases it last): the flow closes its open window as
// it goes, and a closed window calls nothing more, so no button or queued call reaches a flow
// that is gone.
TEST(LookupFlowActions, TheFlowClosesItsOpenOverlayAsItGoes) {
  FlowFixture f;
  f.lookup("accounts");
  ASSERT_TRUE(f.flow->has_open_overlay());
  // The test's own reference keeps the window alive, so its count can be read once the flow is
  // gone.
  const std::shared_ptr<FakeOverlayWindow> window = f.overlay->windows.back();
  EXPECT_EQ(window->closed_calls, 0);
  // The recorder's pointer is not owned and would dangle after the next line.
  f.history->flow = nullptr;
  f.flow.reset();
  EXPECT_EQ(window->closed_calls, 1);
}

TEST(LookupFlowActions, ADismissalMidChainRecordsNothing) {
  const struct {
    const char* description;
    int background_jobs_before_dismissal;  // 0: the cards are pending; 2: the AI answer is queued
  } cases[] = {{"before the cards", 0}, {"with the AI answer on its way", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FlowFixture f;
    f.session->token = "token";
    f.ai->scripts.push_back({{{server::AiLookupEntry{"accounts"}, 1}}, answer("accounts"), {}, false});
    f.recognizer->script.answers.push_back(one_word("accounts"));
    f.flow->trigger_hotkey_lookup(700, 400);
    f.capture_worker.run_all();
    f.run_main();
    // With 2 jobs, the first makes the cards, the main run between them applies the cards and
    // queues the AI worker, and the second runs that worker. With 0 the loop does nothing and the
    // dictionary job is still queued at the dismissal.
    for (int i = 0; i < c.background_jobs_before_dismissal; ++i) {
      f.background.run_one();
      if (i + 1 < c.background_jobs_before_dismissal) f.run_main();  // the last job's results stay queued
    }
    const auto flag = f.flow->cancel_flag();
    qm::testing::LogCapture capture;
    f.flow->overlay_dismissed(f.window(), LookupOverlayDismissReason::EscapeKey);
    // The window has just been dismissed, so this second report is stale: it is logged as ignored
    // and must not add another dismissal. The reason logged for the window stays the Escape key.
    f.flow->overlay_dismissed(f.window(), LookupOverlayDismissReason::DismissButton);
    f.settle();
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(f.history->recorded.empty());
    // In the second case a complete answer was waiting on the main executor. It was drained after
    // the dismissal, so this shows that the late answer was not applied.
    EXPECT_NE(f.run().state, LookupRunState::AiReady);
    EXPECT_TRUE(f.flow->active_run()) << "the run stays the active one";
    const auto dismissed = capture.with_message("Lookup overlay dismissed");
    ASSERT_EQ(dismissed.size(), 1u);
    EXPECT_EQ(dismissed[0].value("user_event"), "Lookup overlay dismissed by Escape key.");
    EXPECT_EQ(capture.with_message("Stale lookup overlay dismiss ignored").size(), 1u);
  }
}

// The script streams an entry and then throws, so the worker has no result to deliver. The run
// still has to reach an end, with a general reason, and be recorded; otherwise it would stay in
// the streaming state.
TEST(LookupFlowMended, AnAiWorkerThatEndsWithoutAResultEndsTheRunDenied) {
  FlowFixture f;
  f.session->token = "token";
  f.ai->scripts.push_back({{{server::AiLookupEntry{"accounts"}, 1}}, std::nullopt, std::nullopt, true});
  f.lookup("accounts");
  EXPECT_EQ(f.run().state, LookupRunState::AiDenied);
  EXPECT_EQ(f.run().failure_reason, "Could not finish Quimbral AI lookup.");
  EXPECT_EQ(f.history->recorded.size(), 1u);
}

// At quit the workers are not waited for: an AI call still queued or running when the flow and
// the stores are gone keeps its service alive until it returns.
TEST(LookupFlowMended, AnAiWorkerOutlivingTheFlowKeepsItsService) {
  FlowFixture f;
  f.session->token = "token";
  f.ai->scripts.push_back({{}, answer("accounts"), {}, false});
  f.recognizer->script.answers.push_back(one_word("accounts"));
  f.flow->trigger_hotkey_lookup(700, 400);
  f.capture_worker.run_all();
  f.run_main();
  f.background.run_one();  // the cards
  f.run_main();            // their reply queues the AI worker
  ASSERT_EQ(f.run().state, LookupRunState::AiStreaming);
  // A weak reference, so that watching the service does not keep it alive. After the flow and the
  // fixture's pointer are released below, the queued worker holds the last reference, and running
  // it lets the service go.
  const std::weak_ptr<ScriptedAiService> service = f.ai;
  f.flow->stop_background_work();
  f.flow.reset();
  f.ai.reset();
  ASSERT_FALSE(service.expired()) << "the queued worker holds the service it calls";
  f.background.run_all();
  EXPECT_TRUE(service.expired());
}

TEST(LookupFlowMended, AServiceErrorEndsDeniedWithItsUserText) {
  FlowFixture f;
  f.session->token = "token";
  // Code 8 is gRPC's RESOURCE_EXHAUSTED. The run shows the text chosen for this error and not the
  // "quota" that came with it.
  auto error = server::ServerClientError::grpc(server::ServerOperation::DefineWordStream, 8, "quota");
  // The counts are carried on the error itself and come out as the run's {1, 0}, so a failed call
  // reports its transport as an answered one does.
  error.attempt_count = 1;
  error.retry_count = 0;
  f.ai->scripts.push_back({{}, std::nullopt, error, false});
  f.lookup("accounts");
  EXPECT_EQ(f.run().failure_reason, "AI Context limit reached. Upgrade or wait for the next refill.");
  EXPECT_EQ(f.run().ai_transport, (lookup::LookupAiTransport{1, 0}));
  EXPECT_EQ(f.history->recorded.size(), 1u);
}

TEST(LookupFlowMended, EveryWayOutOfTheCaptureTaskLeavesTheFlowReady) {
  const struct {
    const char* description;
    // A plain function pointer, so the cases cannot capture anything and have to work through the
    // fixture they are given.
    void (*act)(FlowFixture&);
  } cases[] = {
      {"the capture was cancelled by a newer press before it ran",
       [](FlowFixture& f) {
         f.flow->trigger_hotkey_lookup(700, 400);
         f.flow->trigger_hotkey_lookup(700, 400);
         f.settle();
       }},
      {"the recognizer threw",
       [](FlowFixture& f) {
         // The exception is raised on the capture worker. The flow turns it into a run without a
         // word whose snapshot carries the error, so the user sees an overlay and not a press
         // without effect.
         f.recognizer->throw_next = true;
         f.flow->trigger_hotkey_lookup(700, 400);
         f.settle();
         EXPECT_EQ(f.run().state, LookupRunState::NoWord);
         EXPECT_TRUE(f.run().snapshot.permission_error);
       }},
      {"a stale snapshot after a development lookup",
       [](FlowFixture& f) {
         f.flow->trigger_hotkey_lookup(700, 400);
         // The first snapshot is finished and waits on the main executor when the development
         // lookup takes the next id, so it arrives stale.
         f.capture_worker.run_all();
         f.flow->trigger_development_lookup();
         f.settle();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FlowFixture f;
    f.set_ai_context(false);
    c.act(f);
    // No capture may be left as awaited. The ordinary lookup after this then shows that the flow
    // takes the next press as if nothing had gone wrong.
    EXPECT_FALSE(f.flow->active_snapshot_id());
    f.lookup("accounts");
    ASSERT_TRUE(f.flow->active_run());
    EXPECT_EQ(f.run().display_term(), "accounts");
    EXPECT_EQ(f.run().state, LookupRunState::AiDenied);
    EXPECT_EQ(f.history->recorded.back().display_term(), "accounts");
  }
}

TEST(LookupFlowTrigger, TheCaptureWaitsForTheClosingOverlay) {
  {
    SCOPED_TRACE("the overlay reports its release");
    FlowFixture f;
    f.set_ai_context(false);
    f.lookup("accounts");
    qm::testing::LogCapture capture;
    f.recognizer->script.answers.push_back(one_word("accounts"));
    f.flow->trigger_hotkey_lookup(700, 400);
    // Checked before any executor runs: the press itself closes the old window, and the capture
    // comes only after the release was reported.
    EXPECT_EQ(f.overlay->windows[0]->closed_calls, 1);
    f.settle();
    EXPECT_TRUE(capture.contains("Previous lookup overlay closed before capture"));
    EXPECT_EQ(f.run().snapshot.snapshot_id, 2u);
  }
  {
    SCOPED_TRACE("the overlay never reports it: 480 ms, then the capture anyway");
    FlowFixture f;
    f.set_ai_context(false);
    // Set before the first lookup, because a window takes the switch over when it is made.
    f.overlay->windows_signal_release = false;
    f.lookup("accounts");
    qm::testing::LogCapture capture;
    f.recognizer->script.answers.push_back(one_word("accounts"));
    f.flow->trigger_hotkey_lookup(700, 400);
    // Drains the queues without moving the clock, so the wait for the window is still on: the
    // capture has not been queued, the old run is gone, and id 2 is already the awaited one.
    f.settle();
    EXPECT_EQ(f.capture_worker.pending(), 0u);
    EXPECT_FALSE(f.flow->active_run()) << "no capture before the wait ends";
    EXPECT_EQ(f.flow->active_snapshot_id(), 2u);
    // 479 ms and then 1 ms more pin the limit at exactly 480: nothing may happen at the first
    // step, and the capture has to start at the second.
    f.main.advance(std::chrono::milliseconds(479));
    f.settle();
    EXPECT_FALSE(capture.contains("Previous lookup overlay was still visible before capture"));
    f.main.advance(std::chrono::milliseconds(1));
    f.settle();
    const auto waited = capture.with_message("Previous lookup overlay was still visible before capture");
    ASSERT_EQ(waited.size(), 1u);
    EXPECT_EQ(waited[0].value("close_wait_timeout_ms"), "480");
    ASSERT_TRUE(f.flow->active_run());
    EXPECT_EQ(f.run().snapshot.snapshot_id, 2u);
  }
}

// The front window is the one the hotkey was pressed over: read beside the capture when no
// overlay is open, and before an open one closes (its closing may hand the focus on).
TEST(LookupFlowTrigger, TheFrontWindowIsReadBesideTheCaptureOrBeforeTheOverlayCloses) {
  FlowFixture f;
  f.set_ai_context(false);
  std::vector<std::size_t> captures_queued;
  std::vector<int> overlay_closes;
  // Takes a picture of the order at the moment the front window is read: how many captures are
  // queued, and how often the newest overlay has been closed. -1 stands for no overlay yet, which
  // 0, an overlay still open, could not express.
  f.source->on_read = [&] {
    captures_queued.push_back(f.capture_worker.pending());
    overlay_closes.push_back(f.overlay->windows.empty() ? -1 : f.overlay->windows.back()->closed_calls);
  };
  f.lookup("accounts");
  EXPECT_EQ(captures_queued, std::vector<std::size_t>{1}) << "no overlay open: the capture is queued first";
  ASSERT_TRUE(f.flow->active_run());
  EXPECT_EQ(f.run().snapshot.source_context, source_context::SourceContext::make("Firefox", "org.mozilla.firefox", "Docs"));

  // Changed between the lookups, so that a context kept from the first press would be noticed in
  // the second run and its recording.
  f.source->next = {"Terminal", "org.gnome.Terminal", "Shell"};
  f.lookup("accounts");
  EXPECT_EQ(captures_queued, (std::vector<std::size_t>{1, 0})) << "an overlay open: read before the capture";
  EXPECT_EQ(overlay_closes.back(), 0) << "and before the open overlay is closed";
  ASSERT_EQ(f.run().snapshot.snapshot_id, 2u);
  EXPECT_EQ(f.run().snapshot.source_context, source_context::SourceContext::make("Terminal", "org.gnome.Terminal", "Shell"));
  ASSERT_EQ(f.history->recordings.size(), 2u);
  EXPECT_EQ(f.history->recordings[1].source_context, f.run().snapshot.source_context);
}

TEST(LookupFlowTrigger, DevelopmentLookupIsNeverRecorded) {
  FlowFixture f;
  f.set_ai_context(false);
  f.lookup("accounts");
  ASSERT_EQ(f.history->recorded.size(), 1u);
  f.flow->trigger_development_lookup();
  f.settle();
  // The recognizer was given no second answer: "account" comes from the development lookup itself,
  // which takes an id and runs the chain like a press.
  EXPECT_EQ(f.run().display_term(), "account");
  EXPECT_EQ(f.run().snapshot.snapshot_id, 2u);
  EXPECT_EQ(f.run().state, LookupRunState::AiDenied) << "its chain ran to its end";
  EXPECT_EQ(f.history->recorded.size(), 1u);
  EXPECT_EQ(f.overlay->windows[0]->closed_calls, 0) << "the development lookup does not close the open overlay";
  EXPECT_EQ(f.flow->overlay_open_count(), 2u);
}

TEST(LookupFlowTrigger, SnapshotIdsSaturate) {
  FlowFixture f;
  f.set_ai_context(false);
  // The first lookup takes the largest id there is. The counter then stays there instead of
  // wrapping to 0, so the second lookup gets the same id; it still has to be accepted and
  // recorded, although equal ids are normally what tells a snapshot as current.
  lookup::LookupFlowTestAccess::set_next_snapshot_id(*f.flow, std::numeric_limits<std::uint64_t>::max());
  f.lookup("accounts");
  f.lookup("accounts");
  EXPECT_EQ(f.run().snapshot.snapshot_id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(f.flow->next_snapshot_id(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(f.history->recorded.size(), 2u);
}

TEST(LookupFlowTrigger, DevelopmentLookupOpensAtThePointer) {
  const struct {
    const char* description;
    std::optional<platform::PointerPoint> pointer;
    PointF cursor;
    // The frame is centred on the cursor and starts 8 below it: for (700, 400) that is 700 - 240 =
    // 460 and 400 + 8 = 408, and for the fallback point (820, 180) it is 580 and 188.
    platform::RectF frame;
  } cases[] = {
      {"a readable pointer", platform::PointerPoint{700, 400}, {700, 400}, {460, 408, 480, 320}},
      {"an unreadable pointer takes the fallback point", std::nullopt, {820, 180}, {580, 188, 480, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FlowFixture f;
    f.set_ai_context(false);
    f.pointer->fallback = c.pointer;
    qm::testing::LogCapture capture;
    f.flow->trigger_development_lookup();
    f.settle();
    EXPECT_EQ(f.run().snapshot.cursor, c.cursor);
    EXPECT_EQ(f.run().overlay_frame, c.frame);
    const auto requested = capture.with_message("Development lookup trigger requested");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].value("cursor"), std::to_string(int(c.cursor.x)) + "," + std::to_string(int(c.cursor.y)));
  }
}

// Large text: the overlay keeps its gap from the recognised word's box, not from the pointer, so
// the word it explains stays readable; where there is no room below, it flips above the word.
TEST(LookupFlowTrigger, TheOverlayStandsClearOfTheRecognisedWord) {
  const struct {
    const char* description;
    PointF pointer;
    double word_top;  // crop pixels; the crop's top is 90 above the pointer
    double word_height;
    // The word's bottom edge plus 8. In the first case the crop starts at 310, so the edge is at
    // 310 + 70 + 40 = 420 and the frame at 428; in the second it is 310 + 80 + 22 = 412, giving
    // 420. In the third the word spans 780 to 820, and 828 + 320 would pass the display's 900, so
    // the frame goes above: 780 - 8 - 320 = 452.
    platform::RectF frame;
  } cases[] = {
      {"a 40 px word: below its bottom edge", {700, 400}, 70, 40, {460, 428, 480, 320}},
      {"a 22 px word: its descenders stay clear", {700, 400}, 80, 22, {460, 420, 480, 320}},
      {"near the bottom: above the word's top edge", {700, 800}, 70, 40, {460, 452, 480, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FlowFixture f;
    f.set_ai_context(false);
    f.recognizer->script.answers.push_back(
        RecognizedText{{RecognizedLine{"large", 0.9f, {{"large", 120, c.word_top, 80, c.word_height, 0.9f}}}}});
    f.flow->trigger_hotkey_lookup(c.pointer.x, c.pointer.y);
    f.settle();
    ASSERT_NE(f.run().word(), nullptr);
    EXPECT_EQ(f.run().word()->term, "large");
    EXPECT_EQ(f.run().overlay_frame, c.frame);
  }
}

// A pointer that no display holds (a gap between two monitors of different sizes) still makes a
// lookup: the capture says why it found no word, and the overlay opens on the assumed
// 1440 x 900 display.
TEST(LookupFlowTrigger, APointerOutsideEveryDisplayStillOpensARun) {
  FlowFixture f;
  f.set_ai_context(false);
  f.flow->trigger_hotkey_lookup(2000, 1200);
  f.settle();
  ASSERT_TRUE(f.flow->active_run());
  EXPECT_EQ(f.run().state, LookupRunState::NoWord);
  EXPECT_EQ(f.run().snapshot.cursor, (PointF{2000, 1200}));
  // Centred below the pointer the frame would leave the display on both axes, so it is pushed back
  // into the corner: 1440 - 480 = 960 and 900 - 320 = 580.
  EXPECT_EQ(f.run().overlay_frame, (platform::RectF{960, 580, 480, 320}));
  EXPECT_EQ(f.overlay->windows.size(), 1u);
}

// Two clicks on "Ask AI about screen" a moment apart: the second finds the run already asking and
// leaves it alone, so the first request runs to its answer.
TEST(LookupFlowActions, ASecondAskAiClickDoesNotCancelTheFirst) {
  FlowFixture f;
  f.session->token = "token";
  f.recognizer->script.answers.push_back(RecognizedText{});
  f.flow->trigger_hotkey_lookup(700, 400);
  f.settle();
  ASSERT_EQ(f.run().state, LookupRunState::NoWord);
  f.ai->scripts.push_back({{}, answer("account"), {}, false});
  qm::testing::LogCapture capture;
  f.flow->request_direct_ai(f.flow->active_run());
  // Read between the two clicks. If the second click started a request of its own, this flag would
  // be raised and cancel_flag() would return another one, so both are checked before the worker
  // runs.
  const auto first_flag = f.flow->cancel_flag();
  f.flow->request_direct_ai(f.flow->active_run());  // before the worker has started
  EXPECT_FALSE(first_flag->load()) << "the second click cancelled the first request";
  EXPECT_EQ(f.flow->cancel_flag(), first_flag);
  f.settle();
  ASSERT_EQ(f.ai->requests.size(), 1u);
  EXPECT_FALSE(f.ai->cancelled_at_call[0]);
  EXPECT_EQ(f.run().state, LookupRunState::AiReady);
  EXPECT_NE(f.run().failure_reason, "AI lookup was cancelled.");
  const auto clicks = capture.with_message("Lookup overlay direct AI clicked");
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].value("advance"), "advanced");
  EXPECT_EQ(clicks[1].value("advance"), "complete");
  EXPECT_EQ(clicks[1].value("state"), "AI streaming");
}

// The word under the pointer opens the run, its overlay and its dictionary stage as soon as the
// pointer's line is read; the lines around it, which only the OCR context needs, come after.
// The AI request and the history hand-off wait for them and get what a lookup that waited for
// every line gets.
TEST(LookupFlowContext, TheWordOpensTheRunBeforeItsContextAndTheContextStillReachesAiAndHistory) {
  const auto run_lookup = [](FlowFixture& f) {
    f.session->token = "token";
    AiScript script;
    script.outcome = answer("accounts");
    f.ai->scripts.push_back(script);
    f.recognizer->script.answers.push_back(lines_around("accounts"));
    f.flow->trigger_hotkey_lookup(700, 400);
    f.settle();
  };
  // The lookup to compare with: its recognizer hands on no early line, so the word and its context
  // arrive together. The other lookup has to send and record the same values although it learns
  // them in two steps.
  FlowFixture waited;
  waited.recognizer->script.hands_on_focus_line = false;
  run_lookup(waited);

  FlowFixture f;
  bool checked = false;
  // The hook runs inside recognize(), on the capture worker's turn, and drives the other two
  // executors from there. This plays a flow that goes on working while the engine is still
  // reading, without a second thread.
  f.recognizer->script.after_focus_line = [&] {
    f.run_main();  // the word reaches the flow while this thread still reads
    ASSERT_EQ(f.overlay->windows.size(), 1u) << "the overlay opens from the pointer's word";
    ASSERT_TRUE(f.flow->active_run());
    EXPECT_EQ(f.run().display_term(), "accounts");
    EXPECT_TRUE(f.run().snapshot.context_pending);
    EXPECT_FALSE(f.run().word()->ocr_context.has_value());
    EXPECT_TRUE(f.flow->awaits_ocr_context());
    EXPECT_TRUE(f.run().timeline_ms("Pointer word read"));
    EXPECT_FALSE(f.run().timeline_ms("Text recognised"));
    EXPECT_EQ(f.background.pending(), 1u) << "the dictionary job is on its worker";
    f.background.run_all();
    f.run_main();
    EXPECT_EQ(f.run().state, LookupRunState::DictionaryFound) << "the cards come before the context";
    // Gives a request sent too early the chance to run, so that the empty list below means that
    // none was queued.
    f.background.run_all();
    EXPECT_TRUE(f.ai->requests.empty()) << "the AI request waits for the context";
    EXPECT_TRUE(f.history->recorded.empty());
    // An ASSERT that fails in the hook leaves only the hook. This line is reached when they all
    // passed, and the ASSERT on it after the lookup also catches a hook that was not called.
    checked = true;
  };
  qm::testing::LogCapture capture;
  run_lookup(f);
  ASSERT_TRUE(checked);
  EXPECT_FALSE(f.flow->awaits_ocr_context());
  EXPECT_FALSE(f.run().snapshot.context_pending);
  EXPECT_TRUE(f.run().timeline_ms("Text recognised"));
  EXPECT_EQ(capture.with_message("Lookup OCR context ready").size(), 1u);
  EXPECT_EQ(f.overlay->windows.size(), 1u) << "the whole snapshot opens no second run";

  ASSERT_EQ(waited.ai->requests.size(), 1u);
  ASSERT_EQ(f.ai->requests.size(), 1u);
  const server::AiLookupRequest& sent = f.ai->requests[0];
  const server::AiLookupRequest& expected = waited.ai->requests[0];
  EXPECT_EQ(sent.ocr_context, std::string("the bank\n\nan [[accounts]]\n\nwas closed"));
  EXPECT_EQ(sent.ocr_context, expected.ocr_context);
  EXPECT_EQ(sent.selected_text, expected.selected_text);
  EXPECT_EQ(sent.trace_id, expected.trace_id);
  EXPECT_EQ(sent.source_context, expected.source_context);
  EXPECT_EQ(sent.image_crop, expected.image_crop);

  ASSERT_EQ(waited.history->recordings.size(), 1u);
  ASSERT_EQ(f.history->recordings.size(), 1u);
  const history::HistoryLookupRecording& kept = f.history->recordings[0];
  const history::HistoryLookupRecording& expected_kept = waited.history->recordings[0];
  EXPECT_EQ(kept.word, expected_kept.word);
  EXPECT_EQ(kept.word_source_label, expected_kept.word_source_label);
  EXPECT_EQ(kept.no_word_reason, expected_kept.no_word_reason);
  EXPECT_EQ(kept.ai_refined_term, expected_kept.ai_refined_term);
  EXPECT_EQ(kept.cards.size(), expected_kept.cards.size());
  EXPECT_EQ(kept.ai_display_text, expected_kept.ai_display_text);
  EXPECT_EQ(kept.source_context, expected_kept.source_context);
  EXPECT_EQ(f.history->recorded[0].word()->ocr_context, waited.history->recorded[0].word()->ocr_context);
  EXPECT_EQ(f.history->recorded[0].state, waited.history->recorded[0].state);
}

// What happens to a run whose context is still being read when the user moves on.
TEST(LookupFlowContext, ARunAwaitingItsContext) {
  const struct {
    const char* description;
    // Whether the main executor runs before the act. If not, the word is still queued when the
    // user moves on, so the first lookup has no run and no window.
    bool word_reaches_the_flow_first;
    void (*act)(FlowFixture&);
    // The id expected at the end: 2 where the act starts a new lookup, 1 where it stays with the
    // first run, as a dismissal and a retry do.
    std::uint64_t active_snapshot;
    std::size_t ai_requests;
    std::size_t recorded;
    std::size_t windows;
    std::string context = "the bank\n\nan [[accounts]]\n\nwas closed";  // of every AI request
  } cases[] = {
      {"a new press before the word reached the flow", false,
       [](FlowFixture& f) { f.flow->trigger_hotkey_lookup(700, 400); }, 2, 1, 1, 1},
      {"a new press while the context is read", true, [](FlowFixture& f) { f.flow->trigger_hotkey_lookup(700, 400); },
       2, 1, 1, 2},
      {"a development lookup while the context is read", true,
       [](FlowFixture& f) { f.flow->trigger_development_lookup(); }, 2, 1, 0, 2,
       "Mocked at snapshot boundary selected 'account'."},
      {"a dismissal while the context is read", true,
       [](FlowFixture& f) { f.flow->overlay_dismissed(f.window(), LookupOverlayDismissReason::EscapeKey); }, 1, 0, 0,
       1},
      {"a retry while the context is read", true, [](FlowFixture& f) { f.flow->retry_lookup(f.flow->active_run()); },
       1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FlowFixture f;
    f.session->token = "token";
    // Enough scripts and answers for two lookups. A case that needs only one leaves the rest
    // unused, and the request count shows how many calls were made.
    for (int i = 0; i < 2; ++i) {
      AiScript script;
      script.outcome = answer("accounts");
      f.ai->scripts.push_back(script);
      f.recognizer->script.answers.push_back(lines_around("accounts"));
    }
    int calls = 0;
    // Called for each recognition, hence the counter: the act belongs to the first one. The
    // recognition that a new press starts would otherwise press again.
    f.recognizer->script.after_focus_line = [&] {
      if (++calls > 1) return;  // the second lookup reads on undisturbed
      if (c.word_reaches_the_flow_first) {
        f.run_main();
        ASSERT_TRUE(f.flow->awaits_ocr_context());
        // Produces the cards and applies them, so that the run waits for nothing but its context
        // when the act comes.
        f.background.run_all();
        f.run_main();
      }
      c.act(f);
    };
    qm::testing::LogCapture capture;
    f.flow->trigger_hotkey_lookup(700, 400);
    f.settle();
    EXPECT_FALSE(f.flow->awaits_ocr_context());
    ASSERT_TRUE(f.flow->active_run());
    EXPECT_EQ(f.run().snapshot.snapshot_id, c.active_snapshot);
    EXPECT_EQ(f.overlay->windows.size(), c.windows);
    ASSERT_EQ(f.ai->requests.size(), c.ai_requests);
    for (const auto& request : f.ai->requests) {
      EXPECT_EQ(request.ocr_context, c.context) << "no request goes without its context";
      // The trace id is that of the run active at the end, so a superseded run cannot have been
      // the one that asked.
      EXPECT_EQ(request.trace_id, lookup::lookup_ai_trace_id(f.run()));
    }
    ASSERT_EQ(f.history->recorded.size(), c.recorded);
    for (const auto& recorded : f.history->recorded) {
      EXPECT_EQ(recorded.snapshot.snapshot_id, c.active_snapshot);
      EXPECT_FALSE(recorded.snapshot.context_pending);
    }
    // Two windows mean that the first run was open when it was replaced. It has to keep the state
    // it had then: the context that was being read for it must reach neither it nor the new run.
    if (c.windows == 2) {
      // The superseded run never hears of its context: its capture task was dropped.
      const auto& superseded = f.overlay->runs[0]->run();
      EXPECT_EQ(superseded.snapshot.snapshot_id, 1u);
      EXPECT_TRUE(superseded.snapshot.context_pending);
      EXPECT_FALSE(superseded.word()->ocr_context.has_value());
    }
  }
}

// The engine gives up on the lines around the word once the word was handed on: the word and its
// cards stand, and the AI request goes without OCR context, as for a word whose context cannot
// be laid out.
TEST(LookupFlowContext, ARecognitionThatFailsAfterTheWordKeepsTheWord) {
  FlowFixture f;
  f.session->token = "token";
  AiScript script;
  script.outcome = answer("accounts");
  f.ai->scripts.push_back(script);
  f.recognizer->script.answers.push_back(lines_around("accounts"));
  f.recognizer->fail_after_focus_line = true;
  qm::testing::LogCapture capture;
  f.flow->trigger_hotkey_lookup(700, 400);
  f.settle();
  EXPECT_EQ(capture.with_message("Text recognition failed after the pointer's word was read").size(), 1u);
  ASSERT_TRUE(f.flow->active_run());
  EXPECT_EQ(f.run().display_term(), "accounts");
  // The failure also ends the wait. If the run stayed pending, its AI request and its recording,
  // which both wait for the context, would not come.
  EXPECT_FALSE(f.run().snapshot.context_pending);
  EXPECT_FALSE(f.run().word()->ocr_context.has_value());
  EXPECT_FALSE(f.run().cards.empty());
  ASSERT_EQ(f.ai->requests.size(), 1u);
  // Without lines to lay out, the request names the engine and the chosen word instead, so the
  // field is not empty.
  EXPECT_EQ(f.ai->requests[0].ocr_context, "Apple Vision OCR (English) selected 'accounts'.");
  EXPECT_EQ(f.history->recorded.size(), 1u);
}

// The lines around the word are read once the overlay has painted the cards (or a miss), or once
// nothing is left to paint; never later than the hold's limit.
TEST(LookupFlowContext, TheLinesAroundTheWordWaitForTheFirstFrameOfTheCards) {
  const struct {
    const char* description;
    void (*act)(FlowFixture&);
    // The reason the log gives for ending the hold. A paint reported for an unknown window must
    // not count, so that case runs into the time limit.
    const char* released_by;
    bool opens_windows = true;
  } cases[] = {
      {"the overlay painted the dictionary outcome",
       [](FlowFixture& f) { f.flow->overlay_showed_dictionary_outcome(f.window()); }, "shown"},
      {"a paint reported for a window that is not open",
       [](FlowFixture& f) { f.flow->overlay_showed_dictionary_outcome(f.window() + 1); }, "timed_out"},
      {"the overlay was dismissed",
       [](FlowFixture& f) { f.flow->overlay_dismissed(f.window(), LookupOverlayDismissReason::EscapeKey); }, "dropped"},
      {"a new press replaced the run", [](FlowFixture& f) { f.flow->trigger_hotkey_lookup(700, 400); }, "dropped"},
      {"the host opened no window", [](FlowFixture&) {}, "no_window", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FlowFixture f;
    f.session->token = "token";
    f.overlay->opens_windows = c.opens_windows;
    AiScript script;
    script.outcome = answer("accounts");
    f.ai->scripts.push_back(script);
    f.recognizer->script.answers.push_back(lines_around("accounts"));
    f.recognizer->script.answers.push_back(lines_around("accounts"));
    f.recognizer->script.holds_context_lines = true;
    int calls = 0;
    f.recognizer->script.after_focus_line = [&] {
      if (++calls > 1) return;
      // Opens the run from the word, makes its cards and applies them, so the act meets a flow
      // whose only open question is whether the cards have been painted.
      f.run_main();  // the run and its overlay open from the word
      f.background.run_all();
      f.run_main();  // its cards are applied
      ASSERT_TRUE(f.flow->awaits_ocr_context());
      c.act(f);
    };
    qm::testing::LogCapture capture;
    f.flow->trigger_hotkey_lookup(700, 400);
    f.settle();
    const auto held = capture.with_message("Lines around the pointer's word held");
    // At least one and not exactly one: a new press starts a second recognition, which may hold
    // its own lines. The first entry is that of the lookup under test, and the script's own count
    // of holds has to match the log.
    ASSERT_GE(held.size(), 1u);
    EXPECT_EQ(held[0].value("released_by"), std::optional<std::string>(c.released_by));
    EXPECT_EQ(f.recognizer->script.context_holds, int(held.size()));
    EXPECT_FALSE(f.flow->awaits_ocr_context());
  }

  SCOPED_TRACE("the context still reaches the AI request and the history");
  FlowFixture f;
  f.session->token = "token";
  AiScript script;
  script.outcome = answer("accounts");
  f.ai->scripts.push_back(script);
  f.recognizer->script.answers.push_back(lines_around("accounts"));
  f.recognizer->script.holds_context_lines = true;
  f.recognizer->script.after_focus_line = [&] {
    f.run_main();
    f.background.run_all();
    f.run_main();
    // Releases the hold while the recognizer is still in its hook, so the request list is checked
    // before any line of context has been read.
    f.flow->overlay_showed_dictionary_outcome(f.window());
    EXPECT_TRUE(f.ai->requests.empty()) << "the AI request waits for the context";
  };
  f.flow->trigger_hotkey_lookup(700, 400);
  f.settle();
  ASSERT_EQ(f.ai->requests.size(), 1u);
  EXPECT_EQ(f.ai->requests[0].ocr_context, "the bank\n\nan [[accounts]]\n\nwas closed");
  EXPECT_EQ(f.history->recorded.size(), 1u);
}

namespace {
// "図書館に行った" as an engine reads it without spaces: two words ("図書", "館に行った") with a box
// per character, 20 px wide with 2 px gaps from x = `left`. The pointer, at (160, 90) of the crop,
// lies on 館 from 106, on 書 from 128 and on 行 from 62.
RecognizedText japanese_line(double left) {
  const char* chars[] = {"図", "書", "館", "に", "行", "っ", "た"};
  std::vector<platform::VisionWord> words;
  std::string text;
  for (std::size_t i = 0; i < std::size(chars); ++i) {
    // A step of 22 is the 20 px box and its 2 px gap. Each start in the table puts another
    // character at x 150 to 170, round the pointer's 160: 106 + 2 * 22, 128 + 1 * 22 and 62 + 4 *
    // 22 are all 150.
    const double x = left + 22.0 * double(i);
    if (i == 0 || i == 2) words.push_back({"", x, 80, 0, 20, 0.9f});
    // Taken after the push, which may move the vector's elements and would leave an earlier
    // reference dangling.
    platform::VisionWord& w = words.back();
    w.text += chars[i];
    // The glyph ends at the word's length in bytes after its character was added, so the append
    // has to come first. These characters take three bytes each in UTF-8: the first word's glyphs
    // end at 3 and 6.
    w.glyphs.push_back({std::uint32_t(w.text.size()), x, x + 20});
    // The word begins with width 0 and grows to the right edge of each new character. From a start
    // of 106 the first word ends at 148 and is 42 wide; the second runs from 150 to 258 and is 108
    // wide.
    w.width = x + 20 - w.x;
    text += chars[i];
  }
  return RecognizedText{{RecognizedLine{text, 0.9f, std::move(words)}}};
}
}  // namespace

// The engine cuts the line in the wrong places, so its own word is no use as a term here. The
// characters on both sides of the pointer are matched against the selected packs, across the
// engine's cut: 図書館 spans both of its words. Without a matching pack the term is the run of
// ideographs, and English keeps the engine's word as it is.
TEST(LookupFlowUnspacedScripts, TheTermIsTheLongestHeadwordOfTheSelectedPacks) {
  const struct {
    const char* description;
    const char* source_language;
    bool ja_pack_selected;
    double line_left;  // where the line starts in the crop
    // When false, the word is chosen from the finished recognition and not from the line handed on
    // early; both ways have to give the same term.
    bool hands_on_focus_line;
    const char* term;
    std::optional<std::string> card_headword;  // the first card's, when found
    const char* rule;                          // the rule the log names; none for English
  } cases[] = {
      {"Japanese over 図書館: the longer headword, not 図書", "ja", true, 106, true, "図書館", "図書館", "headword"},
      {"the same from the whole recognition, without the line handed on first", "ja", true, 106, false, "図書館",
       "図書館", "headword"},
      {"the pointer on 書 still gives 図書館", "ja", true, 128, true, "図書館", "図書館", "headword"},
      {"an inflected form of a headword", "ja", true, 62, true, "行った", "行く", "headword"},
      {"no pack holds it: the run of ideographs", "ja", false, 62, true, "行", std::nullopt, "script_run"},
      {"English keeps the engine's word", "en", true, 106, true, "館に行った", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FlowFixture f;
    const auto packs = f.dir / "dictionary-packs";
    // The fixture opened its runtime before this pack existed, so after writing it the directory
    // is opened again and the runtime replaced.
    ASSERT_EQ(packwriter::write_pack(dictionary::pack_path_for_id(packs, "quimbral-sample-ja-en"),
                                     packwriter::japanese_sample_pack_contents()),
              std::nullopt);
    auto opened = dictionary::DictionaryRuntime::open_dir(
        packs, dictionary::DictionaryCatalogSource::from_url(std::string(dictionary::kBuiltInCatalogUrl)));
    ASSERT_TRUE(opened);
    f.dictionary->replace_runtime(std::make_shared<dictionary::DictionaryRuntime>(std::move(*opened)));
    // Cards come in the selected order, so with the Japanese pack first cards[0] is its card. When
    // it is left out, cards[0] belongs to the English pack, which does not know the term.
    const std::vector<std::string> order = c.ja_pack_selected
                                               ? std::vector<std::string>{"quimbral-sample-ja-en", "quimbral-core-en-en"}
                                               : std::vector<std::string>{"quimbral-core-en-en"};
    (void)f.settings->apply([&](settings::SettingsState& s) {
      return s.set_lookup_language(settings::LookupLanguageSide::Source, c.source_language);
    });
    (void)f.settings->apply(
        [&](settings::SettingsState& s) { return s.set_dictionary_card_order(order, "Selected the packs."); });
    // Lets the language and the pack order reach the flow before the press, which reads both.
    f.settle();
    f.recognizer->script.hands_on_focus_line = c.hands_on_focus_line;
    f.recognizer->script.answers.push_back(japanese_line(c.line_left));
    qm::testing::LogCapture capture;
    f.flow->trigger_hotkey_lookup(700, 400);
    f.settle();
    std::vector<std::string> rules;
    for (const auto& event : capture.with_message("Term under the pointer chosen"))
      rules.push_back(std::string(event.value("rule").value_or("")));
    // The choice is logged once per lookup, even though the line may be seen early and again with
    // the whole text. A null rule means that the event must be missing, as for English, where no
    // choice of this kind is made.
    EXPECT_EQ(rules, c.rule ? std::vector<std::string>{c.rule} : std::vector<std::string>{});

    ASSERT_TRUE(f.flow->active_run());
    ASSERT_TRUE(f.run().word());
    // The term keeps the form found on screen, while the card may carry another headword: 行った
    // stays the term although the card found for it is 行く.
    EXPECT_EQ(f.run().word()->term, c.term);
    ASSERT_EQ(f.run().cards.size(), order.size());
    if (c.card_headword) {
      EXPECT_EQ(f.run().cards[0].status, dictionary::DictionaryCardStatus::Found);
      EXPECT_EQ(f.run().cards[0].headword, *c.card_headword);
    } else {
      EXPECT_NE(f.run().cards[0].status, dictionary::DictionaryCardStatus::Found);
    }
  }
}
