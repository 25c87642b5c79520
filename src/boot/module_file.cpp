#include "boot/module_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "qm/read_file.h"

#ifndef QM_BUILD_TREE
#define QM_BUILD_TREE ""
#endif
#ifndef QM_BUILD_MODULE_DIR
#define QM_BUILD_MODULE_DIR ""
#endif
#ifndef QM_INSTALLED_MODULE_DIR
#define QM_INSTALLED_MODULE_DIR "/usr/lib/quimbral"
#endif

namespace qm::boot {
namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "the ELF machine of this build is not known"
#endif

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  bool read(std::uint64_t offset, void* into, std::size_t size) const {
    return qm::fs::read_exactly_at(fd_, offset, into, size);
  }

 private:
  int fd_;
};

// The end of `count` items of `size` bytes from `offset`, or nothing when it overflows.
std::optional<std::uint64_t> end_of(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  std::uint64_t bytes = 0, end = 0;
  if (__builtin_mul_overflow(count, size, &bytes) || __builtin_add_overflow(offset, bytes, &end)) return std::nullopt;
  return end;
}

std::string cut_short(const std::string& name, std::optional<std::uint64_t> end, std::uint64_t size, const char* what) {
  if (!end) return fmt::format("{}: refused: its {} lie past any file's end", name, what);
  return fmt::format("{}: refused: the file is cut short ({} bytes; its {} end at byte {})", name, size, what, *end);
}

bool inside_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  const std::filesystem::path relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

std::optional<std::string> module_file_refusal(const std::filesystem::path& file) {
  const std::string name = file.string();
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return name + ": refused: not a regular file";
  if (info.st_uid != ::geteuid() && info.st_uid != 0)
    return fmt::format("{}: refused: it belongs to another user (uid {})", name, info.st_uid);
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    return fmt::format("{}: refused: other users can write to it (mode {:04o})", name, info.st_mode & 07777);

  const auto size = static_cast<std::uint64_t>(info.st_size);
  Elf64_Ehdr header{};
  if (size < sizeof header || !fd.read(0, &header, sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return name + ": refused: not an ELF file";
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_ident[EI_VERSION] != EV_CURRENT || header.e_machine != kMachine)
    return name + ": refused: not an ELF file for this machine";
  if (header.e_type != ET_DYN) return name + ": refused: not a shared object";
  if (header.e_ehsize != sizeof(Elf64_Ehdr) || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
      header.e_phnum == PN_XNUM)
    return name + ": refused: its ELF header is damaged";
  if (const auto end = end_of(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr)); !end || *end > size)
    return cut_short(name, end, size, "program headers");
  if (header.e_shnum != 0) {
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return name + ": refused: its ELF header is damaged";
    if (const auto end = end_of(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr)); !end || *end > size)
      return cut_short(name, end, size, "section headers");
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!fd.read(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr)))
    return name + ": refused: its program headers cannot be read";
  bool loads = false;
  for (const Elf64_Phdr& segment : segments) {
    loads = loads || segment.p_type == PT_LOAD;
    if (segment.p_filesz == 0) continue;
    if (const auto end = end_of(segment.p_offset, 1, segment.p_filesz); !end || *end > size)
      return cut_short(name, end, size, "segments");
  }
  if (!loads) return name + ": refused: it has nothing to load";
  return std::nullopt;
}

std::filesystem::path find_module(std::string_view file_name, const ModuleSearch& search,
                                  const std::function<bool(const std::filesystem::path&)>& exists) {
  if (search.module_dir && search.module_dir->is_absolute()) return *search.module_dir / file_name;
  if (!search.program || !search.program->is_absolute()) return search.installed_module_dir / file_name;
  const std::filesystem::path beside = search.program->parent_path().parent_path() / "lib" / "quimbral" / file_name;
  if (exists(beside)) return beside;
  if (inside_folder(*search.program, search.build_tree) && search.build_module_dir.is_absolute()) {
    const std::filesystem::path built = search.build_module_dir / file_name;
    if (exists(built)) return built;
  }
  return beside;
}

ModuleSearch module_search_of_this_process() {
  ModuleSearch search;
  if (const char* dir = std::getenv("QUIMBRAL_MODULE_DIR"); dir && *dir) search.module_dir = std::filesystem::path(dir);
  std::error_code error;
  // The resolved file, so that a link to the program from elsewhere (a build tree's binary linked
  // into ~/bin) is judged where the program really is.
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
  if (!error && program.is_absolute()) search.program = program;
  const std::filesystem::path tree(QM_BUILD_TREE);
  if (!tree.empty()) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(tree, error);
    search.build_tree = error ? tree : resolved;
  }
  search.build_module_dir = QM_BUILD_MODULE_DIR;
  search.installed_module_dir = QM_INSTALLED_MODULE_DIR;
  return search;
}

}  // namespace qm::boot
