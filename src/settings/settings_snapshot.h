#pragma once
// Read-only copies of the settings for the pages, for each new lookup run and for the
// diagnostics text. Plain values: keep them as long as needed.
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace qm::settings {

class SettingsState;

struct PreferencesPresentationSnapshot {
  std::string hotkey_delivery;
  std::string hotkey_availability;
  std::string light_theme;
  std::string dark_theme;
  LookupHotkey hotkey;
  AppearancePreference appearance = AppearancePreference::System;
};

// What a new lookup run takes from the settings: its AI Context flag, its two languages and its
// selected dictionary ids (the card order, normalised).
struct LookupRunPreferences {
  bool ai_context_enabled = true;
  std::string source_language;
  std::string target_language;
  std::vector<std::string> selected_dictionary_ids;
  bool operator==(const LookupRunPreferences&) const = default;
};

struct LookupPreferencesSnapshot {
  std::string source_language;
  std::string target_language;
  std::vector<std::string> dictionary_card_order;
  LookupHotkey hotkey;
  bool ai_context_enabled = true;
  // The sentence for the user while the source language's text recognition model is not
  // installed (see SettingsStore::set_recognition_model_check); none when it is.
  std::optional<std::string> missing_recognition_model;
  bool operator==(const LookupPreferencesSnapshot&) const = default;

  // The values the lookup flow sets on a new run. The hotkey is not part of a run.
  [[nodiscard]] LookupRunPreferences run_preferences() const;
};

struct SettingsDiagnosticsSnapshot {
  std::string hotkey;
  std::string appearance;
  std::string light_theme;
  std::string dark_theme;
  std::string lookup_languages;
  std::string dictionary_cards;
  std::string ai_context;
  std::optional<std::string> save_error;
};

struct SettingsSnapshot {
  AppSettings settings;
  std::optional<std::string> save_error;
  std::optional<std::string> missing_recognition_model;

  [[nodiscard]] static SettingsSnapshot from_state(const SettingsState& state);
  [[nodiscard]] PreferencesPresentationSnapshot presentation() const;
  [[nodiscard]] LookupPreferencesSnapshot lookup() const;
  [[nodiscard]] SettingsDiagnosticsSnapshot diagnostics() const;
  bool operator==(const SettingsSnapshot&) const = default;
};

}  // namespace qm::settings
