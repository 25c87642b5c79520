#include "qm/folder_safety.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <system_error>

namespace qm::fs {
namespace {

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why a name looked up in `folder` could be changed by a user other than `uid` and root.
std::optional<std::string> unsafe_code_folder(const std::string& folder, const struct stat& info, uid_t uid) {
  if (info.st_uid != uid && info.st_uid != 0)
    return "the folder " + folder + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  // In a sticky folder nobody but an entry's owner (and the folder's) can rename or remove it.
  const bool shared_sticky = info.st_uid == 0 && (info.st_mode & S_ISVTX);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !shared_sticky)
    return "the folder " + folder + " can be written by other users (mode " + octal(info.st_mode) + ")";
  return std::nullopt;
}

std::string cannot_check(const std::filesystem::path& path, int error) {
  return path.string() + " cannot be checked: " + std::generic_category().message(error);
}

}  // namespace

std::optional<std::string> unsafe_code_path_reason(const std::filesystem::path& file, uid_t uid) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return file.string() + " cannot be resolved: " + error.message();
  // The walk the kernel makes: each name is looked up in the folder reached so far, and a link's
  // text is walked in its place. Every folder reached is judged before a name is looked up in it,
  // so `at` never holds a link and its parent was judged on the way down.
  std::deque<std::filesystem::path> names(std::next(absolute.begin()), absolute.end());
  std::filesystem::path at = absolute.root_path();
  struct stat info{};
  if (::stat(at.c_str(), &info) != 0) return cannot_check(at, errno);
  if (auto unsafe = unsafe_code_folder(at.string(), info, uid)) return unsafe;
  int links = 0;
  while (!names.empty()) {
    const std::filesystem::path name = names.front();
    names.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      at = at.parent_path();
      continue;
    }
    const std::filesystem::path next = at / name;
    if (::lstat(next.c_str(), &info) != 0) return cannot_check(next, errno);
    if (S_ISLNK(info.st_mode)) {
      if (info.st_uid != uid && info.st_uid != 0)
        return "the link " + next.string() + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
      if (++links > 40) return cannot_check(next, ELOOP);
      const std::filesystem::path target = std::filesystem::read_symlink(next, error);
      if (error) return cannot_check(next, error.value());
      names.insert(names.begin(), target.begin(), target.end());
      if (target.is_absolute()) {
        names.pop_front();  // the root, where the walk starts again
        at = target.root_path();
      }
      continue;
    }
    if (names.empty()) break;  // the file itself
    if (!S_ISDIR(info.st_mode)) return cannot_check(next, ENOTDIR);
    if (auto unsafe = unsafe_code_folder(next.string(), info, uid)) return unsafe;
    at = next;
  }
  return std::nullopt;
}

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
