#pragma once
// The user's settings record: everything chosen that outlives the process, with its defaults,
// its clean-up after a read, the hotkey capture rules and the error texts of the settings file.
// Plain values only: no I/O, no Qt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/hotkey.h"
#include "qm/result.h"

namespace qm::settings {

// The hotkey value lives in libs/qm-hotkey, below the platform's listener and the pages; the
// record and the rest of this area use it under these names.
using hotkey::HotkeyCaptureError;
using hotkey::hotkey_capture_error_message;
using hotkey::LookupHotkey;
using hotkey::LookupHotkeyKey;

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
