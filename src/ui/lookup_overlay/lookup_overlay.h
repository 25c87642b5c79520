#pragma once
// The lookup overlay: one view per overlay window, showing one run until it is dismissed or
// replaced, and the host through which the lookup flow opens them. Main thread only.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lookup/lookup_ports.h"
#include "lookup/lookup_run_entity.h"
#include "platform/overlay_close.h"
#include "ui/lookup_overlay/lookup_overlay_shell.h"
#include "ui/lookup_surface/lookup_surface.h"
#include "ui/theme.h"

namespace qm::ui {

// What the overlay's buttons and dismissals do; boot binds them to the flow. Each gets the flow
// the overlay was opened by (it may be gone) and the overlay's run.
struct LookupOverlayActions {
  using RunAction = std::function<void(const std::weak_ptr<lookup::LookupFlow>&, const std::shared_ptr<lookup::LookupRunEntity>&)>;
  RunAction copy_result;
  RunAction retry_lookup;
  RunAction ask_ai_about_screen;
  RunAction sign_in;
  std::function<void(const std::weak_ptr<lookup::LookupFlow>&, lookup::LookupOverlayWindowId,
                     lookup::LookupOverlayDismissReason)>
      dismissed;
};

class LookupOverlayView;

class QtLookupOverlayHost final : public lookup::LookupOverlayHost {
 public:
  // `close_source` null: overlays open without a close listener (only the dismiss button).
  QtLookupOverlayHost(UiContext& ui, platform::OverlayInputSourceFactory close_source, LookupOverlayActions actions);
  ~QtLookupOverlayHost() override;

  lookup::OpenLookupOverlay open_lookup_overlay_window(std::weak_ptr<lookup::LookupFlow> flow,
                                                       std::shared_ptr<lookup::LookupRunEntity> run) override;

  // Draws a sample overlay with a found card into an image and drops it: the style sheets, the
  // icons and the fonts' glyphs are then ready for the first real one.
  void warm_up() override;

  // The views still open (not yet released), oldest first; for tests and benchmarks.
  [[nodiscard]] std::vector<LookupOverlayView*> open_views() const;

 private:
  friend class LookupOverlayView;
  // Releases the view on the next event-loop turn (never inside its own callback).
  void release(LookupOverlayView* view);

  UiContext& ui_;
  platform::OverlayInputSourceFactory close_source_;
  LookupOverlayActions actions_;
  std::vector<std::shared_ptr<LookupOverlayView>> views_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  lookup::LookupOverlayWindowId next_id_ = 1;
};

class LookupOverlayView {
 public:
  LookupOverlayView(QtLookupOverlayHost& host, lookup::LookupOverlayWindowId id, std::weak_ptr<lookup::LookupFlow> flow,
                    std::shared_ptr<lookup::LookupRunEntity> run);
  ~LookupOverlayView();

  // Shows the window with the run's surface.
  void open();
  void dismiss_with_reason(lookup::LookupOverlayDismissReason reason);
  // A new trigger replaces the overlay: the window goes without a dismissal.
  void close();

  [[nodiscard]] lookup::LookupOverlayWindowId id() const { return id_; }
  [[nodiscard]] LookupOverlayShell& shell() { return *shell_; }
  [[nodiscard]] LookupOverlaySurface& surface() { return *surface_; }
  // The run's changes the surface has been brought to, counted from 1.
  [[nodiscard]] std::uint64_t update_count() const { return updates_; }
  [[nodiscard]] core::Receiver<lookup::LookupOverlayClosed> take_closed_signal() { return shell_->take_closed_signal(); }

 private:
  [[nodiscard]] LookupOverlaySurfaceButtons buttons();
  void apply(const lookup::LookupRun& run, lookup::RunChange change);
  void note_sights(const lookup::LookupRun& run);
  void painted();
  void note_sight(std::string_view message, const lookup::LookupRun& run);

  QtLookupOverlayHost& host_;
  lookup::LookupOverlayWindowId id_;
  std::weak_ptr<lookup::LookupFlow> flow_;
  std::shared_ptr<lookup::LookupRunEntity> run_;
  std::unique_ptr<LookupOverlayShell> shell_;
  // Its frame belongs to the shell's window, which outlives it.
  std::unique_ptr<LookupOverlaySurface> surface_;
  std::uint64_t updates_ = 0;
  core::Subscription run_observation_;
  // A first sight of the run in this window (the cards, the first streamed part of the AI answer,
  // the final answer): the update that first held it, what it held, and whether it was logged.
  struct Sight {
    std::string_view message;
    std::uint64_t render = 0;
    lookup::LookupRunState state = lookup::LookupRunState::Loading;
    std::size_t card_count = 0;
    std::size_t found_count = 0;
    bool logged = false;
  };
  std::vector<Sight> sights_;
  bool shown_logged_ = false;
  bool released_ = false;
};

}  // namespace qm::ui
