/*
 * Replaces files whole by filling a temporary in the destination's folder and renaming it over the
 * destination, and clears away temporaries whose writers are gone. Data goes through create, write
 * and commit in that order, and a failure in write or commit closes and unlinks the temporary
 * before the error is returned. The open descriptor and the finished flag together record what is
 * left to clean up. The writer's pid is part of each temporary's name, and the sweeps read it back
 * to tell leftovers from writes in progress.
 */
#include "qm/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

namespace qm::fs {

namespace {

// Enough tries that only a folder we cannot create files in, not bad luck, ends the search.
constexpr int kNameAttempts = 64;

int fsync_retrying(int fd) {
  int rc = 0;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The length and alphabet are a contract with writer_pid and is_user_folder_temporary_name, which
// look for exactly six ASCII letters or digits. Change them together.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both ends of the range are included and sizeof counts the closing NUL: 62 characters give a
  // size of 63, so the last index is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string suffix(6, '\0');
  for (char& c : suffix) c = kAlphabet[pick(generator)];
  return suffix;
}

}  // namespace

std::string AtomicWriteError::system_text() const { return std::generic_category().message(code); }

// For "/a/notes.txt" and pid 4321 the temporary is like "/a/notes.txt.4321.Ab3dE9.tmp". It shares
// the destination's folder because rename cannot cross file systems.
Result<AtomicFile, AtomicWriteError> AtomicFile::create(std::filesystem::path destination,
                                                        const AtomicWriteOptions& options) {
  const std::string stem = options.temporary_stem.empty() ? destination.filename().string() : options.temporary_stem;
  const std::string prefix = stem + "." + std::to_string(::getpid()) + ".";
  const std::filesystem::path folder = destination.parent_path();
  std::filesystem::path temporary;
  int code = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string suffix = options.temporary_suffixes ? options.temporary_suffixes() : random_suffix();
    temporary = folder / (prefix + suffix + ".tmp");
    // O_EXCL makes the open fail if the name exists, even as a link, so another writer's file is
    // never reused.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd >= 0) return AtomicFile(std::move(destination), std::move(temporary), fd, options.flush_folder);
    code = errno;
    // A taken name or an interrupted open is worth another try with a new suffix. Other errors
    // would meet the next name too.
    if (code != EEXIST && code != EINTR) break;
  }
  return Err{AtomicWriteError{AtomicWriteError::Kind::CreateTemporary, temporary, temporary, code}};
}

// The source is left with no descriptor and marked finished, so its destructor neither closes the
// file nor unlinks the temporary that now belongs here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      flush_folder_(other.flush_folder_),
      finished_(std::exchange(other.finished_, true)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // This object's own temporary has to go first, while its path and descriptor are still known.
    discard();
    destination_ = std::move(other.destination_);
    temporary_ = std::move(other.temporary_);
    fd_ = std::exchange(other.fd_, -1);
    flush_folder_ = other.flush_folder_;
    finished_ = std::exchange(other.finished_, true);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

// Can be called repeatedly. The two tests are separate because a commit whose rename failed has
// already closed the descriptor but still has a temporary to unlink.
void AtomicFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!finished_) ::unlink(temporary_.c_str());
  finished_ = true;
}

// The code comes in by value, read from errno by the caller, because the close and unlink in
// discard may overwrite errno.
AtomicWriteError AtomicFile::fail(AtomicWriteError::Kind kind, const std::filesystem::path& path, int code) {
  AtomicWriteError error{kind, path, temporary_, code};
  discard();
  return error;
}

// After a failure the descriptor is -1, so later writes and commit report EBADF.
Result<void, AtomicWriteError> AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return Err{AtomicWriteError{AtomicWriteError::Kind::Write, temporary_, temporary_, EBADF}};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{fail(AtomicWriteError::Kind::Write, temporary_, errno)};
    }
    // The kernel may take only part of the data: if 4 of 10 bytes are written, the loop goes on
    // with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, AtomicWriteError> AtomicFile::commit() {
  if (fd_ < 0) return Err{AtomicWriteError{AtomicWriteError::Kind::Write, temporary_, temporary_, EBADF}};
  // The rename must never publish bytes that are not yet on the disk, or a crash right after
  // it could leave an empty file in place of the old one.
  if (fsync_retrying(fd_) != 0) return Err{fail(AtomicWriteError::Kind::Write, temporary_, errno)};
  const int closed = ::close(std::exchange(fd_, -1));
  // An interrupted close is not a failure here, since fsync has already succeeded.
  if (closed != 0 && errno != EINTR) return Err{fail(AtomicWriteError::Kind::Write, temporary_, errno)};
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    return Err{fail(AtomicWriteError::Kind::Rename, destination_, errno)};
  }
  // Set only after the rename, so that the destructor no longer unlinks the temporary name.
  finished_ = true;
  if (!flush_folder_) return {};
  // Makes the rename itself durable.
  const std::filesystem::path folder = destination_.parent_path().empty() ? "." : destination_.parent_path();
  // Best effort: the new file is already in place, so trouble opening or flushing the folder is
  // not reported as a failed commit.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    (void)fsync_retrying(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& destination, std::string_view bytes,
                                                     const AtomicWriteOptions& options) {
  auto file = AtomicFile::create(destination, options);
  if (!file) return Err{std::move(file).error()};
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty text passes, so callers check for six characters themselves.
bool all_alnum(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The writer's pid from a temporary's name ("x.{pid}.tmp" or "x.{pid}.{six}.tmp"), or 0 when
// the name is not one of ours.
pid_t writer_pid(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (name.size() <= kTail.size() || name.substr(name.size() - kTail.size()) != kTail) return 0;
  std::string_view rest = name.substr(0, name.size() - kTail.size());
  // Cuts the piece after the last dot off rest. "notes.txt.4321.Ab3dE9" yields "Ab3dE9", then
  // "4321". Without a dot, or with only a leading one, it yields nothing and leaves rest alone.
  const auto take_part = [&rest]() -> std::string_view {
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view part = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
    return part;
  };
  const std::string_view last = take_part();
  const std::string_view before = take_part();
  std::string_view pid;
  // The suffix form is tried first, so "x.4321.123456.tmp" gives 4321, while "x.123456.tmp" has no
  // number before the last part and gives 123456.
  if (last.size() == 6 && all_alnum(last) && all_digits(before)) pid = before;  // a random suffix
  else if (all_digits(last)) pid = last;
  if (!all_digits(pid)) return 0;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
// belongs to someone else. Pass a positive pid, as zero and negative values address groups.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

// A name ending in a fixed suffix is removed without any pid check, so pass only suffixes that no
// running writer uses. A folder that cannot be opened gives an empty list.
std::vector<std::filesystem::path> sweep_orphan_temporaries(const std::filesystem::path& folder,
                                                            const std::vector<std::string>& fixed_suffixes) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code type_error;
    // is_regular_file follows links, so links need their own test.
    if (!entry.is_regular_file(type_error) || entry.is_symlink(type_error)) continue;
    const std::string name = entry.path().filename().string();
    bool orphan = false;
    for (const auto& suffix : fixed_suffixes) {
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) orphan = true;
    }
    if (!orphan) {
      const pid_t pid = writer_pid(name);
      // This process's own pid is skipped because it may have a write in progress.
      orphan = pid > 0 && pid != ::getpid() && !process_runs(pid);
    }
    if (orphan && ::unlink(entry.path().c_str()) == 0) removed.push_back(entry.path());
  }
  return removed;
}

AtomicWriteOptions user_folder_write_options(const std::filesystem::path& destination, mode_t mode) {
  AtomicWriteOptions options;
  options.mode = mode;
  options.temporary_stem = std::string(kUserFolderTemporaryMark) + destination.filename().string();
  return options;
}

bool is_user_folder_temporary_name(std::string_view name) {
  if (name.rfind(kUserFolderTemporaryMark, 0) != 0) return false;
  // The writer's pid only from a name with the random part, as user_folder_write_options makes it.
  const std::string_view rest = name.substr(kUserFolderTemporaryMark.size());
  // Twelve is one character, a dot, six characters and ".tmp". In "a.7.Ab3dE9.tmp", 14 long, the
  // dot is at index 3 and the six start at 4.
  if (rest.size() < 12 || rest.substr(rest.size() - 4) != ".tmp") return false;
  const std::string_view six = rest.substr(rest.size() - 10, 6);
  if (rest[rest.size() - 11] != '.' || !all_alnum(six)) return false;
  return writer_pid(name) > 0;
}

// Unlike the sweeps, this does not ask whether the writer still runs, so call it only once that
// write is over.
NamedTemporaryRemoval remove_user_folder_temporary(const std::filesystem::path& temporary) {
  if (!temporary.is_absolute() || !is_user_folder_temporary_name(temporary.filename().string())) {
    return NamedTemporaryRemoval::Refused;
  }
  // The folder is opened once (a linked folder is the folder the export wrote into), and the
  // file is judged and removed by name within it.
  const int folder = ::open(temporary.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno == ENOENT ? NamedTemporaryRemoval::Missing : NamedTemporaryRemoval::Refused;
  const std::string name = temporary.filename().string();
  struct stat info {};
  NamedTemporaryRemoval outcome = NamedTemporaryRemoval::Refused;
  // A link is examined itself, not its target, and so fails the regular file test below and stays
  // refused.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) outcome = NamedTemporaryRemoval::Missing;
  } else if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1) {
    if (::unlinkat(folder, name.c_str(), 0) == 0) outcome = NamedTemporaryRemoval::Removed;
    else if (errno == ENOENT) outcome = NamedTemporaryRemoval::Missing;
  }
  ::close(folder);
  return outcome;
}

std::vector<std::filesystem::path> sweep_user_folder_temporaries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_user_folder_temporary_name(name)) continue;
    std::error_code type_error;
    if (entry.is_symlink(type_error) || !entry.is_regular_file(type_error)) continue;
    const pid_t pid = writer_pid(name);
    // Keeps temporaries of this process and of any other that still runs.
    if (pid <= 0 || pid == ::getpid() || process_runs(pid)) continue;
    if (::unlink(entry.path().c_str()) == 0) removed.push_back(entry.path());
  }
  return removed;
}

}  // namespace qm::fs
