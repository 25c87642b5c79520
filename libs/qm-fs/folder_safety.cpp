#include "qm/folder_safety.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace qm::fs {
namespace {

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<std::string> unsafe_folder_reason(const std::filesystem::path& folder, uid_t uid) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return folder.string() + " cannot be resolved: " + error.message();
  // The folders that exist, links resolved; what is missing below them the program makes itself.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error) return folder.string() + " cannot be resolved: " + error.message();
  const bool linked = resolved != absolute.lexically_normal() && std::filesystem::exists(absolute, error);
  bool innermost = true;
  for (std::filesystem::path at = resolved;; at = at.parent_path()) {
    struct stat info{};
    if (::stat(at.c_str(), &info) == 0) {
      const bool itself = innermost && at == resolved;
      std::string name = at.string();
      if (itself && linked) name = folder.string() + " (a link to " + at.string() + ")";
      if (!S_ISDIR(info.st_mode)) return name + " is not a folder";
      const bool owner_fits = info.st_uid == uid || (!itself && info.st_uid == 0);
      if (!owner_fits) return name + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
      const bool shared_sticky = !itself && info.st_uid == 0 && (info.st_mode & S_ISVTX);
      if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !shared_sticky)
        return name + " can be written by other users (mode " + octal(info.st_mode) + ")";
      innermost = false;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return at.string() + " cannot be checked: " + std::generic_category().message(errno);
    } else {
      innermost = false;  // a missing folder: judged by the ones above
    }
    if (at == at.root_path() || at.parent_path() == at) break;
  }
  return std::nullopt;
}

}  // namespace qm::fs
