#include "boot/private_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "boot/app_paths.h"
#include "log/log.h"
#include "qm/folder_safety.h"

namespace qm::boot {
namespace {
constexpr const char* kPrivateFoldersLog = "quimbral_desktop_vexa::boot::folders";

// mkdir -p with 0700 for each folder it makes (parents included; the umask makes it so for any
// other file as well).
bool make_folder(const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  return true;
}
}  // namespace

// A folder the program may make private: a named one, never the working folder or the root.
static bool is_plain_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  const std::filesystem::path last = folder.lexically_normal().filename();
  return !last.empty() && last != "." && last != "..";
}

std::vector<std::filesystem::path> private_folders_of(const BootEnv& boot) {
  std::vector<std::filesystem::path> folders;
  const auto add = [&](const std::filesystem::path& folder) {
    if (!is_plain_folder(folder)) return;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  };
  // The data and settings folders only where they are the program's own: the XDG "quimbral"
  // folders, or the one folder of the earlier versions. A folder the settings-path override
  // names belongs to the user (it may be their home), so only what the program keeps in it.
  const std::string data_name = boot.app_data_dir.lexically_normal().filename().string();
  const bool own_data_folder = boot.xdg_folders || data_name == kAppIdentifier || data_name == "quimbral-desktop-vexa";
  if (own_data_folder) {
    add(boot.app_data_dir);
    add(boot.settings_path.parent_path());
  }
  if (boot.history_dir) {
    add(*boot.history_dir);
  } else if (boot.settings_path.has_relative_path()) {  // as the history store itself decides
    add(boot.settings_path.parent_path() / "history");
  }
  add(boot.log_dir);
  return folders;
}

std::optional<std::string> unsafe_folders_message(const BootEnv& boot, uid_t uid) {
  std::vector<std::filesystem::path> folders = private_folders_of(boot);
  const auto add = [&](const std::filesystem::path& folder) {
    const std::filesystem::path named = folder.empty() ? std::filesystem::path(".") : folder;
    if (std::find(folders.begin(), folders.end(), named) == folders.end()) folders.push_back(named);
  };
  add(boot.settings_path.parent_path());
  add(boot.app_data_dir);
  if (!boot.packs_dir.empty()) add(boot.packs_dir);
  if (boot.catalog_cache_dir) add(*boot.catalog_cache_dir);
  for (const auto& folder : folders) {
    if (auto reason = qm::fs::unsafe_folder_reason(folder, uid)) {
      return "Quimbral cannot start: the folder " + *reason +
             "; another user could read or replace what Quimbral keeps there. Make it yours alone, or remove it.";
    }
  }
  return std::nullopt;
}

void make_folders_private(const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    if (!is_plain_folder(folder)) continue;
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0) {
      if (errno != ENOENT) continue;
      const mode_t old_mask = ::umask(kPrivateUmask);
      std::string error;
      if (!make_folder(folder, error)) {
        qm::log::warn(kPrivateFoldersLog, "Could not make a data folder",
                      {{"operation", "data_folder_create"}, {"path", folder.string()}, {"error", error}});
      }
      ::umask(old_mask);
      continue;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) == 0) continue;
    if (::chmod(folder.c_str(), info.st_mode & 07700) != 0) {
      qm::log::warn(kPrivateFoldersLog, "Could not make a data folder private",
                    {{"operation", "data_folder_private"}, {"path", folder.string()}, {"error", std::strerror(errno)}});
      continue;
    }
    qm::log::info(kPrivateFoldersLog, "Made a data folder private to its user",
                  {{"operation", "data_folder_private"},
                   {"path", folder.string()},
                   {"old_mode", fmt::format("{:04o}", info.st_mode & 07777)},
                   {"new_mode", fmt::format("{:04o}", info.st_mode & 07700)}});
  }
}

}  // namespace qm::boot
