#pragma once
// The user's settings record: everything chosen that outlives the process, with its defaults,
// its clean-up after a read, the hotkey capture rules and the error texts of the settings file.
// Plain values only: no I/O, no Qt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"

namespace qm::settings {

// One upper-case ASCII letter A–Z. The file stores it in lower case.
class LookupHotkeyKey {
 public:
  // Accepts an ASCII letter of either case; anything else gives nullopt.
  [[nodiscard]] static std::optional<LookupHotkeyKey> from_letter(char letter);
  [[nodiscard]] char letter() const { return letter_; }
  // The letter in lower case, as the settings file holds it.
  [[nodiscard]] std::string storage_label() const;
  bool operator==(const LookupHotkeyKey&) const = default;

 private:
  explicit LookupHotkeyKey(char upper) : letter_(upper) {}
  char letter_ = 'S';
};

enum class HotkeyCaptureError { NotOneLetter, MissingModifier, UnsupportedModifier };
[[nodiscard]] std::string_view hotkey_capture_error_message(HotkeyCaptureError error);

struct LookupHotkey {
  LookupHotkeyKey key = *LookupHotkeyKey::from_letter('S');
  bool shift = false;
  bool option = true;
  bool command = true;
  bool control = false;

  bool operator==(const LookupHotkey&) const = default;

  // `key` is the pressed key's name as the UI toolkit reports it; the flags are the modifier
  // states of the key press (option = Alt, command = the platform modifier, function = Fn).
  [[nodiscard]] static Result<LookupHotkey, HotkeyCaptureError> from_capture(std::string_view key, bool shift,
                                                                              bool option, bool command,
                                                                              bool control, bool function);
  // "Command+Control+Shift+Option+K", with only the flags that are set.
  [[nodiscard]] std::string label() const;
  // "Consumed before the foreground app receives K".
  [[nodiscard]] std::string delivery_label() const;
};

enum class AppearancePreference : std::uint8_t { System, Light, Dark };
// "System", "Light", "Dark".
[[nodiscard]] std::string_view appearance_name(AppearancePreference appearance);
// "system", "light", "dark": the settings file's form.
[[nodiscard]] std::string_view appearance_storage_name(AppearancePreference appearance);

struct AppSettings {
  LookupHotkey hotkey;
  AppearancePreference appearance = AppearancePreference::System;
  std::string light_theme = "Quimbral Light";
  std::string dark_theme = "Quimbral Dark";
  std::string source_language = "en";
  std::string target_language = "ru";
  std::vector<std::string> dictionary_card_order = default_dictionary_card_order();
  bool ai_context_enabled = true;

  bool operator==(const AppSettings&) const = default;

  // The same list as the development mock cards.
  [[nodiscard]] static std::vector<std::string> default_dictionary_card_order();
  // Unsupported language codes fall back to en / ru; the card order is cleaned of empty,
  // malformed and repeated ids. Never fails.
  [[nodiscard]] AppSettings normalized() const;
};

// The error of loading and saving the settings file. `path` is in display form; `cause` is the
// underlying error's own message.
struct SettingsStoreError {
  enum class Kind { NoParent, Read, Parse, Serialize, Write };
  Kind kind;
  std::string path;
  std::string cause;

  [[nodiscard]] std::string message() const;
};

}  // namespace qm::settings
