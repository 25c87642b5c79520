/*
 * Implements two ports of the lookup flow: a session backed by the account store, and an overlay
 * host that logs the run it is given instead of drawing it. The host returns a window object
 * together with the receiving end of a channel, and closing the window sends on that channel. The
 * two factory functions return the interfaces, so the classes stay private to this code.
 */
#include "boot/lookup_ports.h"

#include "log/log.h"

namespace qm::boot {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::boot::lookup";

// Holds the account store weakly, so a session does not keep it alive. Once the store is gone
// there is no token and sign_in does nothing.
class AccountLookupSession final : public lookup::LookupSession {
 public:
  explicit AccountLookupSession(std::weak_ptr<account::AccountStore> account) : account_(std::move(account)) {}
  std::optional<std::string> session_token() const override {
    // The locked pointer keeps the store alive until the call returns.
    const auto alive = account_.lock();
    return alive ? alive->session_token() : std::nullopt;
  }
  void sign_in() override {
    if (const auto alive = account_.lock()) alive->sign_in();
  }

 private:
  std::weak_ptr<account::AccountStore> account_;
};

// Stands where the overlay window will: it has no window, so closing it signals at once.
class LoggingOverlayWindow final : public lookup::LookupOverlayWindow {
 public:
  LoggingOverlayWindow(lookup::LookupOverlayWindowId id, core::Sender<lookup::LookupOverlayClosed> closed)
      : id_(id), closed_(std::move(closed)) {}
  lookup::LookupOverlayWindowId id() const override { return id_; }
  void close() override {
    // The sender doubles as the open flag: the first close sends and drops it, so a second close
    // sends nothing.
    if (closed_) {
      (void)closed_->send({});
      closed_.reset();
    }
  }

 private:
  lookup::LookupOverlayWindowId id_;
  std::optional<core::Sender<lookup::LookupOverlayClosed>> closed_;
};

class LoggingOverlayHost final : public lookup::LookupOverlayHost {
 public:
  // The flow argument goes unused, since this window has nothing to report back to it.
  lookup::OpenLookupOverlay open_lookup_overlay_window(std::weak_ptr<lookup::LookupFlow>,
                                                       std::shared_ptr<lookup::LookupRunEntity> run) override {
    const lookup::LookupRun& current = run->run();
    const auto& frame = current.overlay_frame;
    qm::log::info(kTarget, "Lookup overlay view started",
                  {{"operation", "overlay_view"}, {"snapshot_id", current.snapshot.snapshot_id},
                   {"term", current.display_term()}, {"trigger", lookup::lookup_trigger_label(current.trigger)},
                   {"state", lookup::lookup_run_state_label(current.state)}, {"frame_x", frame.x},
                   {"frame_y", frame.y}, {"frame_width", frame.width}, {"frame_height", frame.height}});
    auto [sender, receiver] = core::make_channel<lookup::LookupOverlayClosed>();
    // The id is raised before use, so the first window gets 1 and the next 2. The window owns the
    // sender, and the caller gets the receiver to learn of the close.
    return {std::make_shared<LoggingOverlayWindow>(++last_id_, std::move(sender)), std::move(receiver)};
  }

 private:
  lookup::LookupOverlayWindowId last_id_ = 0;
};

}  // namespace

std::shared_ptr<lookup::LookupSession> make_account_lookup_session(std::weak_ptr<account::AccountStore> account) {
  return std::make_shared<AccountLookupSession>(std::move(account));
}

std::shared_ptr<lookup::LookupOverlayHost> make_logging_overlay_host() {
  return std::make_shared<LoggingOverlayHost>();
}

}  // namespace qm::boot
