#pragma once
// Which file a shared module is loaded from, and whether it may be: code that another user could
// have written, or a file the loader would fault on, is never handed to dlopen. Any thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::boot {

// Why `file` must not be loaded, or nothing. Refused: anything but a regular file, a file of
// another user (root's aside), one that group or others can write, and one that is not a whole
// ELF shared object for this machine (every header, program header and segment the file claims
// must lie inside it: the loader maps them, and a page past the file's end faults in the middle
// of the load). A file that cannot be opened is not judged here: dlopen reports it.
[[nodiscard]] std::optional<std::string> module_file_refusal(const std::filesystem::path& file);

// Where modules may come from. Only absolute folders count: a relative one would be searched
// from whatever folder the program was started in.
struct ModuleSearch {
  std::optional<std::filesystem::path> module_dir;  // QUIMBRAL_MODULE_DIR, when set and not empty
  std::optional<std::filesystem::path> program;     // the executable, resolved; nothing when unknown
  std::filesystem::path build_tree;                 // the build tree this program was built in
  std::filesystem::path build_module_dir;           // its module folder
  std::filesystem::path installed_module_dir;       // the install's module folder
};

// The file to load `file_name` from: under `module_dir` when it is absolute; else in the
// lib/quimbral folder beside the program's bin folder; for a program that runs from its build
// tree, in the build tree's module folder when the first has none; and with the program unknown,
// in the installed module folder. Always an absolute path.
[[nodiscard]] std::filesystem::path find_module(std::string_view file_name, const ModuleSearch& search,
                                                const std::function<bool(const std::filesystem::path&)>& exists);

// This process's search: its environment, /proc/self/exe and the folders it was built with.
[[nodiscard]] ModuleSearch module_search_of_this_process();

}  // namespace qm::boot
