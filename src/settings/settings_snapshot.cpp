/*
 * Copies the live settings state into plain values and cuts them down to what one reader needs. A
 * state first becomes a SettingsSnapshot, from which the presentation, lookup and diagnostics
 * views are built; the lookup view in turn yields the preferences of a single run. Nothing here
 * writes back to the state.
 */
#include "settings/settings_snapshot.h"

#include "qm/card_order.h"
#include "settings/settings_state.h"

namespace qm::settings {

LookupRunPreferences LookupPreferencesSnapshot::run_preferences() const {
  return {ai_context_enabled, source_language, target_language,
          qm::dictionary::normalized_dictionary_card_order(dictionary_card_order)};
}

SettingsSnapshot SettingsSnapshot::from_state(const SettingsState& state) {
  // The missing model sentence is not held in the state, so it starts empty here;
  // SettingsStore::snapshot() sets it afterwards.
  return {state.settings, state.last_save_error, std::nullopt};
}

PreferencesPresentationSnapshot SettingsSnapshot::presentation() const {
  return {settings.hotkey.delivery_label(), "Available anywhere on Linux.", settings.light_theme,
          settings.dark_theme, settings.hotkey, settings.appearance};
}

LookupPreferencesSnapshot SettingsSnapshot::lookup() const {
  return {settings.source_language, settings.target_language, settings.dictionary_card_order, settings.hotkey,
          settings.ai_context_enabled, missing_recognition_model};
}

SettingsDiagnosticsSnapshot SettingsSnapshot::diagnostics() const {
  const auto& order = settings.dictionary_card_order;
  std::string cards;
  if (order.empty()) {
    cards = "none selected";
  } else {
    std::string joined;
    for (const auto& id : order) {
      if (!joined.empty()) joined += ", ";
      joined += id;
    }
    // Ids keep their stored order: "a" then "b" gives "2 selected: a, b".
    cards = std::to_string(order.size()) + " selected: " + joined;
  }
  return {settings.hotkey.label(),
          std::string(appearance_name(settings.appearance)),
          settings.light_theme,
          settings.dark_theme,
          settings.source_language + " -> " + settings.target_language,
          cards,
          settings.ai_context_enabled ? "enabled" : "disabled",
          save_error};
}

}  // namespace qm::settings
