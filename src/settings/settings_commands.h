#pragma once
// The settings verbs of the Lookup and Settings pages, beside the settings snapshot; the
// settings store implements them. Each runs one change through the store, which saves it in the
// background and notifies. Main thread only.
#include <string>

#include "settings/settings_state.h"

namespace qm::settings {

class SettingsCommands {
 public:
  virtual ~SettingsCommands() = default;
  // Saves `code` for the side; true when the settings changed and were saved.
  virtual bool set_lookup_language(LookupLanguageSide side, const std::string& code) = 0;
  // Saves the AI Context flag; true when it changed and was saved.
  virtual bool set_ai_context_enabled(bool enabled) = 0;
  // Saves `name` as the theme of the mode; the store's notification brings it to the window.
  virtual void choose_theme(ThemeMode mode, const std::string& name) = 0;
  // The store's notification restarts the global grab with the new hotkey.
  virtual void set_hotkey(const LookupHotkey& hotkey) = 0;
  virtual void set_appearance(AppearancePreference appearance) = 0;
  // A theme that could not be applied: the text becomes the settings' last error.
  virtual void record_theme_error(const std::string& error) = 0;
};

}  // namespace qm::settings
