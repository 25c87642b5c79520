#include "settings/settings.h"

#include "qm/card_order.h"
#include "qm/language.h"

namespace qm::settings {

std::string_view appearance_name(AppearancePreference appearance) {
  switch (appearance) {
    case AppearancePreference::System: return "System";
    case AppearancePreference::Light: return "Light";
    case AppearancePreference::Dark: return "Dark";
  }
  return "System";
}

std::string_view appearance_storage_name(AppearancePreference appearance) {
  switch (appearance) {
    case AppearancePreference::System: return "system";
    case AppearancePreference::Light: return "light";
    case AppearancePreference::Dark: return "dark";
  }
  return "system";
}

std::vector<std::string> AppSettings::default_dictionary_card_order() {
  return {std::string(qm::dictionary::kMockDictionaryIds[0]), std::string(qm::dictionary::kMockDictionaryIds[1])};
}

AppSettings AppSettings::normalized() const {
  AppSettings out = *this;
  if (!qm::language::language_info_for_code(out.source_language)) out.source_language = "en";
  if (!qm::language::language_info_for_code(out.target_language)) out.target_language = "ru";
  out.dictionary_card_order = qm::dictionary::normalized_dictionary_card_order(out.dictionary_card_order);
  return out;
}

std::string SettingsStoreError::message() const {
  switch (kind) {
    case Kind::NoParent: return "settings path has no parent: " + path;
    case Kind::Read: return "failed to read " + path + ": " + cause;
    case Kind::Parse: return "failed to parse " + path + ": " + cause;
    case Kind::Serialize: return "failed to serialize settings: " + cause;
    case Kind::Write: return "failed to write " + path + ": " + cause;
  }
  return cause;
}

}  // namespace qm::settings
