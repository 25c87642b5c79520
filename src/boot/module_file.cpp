/*
 * Picks the path a shared module is loaded from and vets the file there before the loader sees it.
 * module_search_of_this_process gathers the candidate folders, find_module turns them and a file
 * name into one path, and open_module_file opens that path once, then checks its owner, its
 * folders and its ELF layout. The ModuleFile returned carries the descriptor that was checked, and
 * loader_name() leads to that same open file, so it must stay open until the load is done.
 */
#include "boot/module_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qm/folder_safety.h"
#include "qm/read_file.h"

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

// The end of `count` items of `size` bytes from `offset`, or nothing when it overflows.
std::optional<std::uint64_t> end_of(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  // Both steps are checked because the numbers come from the file: offset 0xFFFFFFFFFFFFFFF0 plus
  // 0x20 bytes would wrap to 0x10 and pass a plain comparison with the file's size.
  std::uint64_t bytes = 0, end = 0;
  if (__builtin_mul_overflow(count, size, &bytes) || __builtin_add_overflow(offset, bytes, &end)) return std::nullopt;
  return end;
}

std::string cut_short(std::optional<std::uint64_t> end, std::uint64_t size, const char* what) {
  if (!end) return fmt::format("its {} lie past any file's end", what);
  return fmt::format("the file is cut short ({} bytes; its {} end at byte {})", size, what, *end);
}

// Compares whole path components and reads no disk: /b/tree2/bin is outside /b/tree, as its
// relative path starts with "..". The folder itself does not count as inside, and an empty folder
// holds nothing.
bool inside_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  const std::filesystem::path relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

ModuleFile::ModuleFile(ModuleFile&& other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      kept_open_(std::exchange(other.kept_open_, false)) {}

ModuleFile::~ModuleFile() {
  if (descriptor_ >= 0 && !kept_open_) ::close(descriptor_);
}

std::string ModuleFile::loader_name() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

void ModuleFile::keep_open() { kept_open_ = true; }

Result<ModuleFile, ModuleFileError> open_module_file(const std::filesystem::path& file) {
  const std::string name = file.string();
  const auto refused = [&](std::string why) {
    return Err{ModuleFileError{ModuleFileError::Kind::Refused, name + ": refused: " + why}};
  };
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
  // regular-file check then refuses.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved first, as building the message may change errno.
    const int error = errno;
    return Err{ModuleFileError{ModuleFileError::Kind::CannotOpen,
                               name + ": cannot open shared object file: " + std::strerror(error)}};
  }
  // Owns the descriptor from here on, so each refusal below closes it.
  ModuleFile opened(file, fd);
  struct stat info{};
  if (::fstat(fd, &info) != 0) return refused(std::string("it cannot be checked: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refused("not a regular file");
  if (info.st_uid != ::geteuid() && info.st_uid != 0)
    return refused(fmt::format("it belongs to another user (uid {})", info.st_uid));
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    return refused(fmt::format("other users can write to it (mode {:04o})", info.st_mode & 07777));
  // Once nobody else can change the folders on the way, the file at the path stays the one opened
  // unless this user changes it: it is compared once the folders are known to be safe.
  if (auto unsafe = qm::fs::unsafe_code_path_reason(file, ::geteuid())) return refused(*unsafe);
  struct stat at_path{};
  if (::stat(file.c_str(), &at_path) != 0 || at_path.st_dev != info.st_dev || at_path.st_ino != info.st_ino)
    return refused("the file at the path changed while it was checked");

  const auto size = static_cast<std::uint64_t>(info.st_size);
  const auto read = [fd](std::uint64_t offset, void* into, std::size_t bytes) {
    return qm::fs::read_exactly_at(fd, offset, into, bytes);
  };
  Elf64_Ehdr header{};
  // The size comes first, so a file shorter than the 64-byte header is refused unread.
  if (size < sizeof header || !read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return refused("not an ELF file");
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_ident[EI_VERSION] != EV_CURRENT || header.e_machine != kMachine)
    return refused("not an ELF file for this machine");
  if (header.e_type != ET_DYN) return refused("not a shared object");
  // The entry size must match the struct the table is read into, and PN_XNUM means the true count
  // is kept elsewhere.
  if (header.e_ehsize != sizeof(Elf64_Ehdr) || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
      header.e_phnum == PN_XNUM)
    return refused("its ELF header is damaged");
  // Nine headers of 56 bytes at offset 64 end at 64 + 504 = 568, so the file needs at least 568
  // bytes.
  if (const auto end = end_of(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr)); !end || *end > size)
    return refused(cut_short(end, size, "program headers"));
  if (header.e_shnum != 0) {
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return refused("its ELF header is damaged");
    if (const auto end = end_of(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr)); !end || *end > size)
      return refused(cut_short(end, size, "section headers"));
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!read(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr)))
    return refused("its program headers cannot be read");
  bool loads = false;
  for (const Elf64_Phdr& segment : segments) {
    loads = loads || segment.p_type == PT_LOAD;
    // A segment with no bytes in the file maps nothing from it, so its offset is not judged.
    if (segment.p_filesz == 0) continue;
    if (const auto end = end_of(segment.p_offset, 1, segment.p_filesz); !end || *end > size)
      return refused(cut_short(end, size, "segments"));
  }
  if (!loads) return refused("it has nothing to load");
  return opened;
}

std::filesystem::path find_module(std::string_view file_name, const ModuleSearch& search,
                                  const std::function<bool(const std::filesystem::path&)>& exists) {
  // An absolute override is final: `exists` is not asked, so a module missing there fails at the
  // open and no other folder is tried.
  if (search.module_dir && search.module_dir->is_absolute()) return *search.module_dir / file_name;
  if (!search.program || !search.program->is_absolute()) return search.installed_module_dir / file_name;
  // For /opt/q/bin/app this is the file in /opt/q/lib/quimbral.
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
  // The weak function's address is null where no definition is linked, and calling it then would
  // crash; the empty folders make inside_folder answer false.
  if (build_tree_folders) {
    const BuildTreeFolders built = build_tree_folders();
    const std::filesystem::path tree(built.tree);
    // Resolved as the program's path is, since inside_folder compares text and a link on the way
    // would hide the match.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(tree, error);
    search.build_tree = error ? tree : resolved;
    search.build_module_dir = built.module_dir;
  }
  search.installed_module_dir = QM_INSTALLED_MODULE_DIR;
  return search;
}

}  // namespace qm::boot
