#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "platform/single_instance.h"

using namespace qm::platform;
using namespace std::chrono_literals;
using Outcome = AcquireResult::Outcome;

namespace {
// A data folder as the program makes it: owner only.
std::filesystem::path private_folder(const qm::testing::TempDir& dir, const std::string& name = "data") {
  const std::filesystem::path folder = dir.path() / name;
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  return folder;
}
}  // namespace

TEST(SingleInstanceTest, SocketNamesFollowTheDirectory) {
  const struct { const char* dir; const char* name; } cases[] = {
      {"/tmp/q", "/tmp/quimbral-vexa-dcea7b4d1db6cebe.sock"},
      {"/tmp//q/.", "/tmp/quimbral-vexa-dcea7b4d1db6cebe.sock"},
      {"/tmp/q/", "/tmp/quimbral-vexa-dcea7b4d1db6cebe.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(socket_path_for(c.dir).native(), c.name);
  }
  EXPECT_NE(socket_path_for("/tmp/q"), socket_path_for("/tmp/r"));
  EXPECT_NE(socket_path_for("/tmp/q"), socket_path_for("/tmpq")) << "component lengths are mixed in";
  EXPECT_NE(socket_path_for("./q"), socket_path_for("q")) << "a leading dot counts";
  const std::string name = socket_path_for("").filename().native();
  EXPECT_EQ(name.size(), std::string("quimbral-vexa-").size() + 16 + 5);
}

TEST(SingleInstanceTest, SecondLaunchPingsTheFirst) {
  const auto path = socket_path_for("/tmp/qm-single-instance-test-" + std::to_string(::getpid()));
  auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
  auto first = acquire(path, std::move(tx));
  ASSERT_TRUE(first.guard);
  EXPECT_TRUE(std::filesystem::exists(path));
  const ActivationKind asked[] = {ActivationKind::Show, ActivationKind::Lookup, ActivationKind::Background,
                                  ActivationKind::Show};
  for (int i = 0; i < 4; ++i) {
    auto [tx2, rx2] = qm::core::make_channel<ActivationRequest>();
    EXPECT_EQ(acquire(path, std::move(tx2), {}, {asked[i]}).outcome, Outcome::AlreadyRunning) << "launch " << i;
    auto received = rx.recv_for(5s);
    ASSERT_EQ(received.status, qm::core::ReceiveStatus::Message);
    EXPECT_EQ(received.message->kind, asked[i]) << "launch " << i << " asked for something else";
  }
}

// A connection that writes nothing (as launches did before they said what they want) is a
// request to be shown.
TEST(SingleInstanceTest, AConnectionThatSaysNothingAsksToBeShown) {
  const auto path = socket_path_for("/tmp/qm-single-instance-mute-client-" + std::to_string(::getpid()));
  auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
  auto first = acquire(path, std::move(tx));
  ASSERT_TRUE(first.guard);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  auto received = rx.recv_for(5s);
  ASSERT_EQ(received.status, qm::core::ReceiveStatus::Message);
  EXPECT_EQ(received.message->kind, ActivationKind::Show);
}

TEST(SingleInstanceTest, StaleSocketFileIsReplaced) {
  const auto path = socket_path_for("/tmp/qm-single-instance-stale-" + std::to_string(::getpid()));
  {
    // A socket file nobody listens on, as a crash leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  qm::testing::LogCapture capture;
  auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
  auto guard = acquire(path, std::move(tx));
  ASSERT_TRUE(guard.guard);
  EXPECT_TRUE(capture.contains("Single-instance socket bound"));
  auto [tx2, rx2] = qm::core::make_channel<ActivationRequest>();
  EXPECT_EQ(acquire(path, std::move(tx2)).outcome, Outcome::AlreadyRunning);
}

// A launch that cannot have the guard does not run: two instances on one settings file would
// overwrite each other's saves.
TEST(SingleInstanceTest, BindFailureRefusesTheStart) {
  const std::filesystem::path path = "/proc/qm-no-such-dir/quimbral-vexa-0000000000000000.sock";
  auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
  auto acquired = acquire(path, std::move(tx));
  EXPECT_EQ(acquired.outcome, Outcome::Refused) << "the launch stops rather than run without the guard";
  EXPECT_FALSE(acquired.guard);
  EXPECT_NE(acquired.error.find(path.string()), std::string::npos) << acquired.error;
  EXPECT_EQ(rx.recv_for(1s).status, qm::core::ReceiveStatus::Closed) << "no listener holds the sender";
}

TEST(SingleInstanceTest, GuardRemovesTheSocketFile) {
  const auto path = socket_path_for("/tmp/qm-single-instance-drop-" + std::to_string(::getpid()));
  {
    auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
    auto guard = acquire(path, std::move(tx));
    ASSERT_TRUE(guard.guard);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A socket of another user at the instance path, made by a child process that drops to that
// user. Its bind and listen are raw system calls only: the child of a threaded process may not
// take locks.
class ForeignSocket {
 public:
  static constexpr uid_t kUid = 65534;  // nobody

  // Needs a process that may change its user (root); empty when the child could not bind.
  static std::optional<ForeignSocket> bind_at(const std::filesystem::path& path, bool listening) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char result = 0;
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.c_str(), path.native().size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ::umask(0);  // anyone may connect: only the peer's uid tells it apart
      if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, kUid, kUid, kUid) != 0 ||
          ::syscall(SYS_setresuid, kUid, kUid, kUid) != 0 || fd < 0 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listening && ::listen(fd, 4) != 0)) {
        result = static_cast<char>(errno ? errno : EINVAL);
      }
      if (!listening && fd >= 0) ::close(fd);  // the file stays, as a crash leaves it
      (void)!::write(ready[1], &result, 1);
      while (::read(release[0], &result, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char result = 1;
    const bool read_ok = ::read(ready[0], &result, 1) == 1;
    ::close(ready[0]);
    ForeignSocket socket(path, pid, release[1]);
    if (!read_ok || result != 0) return std::nullopt;
    return socket;
  }
  ForeignSocket(ForeignSocket&& other) noexcept
      : path_(std::move(other.path_)), pid_(std::exchange(other.pid_, -1)), release_(std::exchange(other.release_, -1)) {}
  ~ForeignSocket() {
    if (pid_ < 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    ::unlink(path_.c_str());
  }

 private:
  ForeignSocket(std::filesystem::path path, pid_t pid, int release) : path_(std::move(path)), pid_(pid), release_(release) {}
  std::filesystem::path path_;
  pid_t pid_;
  int release_;
};

TEST(SingleInstanceTest, AnotherUsersSocketIsNeverTakenForARunningInstance) {
  const struct {
    const char* description;
    bool listening;
  } cases[] = {
      {"another user's instance listens there: it answers, but with its own uid", true},
      {"another user's socket file, nobody listening", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a socket of another user here";
    const auto path = socket_path_for("/tmp/qm-single-instance-foreign-" + std::to_string(::getpid()));
    std::optional<ForeignSocket> foreign = ForeignSocket::bind_at(path, c.listening);
    ASSERT_TRUE(foreign) << "the child of uid " << ForeignSocket::kUid << " could not bind " << path;
    qm::testing::TempDir scratch;
    const auto lock = instance_lock_path_for(private_folder(scratch));
    {
      auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
      auto acquired = acquire(path, std::move(tx), lock);
      ASSERT_TRUE(acquired.guard) << "the launch must not take it for its own running instance and exit: " << acquired.error;
      EXPECT_NE(acquired.guard->path(), path) << "the guard moves to a private folder rather than lapse";
      auto [tx2, rx2] = qm::core::make_channel<ActivationRequest>();
      EXPECT_EQ(acquire(path, std::move(tx2), lock).outcome, Outcome::AlreadyRunning)
          << "a second launch finds the first in the private folder";
    }
    struct stat info{};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << "the unguarded launch removed the other user's socket";
    EXPECT_EQ(info.st_uid, ForeignSocket::kUid);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
  }
}

struct LaunchOutcomes {
  int instances = 0;
  int pinged = 0;
};

// Starts `count` launchers on `path` and lets them all go at the same moment.
LaunchOutcomes launch_at_once(const std::filesystem::path& path, int count, const std::filesystem::path& lock = {}) {
  LaunchOutcomes outcomes;
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return outcomes;
  }
  struct Launch {
    pid_t pid = -1;
    int output = -1;
    std::string printed;
  };
  std::vector<Launch> launches(count);
  const std::string others = std::to_string(count - 1);
  for (auto& launch : launches) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) break;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, gate[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const char* argv[] = {QM_SINGLE_INSTANCE_LAUNCH, path.c_str(), others.c_str(), lock.empty() ? nullptr : lock.c_str(),
                          nullptr};
    const int spawned = ::posix_spawn(&launch.pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    launch.output = output[0];
    if (spawned != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
      launch.pid = -1;
    }
  }
  ::close(gate[0]);
  ::close(gate[1]);  // every launcher's read returns now: go

  for (auto& launch : launches) {
    if (launch.output < 0) continue;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(launch.output, buffer, sizeof buffer)) > 0) launch.printed.append(buffer, std::size_t(n));
    ::close(launch.output);
    if (launch.pid < 0) continue;
    int status = 0;
    EXPECT_EQ(::waitpid(launch.pid, &status, 0), launch.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << launch.printed;
    if (launch.printed == "pinged\n") {
      ++outcomes.pinged;
    } else {
      ++outcomes.instances;
      EXPECT_EQ(launch.printed, "instance bound\nactivations " + others + "\n");
    }
  }
  return outcomes;
}

// Launches started at the same moment: exactly one binds and becomes the instance, every other
// one finds it and pings it, and nothing is left in /tmp once they have all ended. The race the
// lock closes is narrow, so there are several rounds.
TEST(SingleInstanceTest, LaunchesAtOnceMakeExactlyOneInstance) {
  constexpr int kRounds = 6;
  constexpr int kLaunches = 12;
  const auto path = socket_path_for("/tmp/qm-single-instance-race-" + std::to_string(::getpid()));
  std::filesystem::path lock_path = path;
  lock_path.replace_extension(".lock");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const LaunchOutcomes outcomes = launch_at_once(path, kLaunches);
    EXPECT_EQ(outcomes.instances, 1);
    EXPECT_EQ(outcomes.pinged, kLaunches - 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock_path)));
    if (HasFailure()) break;
  }
}

// The same with the data folder's lock, as the program launches.
TEST(SingleInstanceTest, LaunchesAtOnceOnOneDataFolderMakeExactlyOneInstance) {
  constexpr int kRounds = 4;
  constexpr int kLaunches = 10;
  qm::testing::TempDir scratch;
  const auto lock = instance_lock_path_for(private_folder(scratch));
  const auto path = socket_path_for("/tmp/qm-single-instance-folder-race-" + std::to_string(::getpid()));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const LaunchOutcomes outcomes = launch_at_once(path, kLaunches, lock);
    EXPECT_EQ(outcomes.instances, 1);
    EXPECT_EQ(outcomes.pinged, kLaunches - 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    if (HasFailure()) break;
  }
}

// A listening socket of this user that is not an instance: it never answers.
class PlainListener {
 public:
  explicit PlainListener(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0) {
      ADD_FAILURE() << "could not listen at " << path << ": " << std::strerror(errno);
    }
  }
  ~PlainListener() { ::close(fd_); }
  PlainListener(const PlainListener&) = delete;
  PlainListener& operator=(const PlainListener&) = delete;

 private:
  int fd_ = -1;
};

// Sets XDG_RUNTIME_DIR for the life of the object and puts the old value back.
class RuntimeDirOverride {
 public:
  explicit RuntimeDirOverride(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~RuntimeDirOverride() {
    if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> old_;
};

// Whatever a local user plants at the shared name, a launch neither exits believing Quimbral
// runs, nor runs unguarded, nor removes the planted file: it moves to a private folder, says so,
// and every later launch of this user meets it there.
TEST(SingleInstanceTest, APathHeldBySomethingElseMovesTheGuardToAPrivateFolder) {
  qm::testing::TempDir scratch;
  const std::filesystem::path runtime = scratch.path() / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  RuntimeDirOverride runtime_override(runtime);
  const std::filesystem::path decoy_socket = scratch.path() / "decoy.sock";

  const struct {
    const char* description;
    bool at_lock;  // plant at the lock's name instead of the socket's
    std::function<void(const std::filesystem::path&)> plant;
  } cases[] = {
      {"a link to a listening socket of this user",
       false, [&](const std::filesystem::path& at) { std::filesystem::create_symlink(decoy_socket, at); }},
      {"a dangling link", false,
       [&](const std::filesystem::path& at) { std::filesystem::create_symlink(scratch.path() / "nowhere", at); }},
      {"a plain file", false, [](const std::filesystem::path& at) { std::ofstream(at) << "x"; }},
      {"a link at the lock's name", true,
       [&](const std::filesystem::path& at) { std::filesystem::create_symlink(scratch.path() / "victim", at); }},
  };
  PlainListener decoy(decoy_socket);
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto path = socket_path_for("/tmp/qm-single-instance-held-" + std::to_string(::getpid()) + "-" + std::to_string(row++));
    std::filesystem::path planted = path;
    if (c.at_lock) planted.replace_extension(".lock");
    c.plant(planted);
    {
      auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
      auto guard = acquire(path, std::move(tx));
      ASSERT_TRUE(guard.guard) << "the launch took the planted file for a running instance and would exit";
      EXPECT_EQ(guard.guard->path(), runtime / path.filename());
      auto [tx2, rx2] = qm::core::make_channel<ActivationRequest>();
      EXPECT_EQ(acquire(path, std::move(tx2)).outcome, Outcome::AlreadyRunning) << "the second launch must find the first";
      EXPECT_EQ(rx.recv_for(5s).status, qm::core::ReceiveStatus::Message);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(runtime / path.filename())))
        << "the guard removes the socket it bound";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(planted))) << "the planted file is not ours to remove";
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "victim")) << "the lock followed the link";
    std::filesystem::remove(planted);
  }
}

// A listener of this user that does not answer as an instance (some other program, or a socket
// a crash left half-open) is not taken for Quimbral.
TEST(SingleInstanceTest, AListenerThatDoesNotAnswerIsNotAnInstance) {
  qm::testing::TempDir scratch;
  const std::filesystem::path runtime = scratch.path() / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  RuntimeDirOverride runtime_override(runtime);
  const auto path = socket_path_for("/tmp/qm-single-instance-mute-" + std::to_string(::getpid()));
  {
    PlainListener mute(path);
    auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
    auto guard = acquire(path, std::move(tx));
    ASSERT_TRUE(guard.guard) << "a mute listener was taken for a running instance";
    EXPECT_EQ(guard.guard->path(), runtime / path.filename());
  }
  ::unlink(path.c_str());
}

// Sets or clears XDG_RUNTIME_DIR for the life of the object and puts the old value back.
class RuntimeDirUnset {
 public:
  RuntimeDirUnset() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ~RuntimeDirUnset() {
    if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
  }

 private:
  std::optional<std::string> old_;
};

// Without a usable runtime folder the socket goes into the data folder when its path fits a
// socket address, else into a new owner-only folder with an unpredictable name in /tmp; later
// launches find it through the lock file either way, and the guard removes what it made.
TEST(SingleInstanceTest, WithoutARuntimeFolderTheSocketGoesWhereNoOneElseCanReach) {
  RuntimeDirUnset no_runtime;
  qm::testing::TempDir scratch;
  const struct {
    const char* description;
    std::filesystem::path data;
    bool in_data_folder;
  } cases[] = {
      {"a short data folder holds the socket", private_folder(scratch, "d"), true},
      {"a data folder too long for a socket address", private_folder(scratch, std::string(90, 'x')), false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto path = socket_path_for("/tmp/qm-single-instance-fallback-" + std::to_string(::getpid()) + "-" + std::to_string(row++));
    std::ofstream(path) << "x";  // someone else's file at the shared name
    std::filesystem::path socket;
    {
      auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
      auto acquired = acquire(path, std::move(tx), instance_lock_path_for(c.data));
      ASSERT_TRUE(acquired.guard) << acquired.error;
      socket = acquired.guard->path();
      if (c.in_data_folder) {
        EXPECT_EQ(socket, c.data / path.filename());
      } else {
        const std::string folder = socket.parent_path().filename().native();
        EXPECT_EQ(socket.parent_path().parent_path(), "/tmp");
        EXPECT_EQ(folder.rfind("quimbral-vexa-", 0), 0u) << folder;
        EXPECT_NE(folder, "quimbral-vexa-" + std::to_string(::getuid())) << "a name another user can plant first";
        struct stat info{};
        ASSERT_EQ(::lstat(socket.parent_path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
      }
      auto [tx2, rx2] = qm::core::make_channel<ActivationRequest>();
      EXPECT_EQ(acquire(path, std::move(tx2), instance_lock_path_for(c.data)).outcome, Outcome::AlreadyRunning);
      EXPECT_EQ(rx.recv_for(5s).status, qm::core::ReceiveStatus::Message);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
    if (!c.in_data_folder) {
      EXPECT_FALSE(std::filesystem::exists(socket.parent_path())) << "the made folder stays behind";
    }
    ::unlink(path.c_str());
  }
}

// Two launches on one data folder never both run, even when they compute different socket names
// (an older instance, a renamed folder reached through a link): the second meets the lock.
TEST(SingleInstanceTest, TheFolderLockKeepsASecondInstanceOut) {
  qm::testing::TempDir scratch;
  const auto lock = instance_lock_path_for(private_folder(scratch));
  const auto first_path = socket_path_for("/tmp/qm-single-instance-lock-a-" + std::to_string(::getpid()));
  const auto second_path = socket_path_for("/tmp/qm-single-instance-lock-b-" + std::to_string(::getpid()));
  auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
  auto first = acquire(first_path, std::move(tx), lock);
  ASSERT_TRUE(first.guard) << first.error;
  struct stat info{};
  ASSERT_EQ(::stat(lock.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto [tx2, rx2] = qm::core::make_channel<ActivationRequest>();
  EXPECT_EQ(acquire(second_path, std::move(tx2), lock, {ActivationKind::Lookup}).outcome, Outcome::AlreadyRunning);
  auto received = rx.recv_for(5s);
  ASSERT_EQ(received.status, qm::core::ReceiveStatus::Message) << "the holder named in the lock was not asked";
  EXPECT_EQ(received.message->kind, ActivationKind::Lookup);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(second_path)));
}

// A holder of the lock that never answers (hung, or not Quimbral) keeps a launch out too: it
// refuses to start rather than run beside it.
TEST(SingleInstanceTest, ALockHolderThatDoesNotAnswerRefusesTheStart) {
  qm::testing::TempDir scratch;
  const auto lock = instance_lock_path_for(private_folder(scratch));
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto path = socket_path_for("/tmp/qm-single-instance-hung-" + std::to_string(::getpid()));
  auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
  auto acquired = acquire(path, std::move(tx), lock);
  EXPECT_EQ(acquired.outcome, Outcome::Refused);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "it bound a socket all the same";
  ::close(held);
}

// Runs `plant` in a child process as another user (nobody). Raw system calls only: the child of
// a threaded process may not take locks. False when the child could not do it.
bool as_another_user(const std::function<bool()>& plant) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const uid_t uid = ForeignSocket::kUid;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
      ::_exit(1);
    }
    ::_exit(plant() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another local user plants a file at the shared socket name and a folder at the name the
// fallback once used, with no runtime folder in the session: launches still make one guarded
// instance, and neither planted thing is used or removed.
TEST(SingleInstanceTest, PlantedFileAndFolderOfAnotherUserCannotUnguardTheLaunch) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user here";
  RuntimeDirUnset no_runtime;
  qm::testing::TempDir scratch;
  const auto data = private_folder(scratch);
  const auto path = socket_path_for("/tmp/qm-single-instance-planted-" + std::to_string(::getpid()));
  const std::string old_fallback = "/tmp/quimbral-vexa-" + std::to_string(::getuid());
  const bool had_old_fallback = std::filesystem::exists(old_fallback);
  ASSERT_TRUE(as_another_user([&] {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return had_old_fallback || ::mkdir(old_fallback.c_str(), 0777) == 0;
  }));
  {
    auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
    auto first = acquire(path, std::move(tx), instance_lock_path_for(data));
    ASSERT_TRUE(first.guard) << first.error;
    EXPECT_EQ(first.guard->path(), data / path.filename());
    auto [tx2, rx2] = qm::core::make_channel<ActivationRequest>();
    EXPECT_EQ(acquire(path, std::move(tx2), instance_lock_path_for(data)).outcome, Outcome::AlreadyRunning);
    EXPECT_EQ(rx.recv_for(5s).status, qm::core::ReceiveStatus::Message);
  }
  struct stat info{};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0) << "the planted file was removed";
  EXPECT_EQ(info.st_uid, ForeignSocket::kUid);
  ::unlink(path.c_str());
  if (!had_old_fallback) ::rmdir(old_fallback.c_str());
}
