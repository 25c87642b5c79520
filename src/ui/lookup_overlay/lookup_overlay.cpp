#include "ui/lookup_overlay/lookup_overlay.h"

#include <chrono>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QBackingStore>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QRegion>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "log/log.h"
#include "lookup/lookup_geometry.h"
#include "platform/overlay_close_x11.h"
#include "ui/design/primitives.h"
#include "ui/lookup_surface/lookup_surface.h"

namespace qm::ui {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::ui::lookup_overlay";

// The flow's window handle: closing a view that is already gone does nothing.
class ViewHandle final : public lookup::LookupOverlayWindow {
 public:
  ViewHandle(lookup::LookupOverlayWindowId id, std::weak_ptr<LookupOverlayView> view) : id_(id), view_(std::move(view)) {}
  lookup::LookupOverlayWindowId id() const override { return id_; }
  void close() override {
    if (auto view = view_.lock()) view->close();
  }

 private:
  lookup::LookupOverlayWindowId id_;
  std::weak_ptr<LookupOverlayView> view_;
};

// The warm-up's sample runs: what a lookup shows first, loading and then its cards.
enum class WarmUpSample { Found, Missed, Loading };

lookup::LookupRun warm_up_run(WarmUpSample sample) {
  lookup::LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = lookup::LookupWordCandidate::make("serendipity", "Warm-up");
  snapshot.capture = lookup::LookupMockPreview{320, 180, "Warm-up"};
  lookup::LookupRun run = lookup::LookupRun::preview_from_snapshot(snapshot, lookup::LookupRunState::Loading);
  run.overlay_frame = {0, 0, lookup::kOverlayWidth, lookup::kOverlayHeight};
  if (sample == WarmUpSample::Found)
    (void)run.apply_dictionary_cards({{
        .dictionary_id = "warm-up",
        .title = "English definitions",
        .headword = "serendipity",
        .translations = {"счастливая случайность"},
        .definitions = {"The occurrence of a valuable discovery by chance."},
        .status = dictionary::DictionaryCardStatus::Found,
    }});
  if (sample == WarmUpSample::Missed)
    (void)run.apply_dictionary_cards({{
        .dictionary_id = "warm-up",
        .title = "English definitions",
        .headword = "serendipity",
        .status = dictionary::DictionaryCardStatus::NotFound,
    }});
  return run;
}

}  // namespace

QtLookupOverlayHost::QtLookupOverlayHost(UiContext& ui, platform::OverlayInputSourceFactory close_source)
    : ui_(ui), close_source_(std::move(close_source)) {}

QtLookupOverlayHost::~QtLookupOverlayHost() {
  *alive_ = false;
  warm_up_timer_.reset();
  warm_up_backdrop_.clear();
  views_.clear();
  surface_.reset();
  shell_.reset();
}

bool QtLookupOverlayHost::make_window(const lookup::LookupRun& run) {
  if (shell_) return false;
  surface_ = std::make_unique<LookupOverlaySurface>("popup", run, buttons(), ui_);
  LookupOverlayShellOptions options;
  options.frame = run.overlay_frame;
  options.close_source = close_source_;
  options.on_dismiss = [this](lookup::LookupOverlayDismissReason reason) {
    if (shown_ != nullptr) shown_->dismissed(reason);
  };
  options.on_painted = [this] {
    if (shown_ != nullptr) shown_->painted();
  };
  shell_ = std::make_unique<LookupOverlayShell>(std::move(options), surface_->widget(), ui_);
  return true;
}

lookup::OpenLookupOverlay QtLookupOverlayHost::open_lookup_overlay_window(lookup::LookupOverlayCommands& commands,
                                                                          std::shared_ptr<lookup::LookupRunEntity> run) {
  // A lookup ends the warm-up where it stands: the window is either not made yet or made with
  // every step so far whole, and the run's own content replaces the sample's below.
  warm_up_next_ = OverlayWarmUpStep::Done;
  if (warm_up_timer_) warm_up_timer_->stop();
  warm_up_backdrop_.clear();
  // The flow closes the previous overlay first; a view still shown goes as if it had.
  if (shown_ != nullptr) shown_->close();
  const bool fresh = make_window(run->run());
  const auto id = next_id_++;
  auto view = std::make_shared<LookupOverlayView>(*this, id, commands, std::move(run));
  views_.push_back(view);
  auto closed = view->take_closed_signal();
  view->open(fresh);
  return {std::make_shared<ViewHandle>(id, view), std::move(closed)};
}

std::string_view overlay_warm_up_step_name(OverlayWarmUpStep step) {
  switch (step) {
    case OverlayWarmUpStep::Make: return "make";
    case OverlayWarmUpStep::LayFound: return "lay_found";
    case OverlayWarmUpStep::DrawFound: return "draw_found";
    case OverlayWarmUpStep::LayMissed: return "lay_missed";
    case OverlayWarmUpStep::DrawMissed: return "draw_missed";
    case OverlayWarmUpStep::LayLoading: return "lay_loading";
    case OverlayWarmUpStep::DrawLoading: return "draw_loading";
    case OverlayWarmUpStep::Store: return "store";
    case OverlayWarmUpStep::AskBackdrop: return "ask_backdrop";
    case OverlayWarmUpStep::TakeBackdrop: return "take_backdrop";
    case OverlayWarmUpStep::Done: return "done";
  }
  return "done";
}

void QtLookupOverlayHost::warm_up() {
  if (warm_up_next_ == OverlayWarmUpStep::Done || warm_up_timer_) return;
  // A zero-time timer (not a posted call): the event dispatcher runs it between the events that
  // arrive, so a hotkey's work never waits behind more than one step.
  warm_up_timer_ = std::make_unique<QTimer>();
  warm_up_timer_->setSingleShot(true);
  warm_up_timer_->setInterval(0);
  QObject::connect(warm_up_timer_.get(), &QTimer::timeout, warm_up_timer_.get(), [this] {
    if (warm_up_step() != OverlayWarmUpStep::Done && warm_up_next_ != OverlayWarmUpStep::Done) warm_up_timer_->start();
  });
  warm_up_timer_->start();
}

bool QtLookupOverlayHost::warm_up_running() const { return warm_up_timer_ && warm_up_timer_->isActive(); }

OverlayWarmUpStep QtLookupOverlayHost::warm_up_step() {
  const OverlayWarmUpStep taken = warm_up_next_;
  if (taken == OverlayWarmUpStep::Done) return taken;
  const auto started = std::chrono::steady_clock::now();
  switch (taken) {
    case OverlayWarmUpStep::Make:
      make_window(warm_up_run(WarmUpSample::Loading));
      // The native window is made now, unmapped, so that showing it later only maps it.
      (void)shell_->window()->winId();
      break;
    case OverlayWarmUpStep::LayFound: warm_up_lay(warm_up_run(WarmUpSample::Found)); break;
    case OverlayWarmUpStep::LayMissed: warm_up_lay(warm_up_run(WarmUpSample::Missed)); break;
    // Last of the runs: the window then stands as it does when a lookup opens it.
    case OverlayWarmUpStep::LayLoading: warm_up_lay(warm_up_run(WarmUpSample::Loading)); break;
    case OverlayWarmUpStep::DrawFound:
    case OverlayWarmUpStep::DrawMissed:
    case OverlayWarmUpStep::DrawLoading: warm_up_draw(); break;
    case OverlayWarmUpStep::Store: warm_up_store(); break;
    case OverlayWarmUpStep::AskBackdrop: warm_up_ask_backdrop(); break;
    case OverlayWarmUpStep::TakeBackdrop: warm_up_take_backdrop(); break;
    case OverlayWarmUpStep::Done: break;
  }
  warm_up_next_ = static_cast<OverlayWarmUpStep>(static_cast<int>(taken) + 1);
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  qm::log::debug(kTarget, "Lookup overlay warm-up step",
                 {{"operation", "lookup_warmup"},
                  {"step", std::string(overlay_warm_up_step_name(taken))},
                  {"elapsed_ms", elapsed_ms}});
  return taken;
}

void QtLookupOverlayHost::warm_up_lay(const lookup::LookupRun& run) {
  surface_->show_run(run);
  // A render does this first, whatever it paints: the hidden tree's polish, its pending move and
  // resize events and every layout in it. One pixel just outside the window, where nothing
  // paints, has it done without the paint.
  QImage pixel(1, 1, QImage::Format_RGB32);
  shell_->window()->render(&pixel, QPoint(0, 0), QRegion(-1, -1, 1, 1));
}

void QtLookupOverlayHost::warm_up_draw() {
  QWidget* window = shell_->window();
  const qreal ratio = window->devicePixelRatioF();
  // The window's own format: glyphs are cached per format, and an opaque window draws opaque.
  QImage image(window->size() * ratio, window->testAttribute(Qt::WA_TranslucentBackground)
                                           ? QImage::Format_ARGB32_Premultiplied
                                           : QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  window->render(&image);
}

void QtLookupOverlayHost::warm_up_store() {
  QWidget* window = shell_->window();
  QBackingStore* store = window->backingStore();
  if (store == nullptr) return;
  // Its image (shared memory on X11) is made here; with no flush nothing reaches the screen, and
  // the first show paints the whole window again anyway.
  const QRect whole(QPoint(0, 0), window->size());
  store->resize(whole.size());
  store->beginPaint(QRegion(whole));
  if (QPaintDevice* device = store->paintDevice()) window->render(device, QPoint(), QRegion(whole));
  store->endPaint();
}

void QtLookupOverlayHost::warm_up_ask_backdrop() {
  // Only an opaque window on X11 reads the screen behind it (LookupOverlayShell::open).
  if (shell_->shadow_margin() != 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  // The same pieces as a run's opening asks for, of a window at the screen's corner.
  for (const QRect& piece : shell_->backdrop_pieces(shell_->window()->size()))
    if (auto area = platform::X11ScreenArea::request(x11->connection(), piece.x(), piece.y(), piece.width(),
                                                     piece.height()))
      warm_up_backdrop_.push_back(std::move(area));
}

void QtLookupOverlayHost::warm_up_take_backdrop() {
  const auto requests = std::move(warm_up_backdrop_);
  warm_up_backdrop_.clear();
  for (const auto& request : requests) {
    const auto& taken = request->area();
    std::vector<std::uint32_t> pixels = request->take();
    if (pixels.empty()) continue;
    (void)QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(pixels.data()), taken.width, taken.height,
                                    taken.width * 4, QImage::Format_RGB32)
                                 .copy());
  }
}

std::vector<LookupOverlayView*> QtLookupOverlayHost::open_views() const {
  std::vector<LookupOverlayView*> open;
  for (const auto& view : views_) open.push_back(view.get());
  return open;
}

void QtLookupOverlayHost::release(LookupOverlayView* view) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, alive = std::weak_ptr<bool>(alive_), view] {
        if (alive.expired()) return;
        std::erase_if(views_, [view](const auto& held) { return held.get() == view; });
      },
      Qt::QueuedConnection);
}

LookupOverlayView::LookupOverlayView(QtLookupOverlayHost& host, lookup::LookupOverlayWindowId id,
                                     lookup::LookupOverlayCommands& commands,
                                     std::shared_ptr<lookup::LookupRunEntity> run)
    : host_(host), id_(id), commands_(commands), run_(std::move(run)) {
  auto [sender, receiver] = core::make_channel<lookup::LookupOverlayClosed>();
  closed_sender_.emplace(std::move(sender));
  closed_receiver_.emplace(std::move(receiver));
}

LookupOverlayView::~LookupOverlayView() {
  if (closed_sender_) (void)closed_sender_->send(lookup::LookupOverlayClosed{});
}

core::Receiver<lookup::LookupOverlayClosed> LookupOverlayView::take_closed_signal() {
  auto receiver = std::move(*closed_receiver_);
  closed_receiver_.reset();
  return receiver;
}

void LookupOverlayView::open(bool surface_is_fresh) {
  const auto& r = run_->run();
  updates_ = 1;
  note_sights(r);
  if (!surface_is_fresh) host_.surface_->show_run(r);
  // The run's delivery is the one queued hop: the surface changes inside it, and the window
  // paints what changed on its next frame.
  run_observation_ =
      run_->observe([this](const lookup::LookupRun& run, lookup::RunChange change) { apply(run, change); });
  qm::log::info(kTarget, "Lookup overlay view started",
                {{"operation", "overlay_view"},
                 {"snapshot_id", r.snapshot.snapshot_id},
                 {"term", r.display_term()},
                 {"trigger", lookup::lookup_trigger_label(r.trigger)},
                 {"state", lookup::lookup_run_state_label(r.state)},
                 {"frame_x", r.overlay_frame.x},
                 {"frame_y", r.overlay_frame.y},
                 {"frame_width", r.overlay_frame.width},
                 {"frame_height", r.overlay_frame.height}});
  host_.shown_ = this;
  host_.shell_->open(r.overlay_frame);
}

void LookupOverlayView::apply(const lookup::LookupRun& run, lookup::RunChange change) {
  ++updates_;
  note_sights(run);
  host_.surface_->update(run, change);
}

void LookupOverlayView::dismissed(lookup::LookupOverlayDismissReason reason) {
  const auto& r = run_->run();
  qm::log::debug(kTarget, "Lookup overlay dismiss requested",
                 {{"operation", "overlay_dismiss_request"},
                  {"snapshot_id", r.snapshot.snapshot_id},
                  {"term", r.display_term()},
                  {"reason", lookup::lookup_overlay_dismiss_reason_label(reason)},
                  {"state", lookup::lookup_run_state_label(r.state)}});
  commands_.overlay_dismissed(id_, reason);
  close();
}

void LookupOverlayView::painted() {
  const std::uint64_t render = updates_;
  const auto& r = run_->run();
  // These lines time the lookup as the user sees it: each first sight is logged once per window,
  // when the first render that held it is painted.
  if (!shown_logged_) {
    shown_logged_ = true;
    qm::log::info(kTarget, "Lookup overlay window shown",
                  {{"operation", "overlay_view"},
                   {"snapshot_id", r.snapshot.snapshot_id},
                   {"term", r.display_term()},
                   {"state", lookup::lookup_run_state_label(r.state)}});
  }
  if (outcome_render_ && !outcome_reported_ && render >= *outcome_render_) {
    outcome_reported_ = true;
    // After this paint has returned: the flow then lets the lines around the word be read,
    // which would otherwise share the cores with this frame. A view closed meanwhile (its flow
    // may be gone) calls nothing.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this()] {
          if (auto view = weak.lock(); view && !view->released_) view->commands_.overlay_showed_dictionary_outcome(view->id_);
        },
        Qt::QueuedConnection);
  }
  for (Sight& sight : sights_) {
    if (sight.logged || render < sight.render) continue;
    sight.logged = true;
    qm::log::info(kTarget, sight.message,
                  {{"operation", "overlay_view"},
                   {"snapshot_id", r.snapshot.snapshot_id},
                   {"term", r.display_term()},
                   {"state", lookup::lookup_run_state_label(sight.state)},
                   {"card_count", sight.card_count},
                   {"found_count", sight.found_count}});
  }
}

void LookupOverlayView::note_sight(std::string_view message, const lookup::LookupRun& run) {
  for (const Sight& sight : sights_)
    if (sight.message == message) return;
  std::size_t found = 0;
  for (const auto& card : run.cards) found += card.status == dictionary::DictionaryCardStatus::Found ? 1 : 0;
  sights_.push_back({message, updates_, run.state, run.cards.size(), found, false});
}

void LookupOverlayView::dismiss_with_reason(lookup::LookupOverlayDismissReason reason) {
  if (host_.shown_ == this) host_.shell_->dismiss_with_reason(reason);
}

void LookupOverlayView::close() {
  if (released_) return;
  released_ = true;
  run_observation_.reset();
  if (host_.shown_ == this) {
    host_.shown_ = nullptr;
    host_.shell_->hide();
  }
  host_.release(this);
}

void LookupOverlayView::note_sights(const lookup::LookupRun& run) {
  if (!outcome_render_ && run.state != lookup::LookupRunState::Loading) outcome_render_ = updates_;
  if (!run.cards.empty()) note_sight("Lookup overlay dictionary cards shown", run);
  if (run.state == lookup::LookupRunState::AiStreaming && !run.ai_display_text().empty())
    note_sight("Lookup overlay AI answer streamed", run);
  if (run.state == lookup::LookupRunState::AiReady) note_sight("Lookup overlay AI answer shown", run);
}

// The buttons act on the run the window shows when they are clicked.
LookupOverlaySurfaceButtons QtLookupOverlayHost::buttons() {
  using RunCommand = void (lookup::LookupOverlayCommands::*)(const std::shared_ptr<lookup::LookupRunEntity>&);
  const auto bind = [this](QAbstractButton* button, RunCommand command) {
    QObject::connect(button, &QAbstractButton::clicked, button, [this, command] {
      if (shown_ != nullptr) (shown_->commands_.*command)(shown_->run_);
    });
    return button;
  };
  LookupOverlaySurfaceButtons buttons;
  buttons.dismiss = [this] {
    QAbstractButton* dismiss = overlay_dismiss_button(ui_);
    QObject::connect(dismiss, &QAbstractButton::clicked, dismiss, [this] {
      if (shown_ != nullptr) shown_->dismiss_with_reason(lookup::LookupOverlayDismissReason::DismissButton);
    });
    return dismiss;
  };
  buttons.copy = [this, bind](bool copied) {
    return bind(overlay_copy_button(copied, ui_), &lookup::LookupOverlayCommands::copy_run_result);
  };
  buttons.retry = [this, bind] { return bind(overlay_retry_button(ui_), &lookup::LookupOverlayCommands::retry_lookup); };
  buttons.ask_ai = [this, bind] {
    return bind(overlay_ask_ai_button(ui_), &lookup::LookupOverlayCommands::request_direct_ai);
  };
  buttons.sign_in = [this] {
    QAbstractButton* sign_in = overlay_sign_in_button(ui_);
    QObject::connect(sign_in, &QAbstractButton::clicked, sign_in, [this] {
      if (shown_ == nullptr) return;
      LookupOverlayView& view = *shown_;
      view.commands_.sign_in();
      const auto& r = view.run_->run();
      qm::log::info(kTarget, "Lookup overlay sign-in clicked",
                    {{"operation", "overlay_ai_sign_in"},
                     {"snapshot_id", r.snapshot.snapshot_id},
                     {"term", r.display_term()},
                     {"trigger", lookup::lookup_trigger_label(r.trigger)},
                     {"state", lookup::lookup_run_state_label(r.state)}});
    });
    return sign_in;
  };
  return buttons;
}

}  // namespace qm::ui
