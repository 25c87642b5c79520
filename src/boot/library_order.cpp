#include "boot/library_order.h"

#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "qm/read_file.h"

namespace qm::boot {
namespace {

class File {
 public:
  explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Exactly `size` bytes at `offset`, or false.
  bool read(std::uint64_t offset, void* into, std::size_t size) const {
    return qm::fs::read_exactly_at(fd_, offset, into, size);
  }

 private:
  int fd_;
};

// The file offset of the virtual address `address`, from the segments that load it.
std::optional<std::uint64_t> file_offset(const std::vector<Elf64_Phdr>& segments, std::uint64_t address) {
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address < segment.p_vaddr + segment.p_filesz)
      return address - segment.p_vaddr + segment.p_offset;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> split_path_list(std::string_view list, const std::filesystem::path& origin) {
  std::vector<std::filesystem::path> folders;
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    std::string folder(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    for (std::string_view token : {"${ORIGIN}", "$ORIGIN"}) {
      if (const std::size_t at = folder.find(token); at != std::string::npos)
        folder.replace(at, token.size(), origin.string());
    }
    if (!folder.empty()) folders.emplace_back(folder);
  }
  return folders;
}

// The file names of the objects loaded now, which for a library found by its soname is the
// soname. (A dlopen with RTLD_NOLOAD would tell exactly, but maps and unmaps the file of each
// library not loaded, and each unmap costs the other cores a TLB flush.) A library missed here
// is opened again by its soname, which only counts one more reference to it.
std::set<std::string> loaded_file_names() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::set<std::string>*>(data)->insert(std::filesystem::path(info->dlpi_name).filename().string());
        return 0;
      },
      &names);
  return names;
}

// Where the loader would find `soname` for a library whose run path is `run_path`: the folders of
// LD_LIBRARY_PATH, the run path, then the system's library folders. One found through the run
// path is opened by its path (the program's own search does not have that run path); any other
// by its soname, so the loader picks its file as it always would.
std::optional<LibraryToOpen> find_library(const std::string& soname,
                                          const std::vector<std::filesystem::path>& run_path) {
  std::vector<std::filesystem::path> folders;
  if (const char* env = std::getenv("LD_LIBRARY_PATH"); env && *env) folders = split_path_list(env, {});
  const std::size_t run_path_from = folders.size();
  folders.insert(folders.end(), run_path.begin(), run_path.end());
  const std::size_t run_path_to = folders.size();
  for (const char* system : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib",
                             "/usr/lib"})
    folders.emplace_back(system);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    std::error_code error;
    const std::filesystem::path candidate = folders[i] / soname;
    if (!std::filesystem::is_regular_file(candidate, error)) continue;
    const bool through_run_path = i >= run_path_from && i < run_path_to;
    return LibraryToOpen{through_run_path ? candidate.string() : soname, candidate};
  }
  return std::nullopt;
}

// Depth first: each library after everything it needs.
// `seen` starts with the libraries loaded already.
void add_in_load_order(LibraryToOpen library, std::set<std::string>& seen, std::vector<LibraryToOpen>& out) {
  const NeededLibraries needed = needed_libraries(library.file);
  for (const std::string& soname : needed.sonames) {
    if (!seen.insert(soname).second) continue;
    if (std::optional<LibraryToOpen> found = find_library(soname, needed.run_path))
      add_in_load_order(std::move(*found), seen, out);
  }
  out.push_back(std::move(library));
}

}  // namespace

NeededLibraries needed_libraries(const std::filesystem::path& path) {
  File file(path);
  if (!file.is_open()) return {};
  Elf64_Ehdr header{};
  if (!file.read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > 256)
    return {};
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!file.read(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return {};
  const Elf64_Phdr* dynamic_segment = nullptr;
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_DYNAMIC) dynamic_segment = &segment;
  if (!dynamic_segment || dynamic_segment->p_filesz > (1u << 20)) return {};
  std::vector<Elf64_Dyn> entries(dynamic_segment->p_filesz / sizeof(Elf64_Dyn));
  if (!file.read(dynamic_segment->p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn))) return {};
  std::uint64_t strtab = 0, strsz = 0;
  std::optional<std::uint64_t> runpath, rpath;
  std::vector<std::uint64_t> needed;
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    switch (entry.d_tag) {
      case DT_STRTAB: strtab = entry.d_un.d_ptr; break;
      case DT_STRSZ: strsz = entry.d_un.d_val; break;
      case DT_NEEDED: needed.push_back(entry.d_un.d_val); break;
      case DT_RUNPATH: runpath = entry.d_un.d_val; break;
      case DT_RPATH: rpath = entry.d_un.d_val; break;
      default: break;
    }
  }
  const std::optional<std::uint64_t> strings_at = file_offset(segments, strtab);
  if (!strings_at || strsz == 0 || strsz > (16u << 20)) return {};
  std::string strings(strsz, '\0');
  if (!file.read(*strings_at, strings.data(), strings.size())) return {};
  const auto string_at = [&](std::uint64_t offset) -> std::string {
    if (offset >= strings.size()) return {};
    return std::string(strings.c_str() + offset);
  };
  NeededLibraries out;
  for (std::uint64_t offset : needed)
    if (std::string soname = string_at(offset); !soname.empty()) out.sonames.push_back(std::move(soname));
  if (const std::optional<std::uint64_t> list = runpath ? runpath : rpath)
    out.run_path = split_path_list(string_at(*list), path.parent_path());
  return out;
}

std::vector<LibraryToOpen> libraries_in_load_order(const std::filesystem::path& file) {
  std::set<std::string> seen = loaded_file_names();
  std::vector<LibraryToOpen> out;
  add_in_load_order({file.string(), file}, seen, out);
  return out;
}

}  // namespace qm::boot
