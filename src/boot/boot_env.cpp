/*
 * Builds the start-up configuration in one pass over a `BootEnvSource`, so the same rules run on
 * the process's variables or on a substitute's. The folder layout comes first, because the packs
 * folder is derived from it; the remaining overrides are then read as text and mostly handed to
 * the parsers of their own modules. `from_process_env` adds a change to the process itself: it
 * removes the session token variable after the read.
 */
#include "boot/boot_env.h"

#include <cstdlib>

#include "boot/app_paths.h"
#include "qm/text.h"

namespace qm::boot {

BootEnv BootEnv::from_env(const BootEnvSource& source) {
  const auto path_var = [&](const char* name) -> OptionalPath {
    if (auto raw = source.variable(name)) return std::filesystem::path(*raw);
    return std::nullopt;
  };
  // Text variables that are not valid UTF-8 count as unset.
  const auto text_var = [&](const char* name) -> std::optional<std::string> {
    auto raw = source.variable(name);
    if (!raw || !qm::text::is_valid_utf8(*raw)) return std::nullopt;
    return raw;
  };

  BootEnv boot;
  const FolderVars vars{path_var("QUIMBRAL_VEXA_SETTINGS_PATH"), path_var("HOME"),           path_var("XDG_CONFIG_HOME"),
                        path_var("XDG_DATA_HOME"),               path_var("XDG_STATE_HOME"), path_var("XDG_CACHE_HOME")};
  AppFolders folders =
      app_folders(vars, [&source](const std::filesystem::path& folder) { return source.is_directory(folder); });
  boot.settings_path = std::move(folders.settings_path);
  boot.app_data_dir = std::move(folders.app_data_dir);
  boot.log_dir = std::move(folders.log_dir);
  boot.catalog_cache_dir = std::move(folders.catalog_cache_dir);
  boot.history_dir = std::move(folders.history_dir);
  boot.xdg_folders = folders.xdg;

  const auto dev_root = text_var("QUIMBRAL_DICTIONARY_DEV_ROOT");
  const auto catalog_url = text_var("QUIMBRAL_DICTIONARY_CATALOG_URL");
  // A blank value falls through to the folder rules. Those use the data folder in the XDG layout
  // and the settings file's folder otherwise: an override of /t/settings.json gives
  // /t/dictionary-packs.
  if (dev_root && !qm::text::is_blank(*dev_root)) {
    boot.packs_dir = std::filesystem::path(*dev_root);  // surrounding spaces are kept
  } else if (boot.xdg_folders) {
    boot.packs_dir = join(boot.app_data_dir, "dictionary-packs");
  } else if (auto parent = parent_of(boot.settings_path)) {
    boot.packs_dir = join(*parent, "dictionary-packs");
  } else {
    boot.packs_dir = "dictionary-packs";
  }
  boot.catalog_source = qm::dictionary::DictionaryCatalogSource::from_env(dev_root, catalog_url);

  if (auto fixture = text_var("QUIMBRAL_VEXA_HISTORY_FIXTURE")) {
    // Spaces around the word are ignored here, while the permission mode below must match exactly.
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

namespace {

class ProcessEnv final : public BootEnvSource {
 public:
  std::optional<std::string> variable(const char* name) const override {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

BootEnv BootEnv::from_process_env() {
  // `from_env` has to finish before the variable is removed, or the token would read as unset.
  // Since unsetenv changes process-wide state, no other thread may be using the environment during
  // this call.
  BootEnv boot = from_env(ProcessEnv{});
  // The test-only session token is read once and then taken out of the environment, so no child
  // (the browser opener, for one) inherits it.
  ::unsetenv("QUIMBRAL_VEXA_SESSION_TOKEN");
  return boot;
}

}  // namespace qm::boot
