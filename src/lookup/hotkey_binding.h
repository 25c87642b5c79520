#pragma once
// The wiring from the platform's global hotkey to the lookup flow: it starts the listener once
// startup is Ready, restarts it when the saved hotkey changes, tries a refused grab again every
// few seconds until it holds, and turns each hotkey event into a lookup at the pointer
// (LookupFlow::trigger_hotkey_lookup). It also runs the lookups asked for from the command line,
// which wait for Ready as the hotkey does. Start-up builds it beside the flow; it notifies when
// the hotkey's failure changes. Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/executor.h"
#include "core/observable.h"
#include "core/task.h"
#include "lookup/hotkey_commands.h"
#include "lookup/hotkey_lookup_target.h"
#include "platform/global_hotkey.h"
#include "platform/pointer.h"
#include "settings/settings.h"
#include "startup/startup_store.h"

namespace qm::lookup {

struct HotkeyServices {
  platform::GlobalHotkeyListenerFactory start_listener;
  platform::PointerPosition* pointer = nullptr;  // outlives the binding
};

// The newest listener ended by itself: the hotkey it was started with and why.
struct HotkeyListenerFailure {
  settings::LookupHotkey hotkey;
  platform::GlobalHotkeyFailure reason = platform::GlobalHotkeyFailure::HotkeyTaken;
  bool operator==(const HotkeyListenerFailure&) const = default;
};

// The sentence the window shows while the hotkey does not work, naming the key:
// "Super+Alt+S is in use by another program, so the lookup hotkey does not work. Choose another
// shortcut in Settings."
[[nodiscard]] std::string hotkey_failure_notice(const HotkeyListenerFailure& failure);

// How long a refused grab waits before it is tried again (on the main executor's clock). Another
// program that held the key may let it go at any time; a grab is one round trip to the X server.
inline constexpr std::chrono::milliseconds kHotkeyGrabRetryInterval{5000};

// Whether a listener that ended for `reason` is started again by itself: a key another program
// holds, or a grab the X server refused, may be free later; a hotkey without a modifier never is,
// and a lost X server ends the session.
[[nodiscard]] bool hotkey_grab_is_retried(platform::GlobalHotkeyFailure reason);

class HotkeyBinding final : public core::Observable, public HotkeyCommands {
 public:
  // Each reference outlives the binding.
  struct Sources {
    core::Observable& settings;  // notifies after every settings change
    std::function<settings::LookupHotkey()> hotkey;
    core::Observable& startup;  // notifies after every stage change
    std::function<startup::StartupStageKind()> stage;
    HotkeyLookupTarget& target;  // the lookup flow
  };

  HotkeyBinding(core::Executor& main, Sources sources, HotkeyServices services);
  HotkeyBinding(const HotkeyBinding&) = delete;
  HotkeyBinding& operator=(const HotkeyBinding&) = delete;

  // Installs the startup observer, then the settings observer.
  void activate();
  void start_hotkey_listener();
  void sync_hotkey_listener();
  // A lookup asked for from the command line (`quimbral --lookup`, from this launch or a later
  // one): at the pointer now when startup is Ready; before that it waits, and runs at the pointer
  // as it is when startup reaches Ready. One waits at most: a later request replaces it.
  void look_up_at_pointer_when_ready();
  [[nodiscard]] bool lookup_waiting() const { return lookup_waiting_; }
  // The Settings page was opened (HotkeyCommands).
  void retry_refused_grab() override;

  [[nodiscard]] bool listener_running() const { return listener_ != nullptr; }
  [[nodiscard]] const std::optional<settings::LookupHotkey>& running_hotkey() const { return running_hotkey_; }
  // Set when the newest listener ended by itself (its grab refused, the hotkey taken, the X
  // connection lost); cleared when a listener starts afresh (another hotkey, or a failure no
  // retry mends), or when a retried grab holds. Each change notifies.
  [[nodiscard]] const std::optional<HotkeyListenerFailure>& failure() const { return failure_; }
  // Why the hotkey does not work now, for the window's notice; empty while it works and before
  // the first listener.
  [[nodiscard]] std::optional<std::string> failure_notice() const;

 private:
  struct GrabbedNotice {};
  void on_startup_changed();
  void start_listener(const settings::LookupHotkey& hotkey, platform::GrabAttempt attempt);
  void on_hotkey_event();
  void on_grabbed(std::uint64_t generation);
  void on_channel_closed(std::uint64_t generation);
  void schedule_retry();
  void retry_grab();
  // Skipped (after the warning `skipped`, under `operation`) when the pointer cannot be read: a
  // lookup at a guessed point would capture whatever happens to be there.
  void look_up_at_pointer(const char* operation, const char* skipped);
  void set_failure(std::optional<HotkeyListenerFailure> failure);

  Sources sources_;
  HotkeyServices services_;
  // The hotkey the newest listener was started with. It stays set when that listener died on
  // its own, so a later change of the saved hotkey still starts a new one.
  std::optional<settings::LookupHotkey> running_hotkey_;
  std::unique_ptr<platform::GlobalHotkeyListener> listener_;
  std::optional<HotkeyListenerFailure> failure_;
  core::Task hotkey_task_;
  core::Task grabbed_task_;  // the newest listener's word that its grab holds
  core::Task retry_task_;    // the next try of a refused grab
  platform::GrabAttempt attempt_ = platform::GrabAttempt::First;  // the newest listener's
  bool lookup_waiting_ = false;
  std::uint64_t generation_ = 0;
  core::Subscription startup_observer_;
  core::Subscription settings_observer_;
};

}  // namespace qm::lookup
