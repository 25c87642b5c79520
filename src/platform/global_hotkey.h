#pragma once
// The global lookup hotkey: the pure per-event decision, the listener handle the lookup flow
// owns, and a scripted listener for tests. The X11 listener is in global_hotkey_x11.h.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "qm/hotkey.h"

namespace qm::platform {

// One recognised press of the hotkey. The receiver does not look into it.
struct GlobalHotkeyEvent {};

// Trigger: remove the event and send one GlobalHotkeyEvent. Swallow: remove the event.
// Pass: leave the event to whoever else would get it.
enum class HotkeyEventAction { Trigger, Swallow, Pass };

enum class KeyEventType { KeyDown, KeyUp, Other };

// Modifier bits of a key event, in the X11 core state layout. Only these four take part in the
// match; every other bit (Caps Lock, Num Lock, Mod3, AltGr/Mod5, the button bits) is ignored.
inline constexpr std::uint32_t kModifierShift = 0x01;    // ShiftMask
inline constexpr std::uint32_t kModifierControl = 0x04;  // ControlMask
inline constexpr std::uint32_t kModifierOption = 0x08;   // Mod1: Alt / Meta
inline constexpr std::uint32_t kModifierCommand = 0x40;  // Mod4: Super / Hyper

// One keyboard event as the decision reads it.
struct KeyEvent {
  std::uint32_t key_code = 0;  // hardware key code (evdev + 8, as X11 reports it)
  std::uint32_t flags = 0;     // modifier state when the event happened
  bool autorepeat = false;     // a key-down produced by holding the key
};

// The X11 key code of `letter`'s position on the US keyboard under the evdev rules (S is 39,
// Q is 24, M is 58), whatever layout is active. `letter` is an upper-case ASCII letter;
// anything else gives 0, which matches no key.
[[nodiscard]] std::uint32_t lookup_hotkey_key_code(char letter);

// The modifier bits the hotkey wants held, and nothing else.
[[nodiscard]] std::uint32_t lookup_hotkey_modifier_flags(const hotkey::LookupHotkey& hotkey);

// True when the event is the hotkey letter's key and each of the four modifiers is held
// exactly when the hotkey wants it.
[[nodiscard]] bool lookup_hotkey_key_and_modifiers_match(const KeyEvent& event, const hotkey::LookupHotkey& hotkey);

// The whole decision for one event. `pressed` records a key-down of the hotkey whose key-up
// has not come yet; only the listener thread touches it.
[[nodiscard]] HotkeyEventAction lookup_hotkey_event_action(KeyEventType type, const KeyEvent& event,
                                                           const hotkey::LookupHotkey& hotkey,
                                                           std::atomic<bool>& pressed);

// The hotkey as an X11 desktop names its keys: "Super+Alt+S", "Super+Ctrl+Shift+Alt+K"
// (Command is Super, Option is Alt), for texts shown to the user on Linux.
[[nodiscard]] std::string lookup_hotkey_x11_label(const hotkey::LookupHotkey& hotkey);

// A hotkey without Command, Option or Control would take its letter away from every
// application; listeners refuse it.
[[nodiscard]] bool lookup_hotkey_is_grabbable(const hotkey::LookupHotkey& hotkey);

// The running listener. Dropping it is the only way to stop it: the drop wakes the listener
// thread at once and joins it. When the thread ends (stopped, refused, connection lost) its
// sending end goes with it, so the receiver sees the channel close.
class GlobalHotkeyListener {
 public:
  virtual ~GlobalHotkeyListener() = default;
};

using GlobalHotkeyListenerFactory = std::function<std::unique_ptr<GlobalHotkeyListener>(
    core::Sender<GlobalHotkeyEvent> sender, const hotkey::LookupHotkey& hotkey)>;

// A listener driven by the test: `press` sends an event, `end` drops the sending end as a
// listener whose grab failed would.
class ScriptedGlobalHotkeyListener final : public GlobalHotkeyListener {
 public:
  struct Record {
    hotkey::LookupHotkey hotkey;
    std::optional<core::Sender<GlobalHotkeyEvent>> sender;
    bool dropped = false;

    bool press() const { return sender && sender->send(GlobalHotkeyEvent{}); }
    void end() { sender.reset(); }
  };
  explicit ScriptedGlobalHotkeyListener(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  ~ScriptedGlobalHotkeyListener() override {
    record_->dropped = true;
    record_->sender.reset();
  }

 private:
  std::shared_ptr<Record> record_;
};

// Starts scripted listeners and keeps every record, in start order.
class ScriptedGlobalHotkeyListenerFactory {
 public:
  std::vector<std::shared_ptr<ScriptedGlobalHotkeyListener::Record>> started;

  [[nodiscard]] GlobalHotkeyListenerFactory factory() {
    return [this](core::Sender<GlobalHotkeyEvent> sender, const hotkey::LookupHotkey& hotkey) {
      auto record = std::make_shared<ScriptedGlobalHotkeyListener::Record>();
      record->hotkey = hotkey;
      record->sender.emplace(std::move(sender));
      started.push_back(record);
      return std::make_unique<ScriptedGlobalHotkeyListener>(record);
    };
  }
};

}  // namespace qm::platform
