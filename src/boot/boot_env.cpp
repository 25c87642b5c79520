#include "boot/boot_env.h"

#include <cstdlib>

#include "boot/app_paths.h"
#include "qm/text.h"

namespace qm::boot {

BootEnv BootEnv::from_env(const RawEnv& env) {
  const auto path_var = [&](const char* name) -> OptionalPath {
    if (auto raw = env(name)) return std::filesystem::path(*raw);
    return std::nullopt;
  };
  // Text variables that are not valid UTF-8 count as unset.
  const auto text_var = [&](const char* name) -> std::optional<std::string> {
    auto raw = env(name);
    if (!raw || !qm::text::is_valid_utf8(*raw)) return std::nullopt;
    return raw;
  };

  BootEnv boot;
  const OptionalPath settings_override = path_var("QUIMBRAL_VEXA_SETTINGS_PATH");
  const OptionalPath home = path_var("HOME");
  const OptionalPath xdg = path_var("XDG_CONFIG_HOME");
  boot.settings_path = default_settings_path_from_env(settings_override, home, xdg);
  boot.app_data_dir = default_app_data_dir_from_env(settings_override, home, xdg);

  const auto dev_root = text_var("QUIMBRAL_DICTIONARY_DEV_ROOT");
  const auto catalog_url = text_var("QUIMBRAL_DICTIONARY_CATALOG_URL");
  if (dev_root && !qm::text::is_blank(*dev_root)) {
    boot.packs_dir = std::filesystem::path(*dev_root);  // surrounding spaces are kept
  } else if (auto parent = parent_of(boot.settings_path)) {
    boot.packs_dir = join(*parent, "dictionary-packs");
  } else {
    boot.packs_dir = "dictionary-packs";
  }
  boot.catalog_source = qm::dictionary::DictionaryCatalogSource::from_env(dev_root, catalog_url);

  if (auto fixture = text_var("QUIMBRAL_VEXA_HISTORY_FIXTURE")) {
    boot.sample_history_fixture = qm::text::trim(*fixture) == "sample";
  }
  boot.server_endpoint = qm::server::ServerEndpoint::from_override(text_var("QUIMBRAL_VEXA_API_ENDPOINT"));
  boot.site_origin = qm::server::site_origin_from_override(text_var("QUIMBRAL_VEXA_SITE_ORIGIN"));
  if (auto mode = text_var("QUIMBRAL_VEXA_PERMISSION_MODE")) boot.mock_permissions_granted = *mode == "mock-granted";
  const auto store = text_var("QUIMBRAL_VEXA_KEYRING_STORE");
  const auto service = text_var("QUIMBRAL_VEXA_KEYRING_SERVICE");
  const auto token = text_var("QUIMBRAL_VEXA_SESSION_TOKEN");
  boot.session_store_kind = qm::account::SessionStoreKind::from_env(store, service, token);
  boot.lang = text_var("LANG");
  return boot;
}

BootEnv BootEnv::from_process_env() {
  BootEnv boot = from_env([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
  // The test-only session token is read once and then taken out of the environment, so no child
  // (the browser opener, for one) inherits it.
  ::unsetenv("QUIMBRAL_VEXA_SESSION_TOKEN");
  return boot;
}

}  // namespace qm::boot
