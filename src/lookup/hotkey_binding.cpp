#include "lookup/hotkey_binding.h"

#include <utility>

#include "log/log.h"
#include "lookup/lookup_flow_log.h"

namespace qm::lookup {
// The hotkey's lines go under the flow's own target: a hotkey's lookup is followed from its event on.

std::string hotkey_failure_notice(const HotkeyListenerFailure& failure) {
  const std::string label = failure.hotkey.label();
  switch (failure.reason) {
    case platform::GlobalHotkeyFailure::HotkeyTaken:
      return label + " is in use by another program, so the lookup hotkey does not work. Choose another shortcut "
                     "in Settings.";
    case platform::GlobalHotkeyFailure::NeedsModifier:
      return label + " needs Super, Alt, or Ctrl, so the lookup hotkey does not work. Choose another shortcut in "
                     "Settings.";
    case platform::GlobalHotkeyFailure::GrabRefused:
      return "The X server refused " + label + ", so the lookup hotkey does not work. Choose another shortcut in "
                                               "Settings.";
    case platform::GlobalHotkeyFailure::NoXServer:
    case platform::GlobalHotkeyFailure::ConnectionLost:
      return "Quimbral lost the X server, so the lookup hotkey " + label + " does not work.";
  }
  return {};
}

bool hotkey_grab_is_retried(platform::GlobalHotkeyFailure reason) {
  switch (reason) {
    case platform::GlobalHotkeyFailure::HotkeyTaken:
    case platform::GlobalHotkeyFailure::GrabRefused:
      return true;
    case platform::GlobalHotkeyFailure::NeedsModifier:
    case platform::GlobalHotkeyFailure::NoXServer:
    case platform::GlobalHotkeyFailure::ConnectionLost:
      return false;
  }
  return false;
}

HotkeyBinding::HotkeyBinding(core::Executor& main, Sources sources, HotkeyServices services)
    : Observable(main), sources_(std::move(sources)), services_(std::move(services)) {}

std::optional<std::string> HotkeyBinding::failure_notice() const {
  if (!failure_) return std::nullopt;
  return hotkey_failure_notice(*failure_);
}

void HotkeyBinding::activate() {
  startup_observer_ = sources_.startup.observe([this] { on_startup_changed(); });
  if (services_.start_listener) settings_observer_ = sources_.settings.observe([this] { sync_hotkey_listener(); });
  // The stage may already be Ready when the flow is activated; nothing would notify again.
  on_startup_changed();
}

void HotkeyBinding::on_startup_changed() {
  if (sources_.stage() != startup::StartupStageKind::Ready) return;
  if (std::exchange(lookup_waiting_, false)) {
    qm::log::info(kFlowTarget, "Startup is Ready; running the command-line lookup that waited for it",
                  {{"operation", "command_line_lookup"}, {"outcome", "run_at_ready"}});
    look_up_at_pointer("command_line_lookup", "Command-line lookup skipped: the pointer position is unavailable");
  }
  if (services_.start_listener) start_hotkey_listener();
}

void HotkeyBinding::look_up_at_pointer_when_ready() {
  if (sources_.stage() == startup::StartupStageKind::Ready) {
    look_up_at_pointer("command_line_lookup", "Command-line lookup skipped: the pointer position is unavailable");
    return;
  }
  const bool replaced = std::exchange(lookup_waiting_, true);
  qm::log::info(kFlowTarget, "Command-line lookup kept until startup is Ready",
                {{"operation", "command_line_lookup"},
                 {"outcome", replaced ? "replaces_waiting" : "waiting"},
                 {"startup_stage", startup::stage_kind_name(sources_.stage())}});
}

void HotkeyBinding::start_hotkey_listener() {
  const settings::LookupHotkey hotkey = sources_.hotkey();
  if (listener_) {
    qm::log::info(kFlowTarget, "Global hotkey listener start skipped",
                  {{"operation", "hotkey_start"}, {"hotkey", hotkey.label()}, {"reason", "already_running"}});
    return;
  }
  if (failure_ && failure_->hotkey == hotkey && hotkey_grab_is_retried(failure_->reason)) {
    // The refused hotkey again (a start-up notification while it waits for its retry): tried
    // now, quietly, with its notice kept until the grab holds.
    retry_grab();
    return;
  }
  qm::log::info(kFlowTarget, "Starting global hotkey listener", {{"operation", "hotkey_start"}, {"hotkey", hotkey.label()}});
  set_failure(std::nullopt);
  start_listener(hotkey, platform::GrabAttempt::First);
}

void HotkeyBinding::start_listener(const settings::LookupHotkey& hotkey, platform::GrabAttempt attempt) {
  retry_task_ = core::Task();
  auto [sender, receiver] = core::make_channel<platform::GlobalHotkeyEvent>();
  auto [grabbed_sender, grabbed_receiver] = core::make_channel<GrabbedNotice>();
  const std::uint64_t generation = ++generation_;
  // The slots are the liveness guard: destroying the binding drops the loops before any later
  // delivery could reach `this`.
  grabbed_task_ = core::listen(
      main_executor(), std::move(grabbed_receiver), [this, generation](GrabbedNotice) { on_grabbed(generation); },
      [] {});
  listener_ = services_.start_listener({.sender = std::move(sender),
                                        .hotkey = hotkey,
                                        .attempt = attempt,
                                        .on_grabbed = [grabbed = std::move(grabbed_sender)] { grabbed.send({}); }});
  running_hotkey_ = hotkey;
  attempt_ = attempt;
  hotkey_task_ = core::listen(
      main_executor(), std::move(receiver), [this](platform::GlobalHotkeyEvent) { on_hotkey_event(); },
      [this, generation] { on_channel_closed(generation); });
}

void HotkeyBinding::sync_hotkey_listener() {
  if (!running_hotkey_) return;
  const settings::LookupHotkey hotkey = sources_.hotkey();
  if (hotkey == *running_hotkey_) return;
  const startup::StartupStageKind stage = sources_.stage();
  qm::log::info(kFlowTarget, "Restarting global hotkey listener",
                {{"operation", "hotkey_restart"}, {"hotkey", hotkey.label()}, {"startup_stage", startup::stage_kind_name(stage)}});
  retry_task_ = core::Task();  // the refused hotkey is no longer the one to grab
  hotkey_task_ = core::Task();  // the loop goes before the listener
  grabbed_task_ = core::Task();
  listener_.reset();            // stops and joins the listener thread
  running_hotkey_.reset();
  if (stage == startup::StartupStageKind::Ready) start_hotkey_listener();
}

void HotkeyBinding::retry_refused_grab() {
  if (listener_ || !failure_ || !hotkey_grab_is_retried(failure_->reason)) return;
  retry_grab();
}

void HotkeyBinding::on_hotkey_event() {
  qm::log::info(kFlowTarget, "Global hotkey consumed", {{"operation", "hotkey_event"}, {"event", "lookup"}});
  look_up_at_pointer("hotkey_event", "Pointer position unavailable; lookup skipped");
}

void HotkeyBinding::look_up_at_pointer(const char* operation, const char* skipped) {
  const std::optional<platform::PointerPoint> point = services_.pointer ? services_.pointer->current() : std::nullopt;
  if (!point) {
    qm::log::warn(kFlowTarget, skipped, {{"operation", operation}, {"reason", "pointer_unavailable"}});
    return;
  }
  sources_.target.trigger_hotkey_lookup(point->x, point->y);
}

void HotkeyBinding::on_grabbed(std::uint64_t generation) {
  if (generation != generation_ || !failure_) return;
  // A retry got the key: the other program let it go. Said once, as the refusal was.
  qm::log::info(kFlowTarget, "Global hotkey grabbed on a retry; the lookup hotkey works again",
                {{"operation", "hotkey_retry"}, {"hotkey", failure_->hotkey.label()}, {"outcome", "grabbed"}});
  set_failure(std::nullopt);
}

void HotkeyBinding::on_channel_closed(std::uint64_t generation) {
  if (generation != generation_) return;
  // The listener thread has ended by itself (grab refused, hotkey refused, X connection lost).
  // Dropping the dead handle lets the next Ready notification or hotkey change start afresh.
  hotkey_task_.detach();
  grabbed_task_ = core::Task();
  // Set before the listener let go of its sending end, so this is its final answer.
  const std::optional<platform::GlobalHotkeyFailure> reason = listener_ ? listener_->failure() : std::nullopt;
  listener_.reset();
  const std::optional<HotkeyListenerFailure> failure =
      reason && running_hotkey_ ? std::optional(HotkeyListenerFailure{*running_hotkey_, *reason}) : std::nullopt;
  // A retry refused as the try before it changes nothing the user sees: nothing is logged, and
  // the next try is set.
  if (attempt_ == platform::GrabAttempt::Retry && failure && failure == failure_) {
    schedule_retry();
    return;
  }
  qm::log::info(kFlowTarget, "Global hotkey listener ended", {{"operation", "hotkey_event"}, {"reason", "channel_closed"}});
  if (!failure) return;
  set_failure(failure);
  if (!hotkey_grab_is_retried(failure->reason)) return;
  qm::log::info(kFlowTarget, "Global hotkey not grabbed; trying again every few seconds until it is",
                {{"operation", "hotkey_retry"}, {"hotkey", failure->hotkey.label()},
                 {"interval_ms", static_cast<std::int64_t>(kHotkeyGrabRetryInterval.count())}});
  schedule_retry();
}

void HotkeyBinding::schedule_retry() {
  retry_task_ = core::spawn_after(main_executor(), kHotkeyGrabRetryInterval, [this] { retry_grab(); });
}

void HotkeyBinding::retry_grab() {
  retry_task_.detach();
  if (listener_ || !running_hotkey_) return;
  // Quietly: the refusal was logged once, and the notice stays until the grab holds.
  start_listener(*running_hotkey_, platform::GrabAttempt::Retry);
}

void HotkeyBinding::set_failure(std::optional<HotkeyListenerFailure> failure) {
  if (failure_ == failure) return;
  failure_ = std::move(failure);
  notify();
}

}  // namespace qm::lookup
