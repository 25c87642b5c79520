#pragma once
// Writing a file so that readers see either the old bytes or the new ones, never a mix.
//
// The bytes go to a temporary file in the destination's folder, named
// "{stem}.{pid}.{six random characters}.tmp" and created with O_CREAT | O_EXCL | O_NOFOLLOW, so
// a file or symbolic link planted at that name is never opened or followed (another name is
// tried). On commit the file is flushed to the disk, renamed over the destination and the
// folder is flushed, so that a crash leaves the old file or the whole new one. On any failure,
// and when an uncommitted AtomicFile is destroyed, the temporary file is removed.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"

namespace qm::fs {

struct AtomicWriteError {
  enum class Kind {
    CreateTemporary,  // the temporary file could not be created (path: the temporary's name)
    Write,            // writing, flushing or closing it failed (path: the temporary)
    Rename,           // it could not be moved over the destination (path: the destination)
  };
  Kind kind = Kind::CreateTemporary;
  std::filesystem::path path;       // the file the failing step worked on, as told per kind
  std::filesystem::path temporary;  // the temporary file (already removed)
  int code = 0;                     // errno of the failing call

  // The system's text for `code`, such as "Permission denied".
  [[nodiscard]] std::string system_text() const;
};

struct AtomicWriteOptions {
  mode_t mode = 0644;  // before the process's umask, as open(2) applies it
  // The start of the temporary's name; empty: the destination's file name.
  std::string temporary_stem;
  // Gives the random part of each name tried; empty: six random letters and digits. Tests set it
  // to aim at a name they planted something at.
  std::function<std::string()> temporary_suffixes;
  // Whether commit flushes the folder after the rename. Off only for a caller that commits
  // another file into the same folder right after and lets that commit's flush carry both
  // renames: the bytes are always on the disk before the rename, so a crash in between loses at
  // most the rename, never leaves a partial file under the destination's name.
  bool flush_folder = true;
};

// One write in progress. Move-only; not shared between threads.
class AtomicFile {
 public:
  // Creates the temporary file beside `destination`. The destination's folder must exist.
  [[nodiscard]] static Result<AtomicFile, AtomicWriteError> create(std::filesystem::path destination,
                                                                   const AtomicWriteOptions& options = {});

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // removes the temporary unless committed

  // The open descriptor of the temporary, for callers that stream into it.
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::filesystem::path& temporary_path() const { return temporary_; }
  [[nodiscard]] const std::filesystem::path& destination() const { return destination_; }

  // Appends every byte, retrying short writes and EINTR.
  [[nodiscard]] Result<void, AtomicWriteError> write(std::string_view bytes);
  // Flushes, closes and renames the temporary over the destination, then flushes the folder
  // unless the options said not to (a failure of that last flush is not reported: the new file
  // is already in place). After a failure the temporary is gone and the destination untouched.
  // Call at most once.
  [[nodiscard]] Result<void, AtomicWriteError> commit();

 private:
  AtomicFile(std::filesystem::path destination, std::filesystem::path temporary, int fd, bool flush_folder)
      : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd), flush_folder_(flush_folder) {}
  void discard();
  [[nodiscard]] AtomicWriteError fail(AtomicWriteError::Kind kind, const std::filesystem::path& path, int code);

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool flush_folder_ = true;
  bool finished_ = false;
};

// The whole write in one call: create, write `bytes`, commit.
[[nodiscard]] Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& destination,
                                                                   std::string_view bytes,
                                                                   const AtomicWriteOptions& options = {});

// Removes the temporaries a killed writer left in `folder`: regular files named
// "{anything}.{pid}.tmp" or "{anything}.{pid}.{six letters or digits}.tmp" whose pid is not a
// running process (this process's own are kept), and the fixed names in `fixed_suffixes` (for
// example ".quimbraldict.zst.tmp"), which only a process holding the folder's single-instance
// guard writes. Links and folders are left alone. Returns the names removed.
std::vector<std::filesystem::path> sweep_orphan_temporaries(const std::filesystem::path& folder,
                                                            const std::vector<std::string>& fixed_suffixes = {});

// Writes into a folder of the user's own choosing (an export beside their documents). The
// temporary is hidden and carries the program's mark, ".quimbral-partial.{file name}.{pid}.{six}.tmp",
// so that a killed write never shows among the user's files and the sweep below can tell ours
// from every other program's.
inline constexpr std::string_view kUserFolderTemporaryMark = ".quimbral-partial.";
[[nodiscard]] AtomicWriteOptions user_folder_write_options(const std::filesystem::path& destination, mode_t mode = 0644);

// Removes from `folder` the marked temporaries (see above) of writers that no longer run, and
// nothing else: no other program's files, no link, no folder. Returns the names removed.
std::vector<std::filesystem::path> sweep_user_folder_temporaries(const std::filesystem::path& folder);

// Whether `name` is one user_folder_write_options gives a temporary:
// ".quimbral-partial.{file name}.{pid}.{six letters or digits}.tmp".
[[nodiscard]] bool is_user_folder_temporary_name(std::string_view name);

enum class NamedTemporaryRemoval {
  Removed,
  Missing,  // nothing stands at the path
  Refused,  // something stands there that is not such a temporary of this user's (left alone)
};
// Removes the one marked temporary that an earlier run of this program named, at its absolute
// path: only when its name is one user_folder_write_options gives, and it is a regular file owned
// by this process's user with no second link, so that no file of the user's (or of anyone
// else's) is ever taken, even when the path was swapped for it. The writer's pid is not asked
// after: the caller knows that run is over, and its pid may be another program's by now.
[[nodiscard]] NamedTemporaryRemoval remove_user_folder_temporary(const std::filesystem::path& temporary);

}  // namespace qm::fs
