#pragma once
// The lookup overlay: the host through which the lookup flow opens it, which makes its window and
// surface once (warm and hidden) and shows them for every run, and one view per run, which shows
// its run in them until it is dismissed or replaced. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lookup/lookup_overlay_commands.h"
#include "lookup/lookup_ports.h"
#include "lookup/lookup_run_entity.h"
#include "platform/overlay_close.h"
#include "ui/lookup_overlay/lookup_overlay_shell.h"
#include "ui/lookup_surface/lookup_surface.h"
#include "ui/theme.h"

class QTimer;

namespace qm::platform {
class X11ScreenArea;
}

namespace qm::ui {

class LookupOverlayView;

// The overlay's warm-up, one step per turn of the event loop: the window and the surface made,
// hidden, with their native window; the surface brought to a sample run in each of the states a
// lookup shows first (loading, a found card, a missed card), laid out and drawn into an image of
// the window's own format, which loads the fonts and fills the glyph caches and icons those
// states need; the window's backing store made and drawn into, without a flush (its shared
// memory is then in place); and the screen behind the window read once, as each open reads it
// (asked in one step, taken in the next, so that no step waits for the display's answer). Each
// sample run is brought in and laid out in one step and drawn in the next. Nothing is shown or
// mapped.
enum class OverlayWarmUpStep : std::uint8_t {
  Make,
  LayFound,
  DrawFound,
  LayMissed,
  DrawMissed,
  LayLoading,
  DrawLoading,
  Store,
  AskBackdrop,
  TakeBackdrop,
  Done,
};

[[nodiscard]] std::string_view overlay_warm_up_step_name(OverlayWarmUpStep step);

class QtLookupOverlayHost final : public lookup::LookupOverlayHost {
 public:
  // `close_source` null: overlays open without a close listener (only the dismiss button).
  QtLookupOverlayHost(UiContext& ui, platform::OverlayInputSourceFactory close_source);
  ~QtLookupOverlayHost() override;

  lookup::OpenLookupOverlay open_lookup_overlay_window(lookup::LookupOverlayCommands& commands,
                                                       std::shared_ptr<lookup::LookupRunEntity> run) override;

  // Starts the warm-up (OverlayWarmUpStep above) in idle time: a zero-time timer takes one step
  // per turn, each a few milliseconds, and stops once all are done. An overlay opened meanwhile
  // ends it where it stands; the run shows in the window as it would have without it.
  void warm_up() override;
  // Takes the warm-up's next step now and returns it (Done once all are taken or a lookup came).
  OverlayWarmUpStep warm_up_step();
  [[nodiscard]] OverlayWarmUpStep warm_up_next() const { return warm_up_next_; }
  // Whether the warm-up's timer is waiting to take a step.
  [[nodiscard]] bool warm_up_running() const;

  // The views still open (not yet released), oldest first; for tests and benchmarks.
  [[nodiscard]] std::vector<LookupOverlayView*> open_views() const;

 private:
  friend class LookupOverlayView;
  // Makes the window and the surface for `run` once; true when they were made now.
  bool make_window(const lookup::LookupRun& run);
  [[nodiscard]] LookupOverlaySurfaceButtons buttons();
  // Releases the view on the next event-loop turn (never inside its own callback).
  void release(LookupOverlayView* view);
  // Brings the surface to `run` and lays the window out; then draws it into an image of its format.
  void warm_up_lay(const lookup::LookupRun& run);
  void warm_up_draw();
  void warm_up_store();
  void warm_up_ask_backdrop();
  void warm_up_take_backdrop();

  UiContext& ui_;
  platform::OverlayInputSourceFactory close_source_;
  // Destroyed in reverse: the surface object before the window that holds its widgets.
  std::unique_ptr<LookupOverlayShell> shell_;
  std::unique_ptr<LookupOverlaySurface> surface_;
  LookupOverlayView* shown_ = nullptr;  // the view the window shows now, if any
  std::vector<std::shared_ptr<LookupOverlayView>> views_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  lookup::LookupOverlayWindowId next_id_ = 1;
  OverlayWarmUpStep warm_up_next_ = OverlayWarmUpStep::Make;
  std::unique_ptr<QTimer> warm_up_timer_;  // made by warm_up(), stopped once done
  std::vector<std::unique_ptr<platform::X11ScreenArea>> warm_up_backdrop_;  // asked, not yet taken
};

// One run shown in the host's window. Its buttons and dismissals go to `commands` until it is
// closed, and never after. Its closed signal is sent when it is released, after its window has
// been hidden.
class LookupOverlayView : public std::enable_shared_from_this<LookupOverlayView> {
 public:
  LookupOverlayView(QtLookupOverlayHost& host, lookup::LookupOverlayWindowId id, lookup::LookupOverlayCommands& commands,
                    std::shared_ptr<lookup::LookupRunEntity> run);
  ~LookupOverlayView();

  // Brings the surface to the run (unless it was just made for it) and shows the window.
  void open(bool surface_is_fresh);
  void dismiss_with_reason(lookup::LookupOverlayDismissReason reason);
  // A new trigger replaces the overlay: the window is hidden without a dismissal.
  void close();

  [[nodiscard]] lookup::LookupOverlayWindowId id() const { return id_; }
  [[nodiscard]] LookupOverlayShell& shell() { return *host_.shell_; }
  [[nodiscard]] LookupOverlaySurface& surface() { return *host_.surface_; }
  // The run's changes the surface has been brought to, counted from 1.
  [[nodiscard]] std::uint64_t update_count() const { return updates_; }
  [[nodiscard]] core::Receiver<lookup::LookupOverlayClosed> take_closed_signal();

 private:
  friend class QtLookupOverlayHost;
  void apply(const lookup::LookupRun& run, lookup::RunChange change);
  void note_sights(const lookup::LookupRun& run);
  void dismissed(lookup::LookupOverlayDismissReason reason);
  void painted();
  void note_sight(std::string_view message, const lookup::LookupRun& run);

  QtLookupOverlayHost& host_;
  lookup::LookupOverlayWindowId id_;
  lookup::LookupOverlayCommands& commands_;
  std::shared_ptr<lookup::LookupRunEntity> run_;
  std::optional<core::Sender<lookup::LookupOverlayClosed>> closed_sender_;
  std::optional<core::Receiver<lookup::LookupOverlayClosed>> closed_receiver_;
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
  // The first update that held the dictionary stage's outcome (its cards or a miss), and whether
  // the flow was told once a paint showed it.
  std::optional<std::uint64_t> outcome_render_;
  bool outcome_reported_ = false;
  bool shown_logged_ = false;
  bool released_ = false;
};

}  // namespace qm::ui
