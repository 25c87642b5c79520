/*
 * Turns a requested change into a save request and keeps the memory copy in step with it. A setter
 * compares the wanted value with the current one, edits a copy and passes it through
 * apply_change() to save(), which numbers it and sends it to the worker. The copy replaces the
 * current settings only after the send succeeded. The worker's answer comes back later through
 * finish_save(), which accepts it only for the generation still awaited.
 */
#include "settings/settings_state.h"

#include <limits>

#include "qm/language.h"

namespace qm::settings {

namespace {
SettingsCommandOutcome apply_change(SettingsState& state, AppSettings next, std::string message) {
  SettingsSaveOutcome save = state.save(next);
  SettingsCommandOutcome outcome = save.enqueued() ? SettingsCommandOutcome::saved(std::move(message))
                                                   : SettingsCommandOutcome::failed(save.error);
  // The move comes last because failed() above still reads save.error. The save is attached on
  // failure too, so that the caller can log both cases.
  outcome.save = std::move(save);
  return outcome;
}
}  // namespace

SettingsCommandOutcome SettingsState::set_hotkey(const LookupHotkey& hotkey) {
  if (settings.hotkey == hotkey) return SettingsCommandOutcome::unchanged();
  AppSettings next = settings;
  next.hotkey = hotkey;
  return apply_change(*this, std::move(next), "Saved lookup hotkey " + hotkey.label() + ".");
}

SettingsCommandOutcome SettingsState::set_appearance(AppearancePreference appearance) {
  if (settings.appearance == appearance) return SettingsCommandOutcome::unchanged();
  AppSettings next = settings;
  next.appearance = appearance;
  return apply_change(*this, std::move(next),
                      "Saved appearance preference " + std::string(appearance_name(appearance)) + ".");
}

SettingsCommandOutcome SettingsState::set_ai_context_enabled(bool enabled) {
  if (settings.ai_context_enabled == enabled) return SettingsCommandOutcome::unchanged();
  AppSettings next = settings;
  next.ai_context_enabled = enabled;
  return apply_change(*this, std::move(next),
                      std::string("AI Context setting saved as ") + (enabled ? "true" : "false") + ".");
}

SettingsCommandOutcome SettingsState::set_theme(ThemeMode mode, const std::string& name) {
  std::string& current = mode == ThemeMode::Light ? settings.light_theme : settings.dark_theme;
  if (current == name) return SettingsCommandOutcome::unchanged();
  AppSettings next = settings;
  (mode == ThemeMode::Light ? next.light_theme : next.dark_theme) = name;
  return apply_change(*this, std::move(next),
                      std::string("Saved ") + (mode == ThemeMode::Light ? "light theme " : "dark theme ") + name + ".");
}

SettingsCommandOutcome SettingsState::set_lookup_language(LookupLanguageSide side, const std::string& code) {
  const bool source = side == LookupLanguageSide::Source;
  if ((source ? settings.source_language : settings.target_language) == code) {
    return SettingsCommandOutcome::unchanged();
  }
  AppSettings next = settings;
  (source ? next.source_language : next.target_language) = code;
  return apply_change(*this, std::move(next),
                      std::string(source ? "Saved source language " : "Saved target language ") +
                          language::language_display_name(code) + ".");
}

SettingsCommandOutcome SettingsState::set_dictionary_card_order(std::vector<std::string> order,
                                                                const std::string& message) {
  // Recorded carries no save, so the store logs the message but tells no observer.
  if (settings.dictionary_card_order == order) return SettingsCommandOutcome::recorded(message);
  AppSettings next = settings;
  next.dictionary_card_order = std::move(order);
  return apply_change(*this, std::move(next), message);
}

SettingsSaveOutcome SettingsState::save(const AppSettings& next) {
  if (save_block_) {
    // No generation is taken: nothing was sent, so nothing will ever answer.
    last_save_error = *save_block_;
    return {SettingsSaveOutcome::Kind::Refused, 0, *save_block_};
  }
  const std::uint64_t generation = next_save_generation;
  // The first save takes 1 and leaves 2 for the next. At the maximum the counter stays put instead
  // of wrapping round to 0.
  if (next_save_generation < std::numeric_limits<std::uint64_t>::max()) ++next_save_generation;
  // Replaces a generation still awaited: if 2 is sent while 1 is being written, the answer for 1
  // is stale and only the one for 2 counts.
  pending_save_generation = generation;

  if (!save_request_sender_.send(SettingsSaveRequest{next, generation})) {
    std::string error = "settings save worker is unavailable: sending on a closed channel";
    last_save_error = error;
    return {SettingsSaveOutcome::Kind::WorkerUnavailable, generation, std::move(error)};
  }
  // The change is current once it is queued, before the file is written. A write that fails later
  // does not roll it back; finish_save() then only records the error.
  settings = next;
  last_save_error.reset();
  return {SettingsSaveOutcome::Kind::Enqueued, generation, {}};
}

SettingsSaveFinish SettingsState::finish_save(const SettingsSaveResult& result) {
  // An empty optional differs from every number, so a result that arrives with nothing pending is
  // stale as well. With 5 pending, a result for 4 returns Stale with 5 as the current generation.
  if (pending_save_generation != result.generation) {
    return {SettingsSaveFinish::Kind::Stale, result.generation, pending_save_generation, {}};
  }
  pending_save_generation.reset();
  if (!result.error) {
    last_save_error.reset();
    return {SettingsSaveFinish::Kind::Confirmed, result.generation, std::nullopt, {}};
  }
  last_save_error = *result.error;
  return {SettingsSaveFinish::Kind::Failed, result.generation, std::nullopt, *result.error};
}

}  // namespace qm::settings
