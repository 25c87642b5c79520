#pragma once
// The libraries a shared module brings in, one at a time. The dynamic loader holds its locks
// while it maps and relocates everything one dlopen brings in, and the program's other threads
// wait for them whenever they start a thread, load a plugin or look a symbol up. Opened one at
// a time, each library holds them for its own load only. Any thread.
#include <filesystem>
#include <string>
#include <vector>

namespace qm::boot {

// One library to open: how to name it to dlopen, and the file its needs were read from.
struct LibraryToOpen {
  std::string name;  // the soname, searched as the loader searches; a path for `file` itself
  std::filesystem::path file;
};

// The libraries `file` needs, directly or through others, that are not loaded yet, each after
// the ones it needs, and `file` itself last. A needed library whose file is not found or cannot
// be read is left out, with what only it needs: the dlopen of `file` brings those in as before.
[[nodiscard]] std::vector<LibraryToOpen> libraries_in_load_order(const std::filesystem::path& file);

// The sonames an ELF shared object names as needed (DT_NEEDED) and the folders of its run path
// (DT_RUNPATH, else DT_RPATH, with $ORIGIN put in). Empty for a file that is not one.
struct NeededLibraries {
  std::vector<std::string> sonames;
  std::vector<std::filesystem::path> run_path;
};
[[nodiscard]] NeededLibraries needed_libraries(const std::filesystem::path& file);

}  // namespace qm::boot
