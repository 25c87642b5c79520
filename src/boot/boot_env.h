#pragma once
// Every path and override the program takes from its environment, read once at start.
#include <filesystem>
#include <optional>
#include <string>

#include "account/session_store_kind.h"
#include "boot/app_paths.h"
#include "dictionary/catalog.h"
#include "server/endpoint.h"

namespace qm::boot {

// What the environment is read from: the process's variables (the process's own outside tests)
// and the file system's folders.
class BootEnvSource {
 public:
  virtual ~BootEnvSource() = default;
  // The raw bytes of a variable, or nothing when it is unset.
  [[nodiscard]] virtual std::optional<std::string> variable(const char* name) const = 0;
  // Whether the folder exists: asked of the earlier versions' folder (see app_folders).
  [[nodiscard]] virtual bool is_directory(const std::filesystem::path& folder) const {
    return is_existing_directory(folder);
  }
};

struct BootEnv {
  std::filesystem::path settings_path;
  std::filesystem::path app_data_dir;
  std::filesystem::path packs_dir;
  std::filesystem::path log_dir;
  std::optional<std::filesystem::path> catalog_cache_dir;  // nothing: in the packs folder
  std::optional<std::filesystem::path> history_dir;        // nothing: beside the settings file
  bool xdg_folders = false;
  qm::dictionary::DictionaryCatalogSource catalog_source;
  qm::server::ServerEndpoint server_endpoint;
  std::string site_origin;  // the service's web site; QUIMBRAL_VEXA_SITE_ORIGIN or the built-in one
  qm::account::SessionStoreKind session_store_kind;
  std::optional<std::string> lang;
  bool sample_history_fixture = false;
  bool mock_permissions_granted = false;

  [[nodiscard]] static BootEnv from_env(const BootEnvSource& source);
  [[nodiscard]] static BootEnv from_process_env();
};

}  // namespace qm::boot
