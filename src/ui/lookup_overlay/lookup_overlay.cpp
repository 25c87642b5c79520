#include "ui/lookup_overlay/lookup_overlay.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "log/log.h"
#include "lookup/lookup_geometry.h"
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

}  // namespace

QtLookupOverlayHost::QtLookupOverlayHost(UiContext& ui, platform::OverlayInputSourceFactory close_source,
                                         LookupOverlayActions actions)
    : ui_(ui), close_source_(std::move(close_source)), actions_(std::move(actions)) {}

QtLookupOverlayHost::~QtLookupOverlayHost() {
  *alive_ = false;
  views_.clear();
}

lookup::OpenLookupOverlay QtLookupOverlayHost::open_lookup_overlay_window(std::weak_ptr<lookup::LookupFlow> flow,
                                                                          std::shared_ptr<lookup::LookupRunEntity> run) {
  const auto id = next_id_++;
  auto view = std::make_shared<LookupOverlayView>(*this, id, std::move(flow), std::move(run));
  views_.push_back(view);
  auto closed = view->take_closed_signal();
  view->shell().open();
  return {std::make_shared<ViewHandle>(id, view), std::move(closed)};
}

void QtLookupOverlayHost::warm_up() {
  lookup::LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = lookup::LookupWordCandidate::make("serendipity", "Warm-up");
  snapshot.capture = lookup::LookupMockPreview{320, 180, "Warm-up"};
  lookup::LookupRun run = lookup::LookupRun::preview_from_snapshot(snapshot, lookup::LookupRunState::DictionaryFound);
  (void)run.apply_dictionary_cards({{
      .dictionary_id = "warm-up",
      .title = "English definitions",
      .headword = "serendipity",
      .translations = {"счастливая случайность"},
      .definitions = {"The occurrence of a valuable discovery by chance."},
      .status = dictionary::DictionaryCardStatus::Found,
  }});
  LookupOverlaySurfaceControls controls;
  controls.dismiss = overlay_dismiss_button(ui_);
  controls.copy = overlay_copy_button(false, ui_);
  controls.retry = overlay_retry_button(ui_);
  const std::unique_ptr<QWidget> surface(render_lookup_overlay_surface("popup", run, controls, ui_));
  surface->resize(design::px(lookup::kOverlayWidth), design::px(lookup::kOverlayHeight));
  const qreal ratio = surface->devicePixelRatioF();
  QImage image(surface->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  surface->render(&image);
  qm::log::debug(kTarget, "Lookup overlay drawing warmed", {{"operation", "lookup_warmup"}});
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
                                     std::weak_ptr<lookup::LookupFlow> flow,
                                     std::shared_ptr<lookup::LookupRunEntity> run)
    : host_(host), id_(id), flow_(std::move(flow)), run_(std::move(run)) {
  LookupOverlayShellOptions options;
  options.frame = run_->run().overlay_frame;
  options.close_source = host_.close_source_;
  options.render = [this] { return render(); };
  options.on_dismiss = [this](lookup::LookupOverlayDismissReason reason) {
    const auto& r = run_->run();
    qm::log::debug(kTarget, "Lookup overlay dismiss requested",
                   {{"operation", "overlay_dismiss_request"},
                    {"snapshot_id", r.snapshot.snapshot_id},
                    {"term", r.display_term()},
                    {"reason", lookup::lookup_overlay_dismiss_reason_label(reason)},
                    {"state", lookup::lookup_run_state_label(r.state)}});
    if (host_.actions_.dismissed) host_.actions_.dismissed(flow_, id_, reason);
    close();
  };
  options.on_painted = [this](std::uint64_t render) { painted(render); };
  shell_ = std::make_unique<LookupOverlayShell>(std::move(options), host_.ui_);
  run_observation_ = run_->observe([this] { shell_->request_render(); });
  const auto& r = run_->run();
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
}

LookupOverlayView::~LookupOverlayView() = default;

void LookupOverlayView::painted(std::uint64_t render) {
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
  sights_.push_back({message, shell_->render_count(), run.state, run.cards.size(), found, false});
}

void LookupOverlayView::dismiss_with_reason(lookup::LookupOverlayDismissReason reason) {
  shell_->dismiss_with_reason(reason);
}

void LookupOverlayView::close() {
  if (released_) return;
  released_ = true;
  run_observation_.reset();
  if (shell_->window() != nullptr) shell_->window()->hide();
  host_.release(this);
}

QWidget* LookupOverlayView::render() {
  const lookup::LookupRun run = run_->run();  // this frame's copy
  if (!run.cards.empty()) note_sight("Lookup overlay dictionary cards shown", run);
  if (run.state == lookup::LookupRunState::AiStreaming && !run.ai_display_text().empty())
    note_sight("Lookup overlay AI answer streamed", run);
  if (run.state == lookup::LookupRunState::AiReady) note_sight("Lookup overlay AI answer shown", run);
  const bool copied = run.copy_status.kind == lookup::LookupCopyStatus::Kind::Copied;
  LookupOverlaySurfaceControls controls;
  UiContext& ui = host_.ui_;
  const auto bind = [this](QAbstractButton* button, const LookupOverlayActions::RunAction& action) {
    QObject::connect(button, &QAbstractButton::clicked, button, [this, &action] {
      if (action) action(flow_, run_);
    });
    return button;
  };
  controls.dismiss = overlay_dismiss_button(ui);
  QObject::connect(controls.dismiss, &QAbstractButton::clicked, controls.dismiss,
                   [this] { dismiss_with_reason(lookup::LookupOverlayDismissReason::DismissButton); });
  controls.copy = bind(overlay_copy_button(copied, ui), host_.actions_.copy_result);
  controls.retry = bind(overlay_retry_button(ui), host_.actions_.retry_lookup);
  if (run.state == lookup::LookupRunState::NoWord) {
    controls.ask_ai = bind(overlay_ask_ai_button(ui), host_.actions_.ask_ai_about_screen);
  }
  const auto presentation = run.overlay_answer_presentation();
  if (presentation && presentation->offers_sign_in) {
    controls.sign_in = overlay_sign_in_button(ui);
    QObject::connect(controls.sign_in, &QAbstractButton::clicked, controls.sign_in, [this] {
      if (host_.actions_.sign_in) host_.actions_.sign_in(flow_, run_);
      const auto& r = run_->run();
      qm::log::info(kTarget, "Lookup overlay sign-in clicked",
                    {{"operation", "overlay_ai_sign_in"},
                     {"snapshot_id", r.snapshot.snapshot_id},
                     {"term", r.display_term()},
                     {"trigger", lookup::lookup_trigger_label(r.trigger)},
                     {"state", lookup::lookup_run_state_label(r.state)}});
    });
  }
  return render_lookup_overlay_surface("popup", run, controls, ui);
}

}  // namespace qm::ui
