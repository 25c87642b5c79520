#pragma once
// Every path and override the program takes from its environment, read once at start.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "account/session_store_kind.h"
#include "boot/app_paths.h"
#include "dictionary/catalog.h"
#include "server/endpoint.h"

namespace qm::boot {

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

  // The raw bytes of a variable, or nothing when it is unset.
  using RawEnv = std::function<std::optional<std::string>(const char* name)>;
  using IsDirectory = std::function<bool(const std::filesystem::path&)>;
  // `is_directory` answers whether the earlier versions' folder exists (see app_folders).
  [[nodiscard]] static BootEnv from_env(const RawEnv& env, const IsDirectory& is_directory = is_existing_directory);
  [[nodiscard]] static BootEnv from_process_env();
};

}  // namespace qm::boot
