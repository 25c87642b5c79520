#pragma once
// Which file a shared module is loaded from, and whether it may be: code that another user could
// have written, or a file the loader would fault on, is never handed to dlopen. Any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qm/result.h"

namespace qm::boot {

// Why a module's file was not opened for loading. The text names the file.
struct ModuleFileError {
  enum class Kind : std::uint8_t {
    CannotOpen,  // the open failed: "{file}: cannot open shared object file: {why}", as dlopen says it
    Refused,     // "{file}: refused: {why}"
  };
  Kind kind = Kind::Refused;
  std::string text;
};

// A module's file, opened and checked. The loader is handed this very file, through
// /proc/self/fd, never its path again: whatever is put at the path after the checks is never
// loaded. Closes the file when dropped, unless it was kept open.
class ModuleFile {
 public:
  ModuleFile(std::filesystem::path path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}
  ModuleFile(ModuleFile&& other) noexcept;
  ModuleFile& operator=(ModuleFile&&) = delete;
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;
  ~ModuleFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] int descriptor() const { return descriptor_; }
  // The name to give dlopen: "/proc/self/fd/N". The loaded object keeps it as its name.
  [[nodiscard]] std::string loader_name() const;
  // Leaves the file open for the rest of the process. Once the module is loaded, the loader knows
  // it by loader_name(), and would hand this module to a later dlopen of that name: the number
  // must never name another file.
  void keep_open();

 private:
  std::filesystem::path path_;
  int descriptor_;
  bool kept_open_ = false;
};

// Opens `file` for loading, or says why it must not be loaded: code that another user could have
// written or put there, or a file the loader would fault on, is never handed to dlopen. Refused:
// anything but a regular file; a file of another user (root's aside), or one that group or others
// can write; a file on a path where another user could swap it (qm/folder_safety.h: every folder
// from the root to it, and each link on the way, the user's or root's and not writable by
// others); and one that is not a whole ELF shared object for this machine (every header, program
// header and segment the file claims must lie inside it: the loader maps them, and a page past
// the file's end faults in the middle of the load).
[[nodiscard]] Result<ModuleFile, ModuleFileError> open_module_file(const std::filesystem::path& file);

// Where modules may come from. Only absolute folders count: a relative one would be searched
// from whatever folder the program was started in.
struct ModuleSearch {
  std::optional<std::filesystem::path> module_dir;  // QUIMBRAL_MODULE_DIR, when set and not empty
  std::optional<std::filesystem::path> program;     // the executable, resolved; nothing when unknown
  std::filesystem::path build_tree;                 // the build tree it was built in; empty for the program
  std::filesystem::path build_module_dir;           // its module folder
  std::filesystem::path installed_module_dir;       // the install's module folder
};

// The build tree's folders, known only to the developer executables (tests, tools, benchmarks),
// which run from the build tree: src/boot/CMakeLists.txt links the definition
// (build_tree_folders.cpp) into each of them. The program links none in any build, so the folder
// it was built in is nowhere in what ships: it runs from the build tree's bin/, beside
// lib/quimbral, as where it is installed. A weak symbol, null where it is not linked in.
struct BuildTreeFolders {
  const char* tree;
  const char* module_dir;
};
[[gnu::weak]] BuildTreeFolders build_tree_folders();

// The file to load `file_name` from: under `module_dir` when it is absolute; else in the
// lib/quimbral folder beside the program's bin folder; for a program that runs from its build
// tree, in the build tree's module folder when the first has none; and with the program unknown,
// in the installed module folder. Always an absolute path.
[[nodiscard]] std::filesystem::path find_module(std::string_view file_name, const ModuleSearch& search,
                                                const std::function<bool(const std::filesystem::path&)>& exists);

// This process's search: its environment, /proc/self/exe, the build tree's folders where they are
// linked in, and the install's module folder.
[[nodiscard]] ModuleSearch module_search_of_this_process();

}  // namespace qm::boot
