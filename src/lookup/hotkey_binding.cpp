#include "lookup/hotkey_binding.h"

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

HotkeyBinding::HotkeyBinding(core::Executor& main, Sources sources, HotkeyServices services)
    : Observable(main), sources_(std::move(sources)), services_(std::move(services)) {}

std::optional<std::string> HotkeyBinding::failure_notice() const {
  if (!failure_) return std::nullopt;
  return hotkey_failure_notice(*failure_);
}

void HotkeyBinding::activate() {
  if (!services_.start_listener) return;
  startup_observer_ = sources_.startup.observe([this] {
    if (sources_.stage() == startup::StartupStageKind::Ready) start_hotkey_listener();
  });
  settings_observer_ = sources_.settings.observe([this] { sync_hotkey_listener(); });
  // The stage may already be Ready when the flow is activated; nothing would notify again.
  if (sources_.stage() == startup::StartupStageKind::Ready) start_hotkey_listener();
}

void HotkeyBinding::start_hotkey_listener() {
  const settings::LookupHotkey hotkey = sources_.hotkey();
  if (listener_) {
    qm::log::info(kFlowTarget, "Global hotkey listener start skipped",
                  {{"operation", "hotkey_start"}, {"hotkey", hotkey.label()}, {"reason", "already_running"}});
    return;
  }
  qm::log::info(kFlowTarget, "Starting global hotkey listener", {{"operation", "hotkey_start"}, {"hotkey", hotkey.label()}});
  auto [sender, receiver] = core::make_channel<platform::GlobalHotkeyEvent>();
  listener_ = services_.start_listener(std::move(sender), hotkey);
  running_hotkey_ = hotkey;
  set_failure(std::nullopt);
  const std::uint64_t generation = ++generation_;
  // The slot is the liveness guard: destroying the binding drops the loop before any later
  // delivery could reach `this`.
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
  hotkey_task_ = core::Task();  // the loop goes before the listener
  listener_.reset();            // stops and joins the listener thread
  running_hotkey_.reset();
  if (stage == startup::StartupStageKind::Ready) start_hotkey_listener();
}

void HotkeyBinding::on_hotkey_event() {
  qm::log::info(kFlowTarget, "Global hotkey consumed", {{"operation", "hotkey_event"}, {"event", "lookup"}});
  const std::optional<platform::PointerPoint> point = services_.pointer ? services_.pointer->current() : std::nullopt;
  if (!point) {
    // A lookup at a guessed point would capture whatever happens to be there.
    qm::log::warn(kFlowTarget, "Pointer position unavailable; lookup skipped",
                  {{"operation", "hotkey_event"}, {"reason", "pointer_unavailable"}});
    return;
  }
  sources_.target.trigger_hotkey_lookup(point->x, point->y);
}

void HotkeyBinding::on_channel_closed(std::uint64_t generation) {
  if (generation != generation_) return;
  // The listener thread has ended by itself (grab refused, hotkey refused, X connection lost).
  // Dropping the dead handle lets the next Ready notification or hotkey change start afresh.
  qm::log::info(kFlowTarget, "Global hotkey listener ended", {{"operation", "hotkey_event"}, {"reason", "channel_closed"}});
  hotkey_task_.detach();
  // Set before the listener let go of its sending end, so this is its final answer.
  const std::optional<platform::GlobalHotkeyFailure> reason = listener_ ? listener_->failure() : std::nullopt;
  listener_.reset();
  if (reason && running_hotkey_) set_failure(HotkeyListenerFailure{*running_hotkey_, *reason});
}

void HotkeyBinding::set_failure(std::optional<HotkeyListenerFailure> failure) {
  if (failure_ == failure) return;
  failure_ = std::move(failure);
  notify();
}

}  // namespace qm::lookup
