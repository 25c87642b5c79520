#pragma once
// The Linux hotkey listener: a thread with its own xcb connection that grabs the hotkey's key
// on the root window with exactly the hotkey's modifiers (plus the Caps Lock / Num Lock
// variants) and feeds the key-downs, auto-repeats and key-ups it receives into
// lookup_hotkey_event_action.
#include <memory>
#include <string>

#include "platform/global_hotkey.h"

namespace qm::platform {

// How a held key shows on the listener's connection. Detectable (the default) asks XKB for
// key-downs without key-ups in between; Core keeps the server's release/press pairs, which the
// listener then pairs up by time stamp (the fallback when XKB is missing; tests pick it).
enum class X11AutoRepeat { Detectable, Core };

// Returns at once; the thread logs its own failures ("Global hotkey listener unavailable; ..."
// when the X server refuses the grab or cannot be reached) and then ends, closing the channel.
// `display` empty means $DISPLAY.
[[nodiscard]] std::unique_ptr<GlobalHotkeyListener> start_x11_global_hotkey_listener(
    core::Sender<GlobalHotkeyEvent> sender, const hotkey::LookupHotkey& hotkey, std::string display = {},
    X11AutoRepeat auto_repeat = X11AutoRepeat::Detectable);

[[nodiscard]] GlobalHotkeyListenerFactory x11_global_hotkey_listener_factory();

}  // namespace qm::platform
