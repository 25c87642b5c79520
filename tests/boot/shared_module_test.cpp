// The program's shared modules: each load's outcome reaches whoever asked for it, however the
// load was started, and the recognizer's stand-in fails with the loader's text when its module
// cannot be loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boot/library_order.h"
#include "boot/module_file.h"
#include "boot/shared_module.h"
#include "platform/recognizer_module.h"
#include "server/endpoint.h"
#include "server/server_client.h"

namespace {

using qm::boot::SharedModule;

// The outcome a load's callback was given, awaited on a condition variable.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> error;  // "" for a load that worked
  int calls = 0;

  std::function<void(const qm::boot::ModuleLoadResult&)> callback() {
    return [this](const qm::boot::ModuleLoadResult& loaded) {
      std::lock_guard lock(mutex);
      ++calls;
      error = loaded ? std::string() : loaded.error().message();
      changed.notify_all();
    };
  }
  std::string wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return error.has_value(); });
    return *error;
  }
};

const std::string kMissing = "/nonexistent/quimbral-test-module.so";

TEST(SharedModule, EveryWayOfStartingReportsTheOutcome) {
  struct Case {
    const char* name;
    std::string path;
    const char* entry;
    bool waited_first;  // a call waited for the module before the load was asked for
  };
  const std::string ocr = std::string(QM_MODULE_DIR) + "/" + qm::boot::kRecognizerModuleFile;
  for (const Case& c : {Case{"missing, started by the load", kMissing, "entry", false},
                        Case{"missing, started by a call", kMissing, "entry", true},
                        Case{"loads, started by the load", ocr, qm::platform::kRecognizerModuleEntry, false},
                        Case{"loads, started by a call", ocr, qm::platform::kRecognizerModuleEntry, true},
                        Case{"no such entry point", ocr, "no_such_entry", true}}) {
    SCOPED_TRACE(c.name);
    SharedModule module(c.path, c.entry);
    Outcome outcome;
    std::optional<qm::boot::ModuleLoadResult> waited;
    if (c.waited_first) waited = module.wait();
    module.start(outcome.callback());
    module.start(outcome.callback());  // started already: nothing more
    const std::string error = outcome.wait();
    if (c.path == kMissing) {
      EXPECT_EQ(error, kMissing + ": cannot open shared object file: No such file or directory");
    } else if (std::string(c.entry) == "no_such_entry") {
      EXPECT_NE(error.find("no_such_entry"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    if (waited) { EXPECT_EQ(waited->has_value(), error.empty()); }
    std::lock_guard lock(outcome.mutex);
    EXPECT_EQ(outcome.calls, 1);
  }
}

TEST(SharedModule, TheRecognizerStandInFailsWithTheLoadersText) {
  auto module = std::make_shared<SharedModule>(kMissing, qm::platform::kRecognizerModuleEntry);
  qm::platform::LookupRecognition recognition = qm::boot::module_text_recognition(module);
  const std::string expected =
      "Text recognition could not be loaded: " + kMissing + ": cannot open shared object file: No such file or directory";
  auto checked = recognition.recognizer->check_model();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, expected);
  const std::uint8_t pixel[4] = {255, 255, 255, 255};
  auto read = recognition.recognizer->recognize({pixel, 1, 1, 4}, {});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, expected);
  EXPECT_EQ(recognition.recognizer->labels().source_label, "Tesseract OCR (English)");
  recognition.warm_up({});  // nothing to warm: returns
}

// The service module's libraries (which no test here loads), opened one at a time: each comes
// after every listed library it needs, none twice, none this process has loaded already, the
// module itself last.
TEST(LibraryOrder, EachLibraryComesAfterTheOnesItNeeds) {
  const std::string service = std::string(QM_MODULE_DIR) + "/" + qm::boot::kServiceModuleFile;
  const std::vector<qm::boot::LibraryToOpen> order = qm::boot::libraries_in_load_order(service);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.back().file, service);
  std::map<std::string, std::size_t> position;  // by file name, the soname of a system library
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_TRUE(position.emplace(order[i].file.filename().string(), i).second) << order[i].file << " twice";
  ASSERT_TRUE(position.count("libgrpc++.so.1.51"));
  ASSERT_TRUE(position.count("libgrpc.so.29"));
  EXPECT_LT(position["libgrpc.so.29"], position["libgrpc++.so.1.51"]);
  for (const char* loaded : {"libc.so.6", "libstdc++.so.6", "libQt6Core.so.6"}) EXPECT_FALSE(position.count(loaded)) << loaded;
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const std::string& soname : qm::boot::needed_libraries(order[i].file).sonames) {
      if (auto it = position.find(soname); it != position.end()) {
        EXPECT_LT(it->second, i) << soname << " for " << order[i].file;
      }
    }
  }
}

TEST(LibraryOrder, AFileThatIsNoLibraryNeedsNothing) {
  const std::filesystem::path text = std::filesystem::temp_directory_path() / "quimbral-not-a-library.so";
  std::ofstream(text) << "not an ELF file";
  EXPECT_TRUE(qm::boot::needed_libraries(text).sonames.empty());
  const auto order = qm::boot::libraries_in_load_order(text);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0].name, text.string());
  std::filesystem::remove(text);
  EXPECT_EQ(qm::boot::libraries_in_load_order(kMissing).size(), 1u);
}

// ---- What may be loaded ---------------------------------------------------------------------

namespace fs = std::filesystem;

const fs::path kRecognizerModule = fs::path(QM_MODULE_DIR) / qm::boot::kRecognizerModuleFile;
// The stand-ins of tests/boot/interface_module.cpp: the later one answers with interface 99, the
// older one writes no answer at all.
const fs::path kLaterModule = fs::path(QM_TEST_MODULE_DIR) / "qm_test_later_module.so";
const fs::path kOlderModule = fs::path(QM_TEST_MODULE_DIR) / "qm_test_older_module.so";

// Copies of a module (the real recognizer's at first), to be damaged or opened up per case, in a
// folder of this user's that others may read and enter, under /tmp.
struct ModuleCopy {
  fs::path folder = fs::temp_directory_path() / ("quimbral-module-copies-" + std::to_string(::getpid()));
  ModuleCopy() {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
  }
  ~ModuleCopy() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path make(const std::string& name, const fs::path& module = kRecognizerModule) const {
    const fs::path copy = folder / name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(module, copy, fs::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0644);
    return copy;
  }
  // A folder under the copies' folder with `mode` (0755 when made by the umask alone).
  fs::path make_folder(const std::string& name, mode_t mode) const {
    const fs::path made = folder / name;
    fs::create_directories(made);
    ::chmod(made.c_str(), mode);
    return made;
  }
};

// Which stand-in an entry point belongs to: the interface its answer names (0 for the older one).
std::uint32_t interface_of(void* entry) {
  const qm::platform::RecognizerModuleHost host;
  qm::platform::RecognizerModuleAnswer answer;
  reinterpret_cast<qm::platform::RecognizerModuleEntry>(entry)(&host, &answer);
  return answer.interface;
}

// Another local user for the tests of what such a user could do: `nobody`. Only root can give
// files to it or act as it.
struct SecondUser {
  uid_t uid = 0;
  gid_t gid = 0;
  static std::optional<SecondUser> find() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* user = ::getpwnam("nobody");
    if (!user || user->pw_uid == 0) return std::nullopt;
    return SecondUser{user->pw_uid, user->pw_gid};
  }
  void give(const fs::path& path) const { ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path; }
  // Renames `from` to `to` in a process of this user's, as that user would; its errno, or 0.
  int rename(const fs::path& from, const fs::path& to) const {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
      ::_exit(::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

constexpr const char* kNoSecondUser = "acting as a second local user (nobody) needs root and that user; CI runs as root";

// Each damaged or exposed module is refused before the loader sees it, with the reason and the
// file named; the loader itself would fault on a cut one (SIGBUS) or run another user's code.
// Another user's file is made with chown, so that case needs root (CI runs as root).
TEST(ModuleFile, WhatTheLoaderMustNotSeeIsRefusedByName) {
  ModuleCopy copies;
  struct Case {
    const char* description;
    std::function<fs::path()> make;
    std::string refusal;  // a part of the text; "" for a file that may be loaded
  };
  const std::vector<Case> cases = {
      {"the module as built", [&] { return copies.make("whole.so"); }, ""},
      {"cut to 4 KiB", [&] { auto f = copies.make("cut.so"); fs::resize_file(f, 4096); return f; },
       "the file is cut short (4096 bytes; its "},
      {"cut to its ELF header", [&] { auto f = copies.make("header.so"); fs::resize_file(f, 64); return f; },
       "the file is cut short (64 bytes; its program headers end at byte "},
      {"writable by everyone", [&] { auto f = copies.make("open.so"); ::chmod(f.c_str(), 0666); return f; },
       "refused: other users can write to it (mode 0666)"},
      {"writable by its group", [&] { auto f = copies.make("group.so"); ::chmod(f.c_str(), 0664); return f; },
       "refused: other users can write to it (mode 0664)"},
      {"another user's", [&] {
         auto f = copies.make("theirs.so");
         if (::geteuid() == 0) (void)!::chown(f.c_str(), 12345, 12345);
         return f;
       }, "refused: it belongs to another user (uid 12345)"},
      {"not ELF at all", [&] { auto f = copies.folder / "text.so"; std::ofstream(f) << std::string(200, 'x'); return f; },
       "refused: not an ELF file"},
      {"a folder", [&] { auto f = copies.folder / "folder.so"; fs::create_directory(f); return f; },
       "refused: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    if (std::string(c.description) == "another user's" && ::geteuid() != 0) continue;  // chown needs root
    const fs::path file = c.make();
    const auto opened = qm::boot::open_module_file(file);
    const std::optional<std::string> refusal = opened ? std::nullopt : std::optional(opened.error().text);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, std::nullopt);
      continue;
    }
    EXPECT_EQ(opened.error().kind, qm::boot::ModuleFileError::Kind::Refused);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->rfind(file.string() + ": ", 0), 0u) << *refusal;
    EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    // The load ends in the designed failure with that text, and never reaches dlopen.
    SharedModule module(file, qm::platform::kRecognizerModuleEntry);
    auto loaded = module.wait();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), *refusal);
    EXPECT_EQ(loaded.error().kind, qm::boot::ModuleLoadError::Kind::Refused);
  }
}

// A module on a path that another user could change is refused, and the reason names the folder
// or link at fault: every folder from the root to the file, through each link, must be the user's
// or root's and closed to others' writes (but root's sticky ones, as /tmp, where nobody can touch
// another's entries). The second user's folders and links are given to it with chown.
TEST(ModuleFile, AModuleWhereAnotherUserCouldSwapItIsRefused) {
  const std::optional<SecondUser> other = SecondUser::find();
  if (!other) GTEST_SKIP() << kNoSecondUser;
  ModuleCopy copies;
  const std::string theirs = "(uid " + std::to_string(other->uid) + ")";
  struct Case {
    const char* description;
    std::function<fs::path()> make;
    std::string refusal;  // after "{file}: refused: "; "" for a file that may be loaded
  };
  const std::vector<Case> cases = {
      {"in the user's own folder under /tmp", [&] { return copies.make("own/m.so"); }, ""},
      {"in a folder the second user can write to",
       [&] { copies.make_folder("open", 0777); return copies.make("open/m.so"); },
       "the folder " + (copies.folder / "open").string() + " can be written by other users (mode 0777)"},
      {"in a folder its group can write to",
       [&] { copies.make_folder("group", 0775); return copies.make("group/m.so"); },
       "the folder " + (copies.folder / "group").string() + " can be written by other users (mode 0775)"},
      {"in the second user's folder",
       [&] { other->give(copies.make_folder("theirs", 0755)); return copies.make("theirs/m.so"); },
       "the folder " + (copies.folder / "theirs").string() + " belongs to another user " + theirs},
      {"below a folder the second user can write to",
       [&] { copies.make_folder("shared", 0777); copies.make_folder("shared/mine", 0755); return copies.make("shared/mine/m.so"); },
       "the folder " + (copies.folder / "shared").string() + " can be written by other users (mode 0777)"},
      {"in a sticky folder of root's, as /tmp", [&] { copies.make_folder("sticky", 01777); return copies.make("sticky/m.so"); },
       ""},
      {"in a sticky folder of the second user's (root's alone are shared safely)",
       [&] { other->give(copies.make_folder("their-sticky", 01777)); return copies.make("their-sticky/m.so"); },
       "the folder " + (copies.folder / "their-sticky").string() + " belongs to another user " + theirs},
      {"a link to it, from the user's own folder", [&] {
         const fs::path module = copies.make("real/m.so");
         fs::create_symlink(module, copies.make_folder("links", 0755) / "m.so");
         return copies.folder / "links/m.so";
       }, ""},
      {"a link to it in a folder the second user can write to", [&] {
         const fs::path module = copies.make("safe/m.so");
         fs::create_symlink(module, copies.make_folder("open-links", 0777) / "m.so");
         return copies.folder / "open-links/m.so";
       }, "the folder " + (copies.folder / "open-links").string() + " can be written by other users (mode 0777)"},
      {"a link the second user made in a sticky folder", [&] {
         const fs::path module = copies.make("safe2/m.so");
         const fs::path link = copies.make_folder("sticky-links", 01777) / "m.so";
         fs::create_symlink(module, link);
         other->give(link);
         return link;
       }, "the link " + (copies.folder / "sticky-links/m.so").string() + " belongs to another user " + theirs},
      {"through a link to the second user's folder", [&] {
         other->give(copies.make_folder("their-modules", 0755));
         copies.make("their-modules/m.so");
         fs::create_symlink("../their-modules", copies.make_folder("via", 0755) / "modules");
         return copies.folder / "via/modules/m.so";
       }, "the folder " + (copies.folder / "their-modules").string() + " belongs to another user " + theirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const fs::path file = c.make();
    const auto opened = qm::boot::open_module_file(file);
    if (c.refusal.empty()) {
      EXPECT_TRUE(opened) << opened.error().text;
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, qm::boot::ModuleFileError::Kind::Refused);
    EXPECT_EQ(opened.error().text, file.string() + ": refused: " + c.refusal);
    SharedModule module(file, qm::platform::kRecognizerModuleEntry);
    auto loaded = module.wait();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), opened.error().text);
  }
}

// The file that passed the checks is the one loaded: a second user who could write to the folder
// once the checks were over (its mode changed meanwhile) swaps their own module in at the path,
// and the load still brings in the checked one.
TEST(ModuleFile, TheCheckedFileIsLoadedThoughAnotherIsPutAtItsPath) {
  const std::optional<SecondUser> other = SecondUser::find();
  if (!other) GTEST_SKIP() << kNoSecondUser;
  ModuleCopy copies;
  const fs::path path = copies.make("modules/m.so", kLaterModule);
  const fs::path theirs = copies.make("their-folder/m.so", kOlderModule);
  other->give(theirs.parent_path());
  other->give(theirs);

  auto file = qm::boot::open_module_file(path);
  ASSERT_TRUE(file) << file.error().text;
  ::chmod(path.parent_path().c_str(), 0777);
  ASSERT_EQ(other->rename(theirs, path), 0);
  struct stat now{};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  ASSERT_EQ(now.st_uid, other->uid) << "the second user's module is at the path now";

  auto entry = qm::boot::load_module_file(file.value(), qm::platform::kRecognizerModuleEntry);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(interface_of(entry.value()), 99u) << "the module at the path was loaded, not the one checked";
}

// Modules loaded one after another each come from their own file, though the first one's loader
// is gone: the loader knows each by its descriptor's name, which stays taken. The loaded object
// still names its file (dladdr) and the loader's texts name the path, not the descriptor.
TEST(SharedModule, EachLoadBringsInItsOwnFile) {
  ModuleCopy copies;
  const struct {
    const char* description;
    fs::path module;
    std::uint32_t interface;
  } cases[] = {
      {"the later stand-in", kLaterModule, 99},
      {"the older stand-in, loaded next", kOlderModule, 0},
  };
  int copy = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const fs::path path = copies.make("each/m" + std::to_string(copy++) + ".so", c.module);
    void* entry = nullptr;
    {
      SharedModule module(path, qm::platform::kRecognizerModuleEntry);
      auto loaded = module.wait();
      ASSERT_TRUE(loaded) << loaded.error().message();
      entry = loaded.value();
    }
    EXPECT_EQ(interface_of(entry), c.interface);
    Dl_info info{};
    ASSERT_NE(::dladdr(entry, &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_EQ(fs::canonical(info.dli_fname), fs::canonical(path)) << info.dli_fname;
  }
  SharedModule missing_entry(copies.make("each/entry.so", kLaterModule), "no_such_entry");
  auto loaded = missing_entry.wait();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, qm::boot::ModuleLoadError::Kind::NoEntryPoint);
  EXPECT_EQ(loaded.error().message().rfind((copies.folder / "each/entry.so").string() + ": ", 0), 0u)
      << loaded.error().message();
}

// A module built for another interface than the program's: its answer is never used, and the
// recognizer and the service calls fail as for any module that cannot be loaded.
TEST(ModuleInterface, AModuleOfAnotherInterfaceFailsToLoad) {
  // The reason names the program's own interface, which each kind of module numbers apart.
  const struct {
    const char* description;
    const char* file;
    std::string (*reason)(std::uint32_t ours);
  } cases[] = {
      {"the first interface: takes the host only, reads no version", "qm_test_older_module.so",
       [](std::uint32_t ours) {
         return "the module was built for an older interface (this program's is " + std::to_string(ours) + ")";
       }},
      {"a later interface, with a larger answer", "qm_test_later_module.so",
       [](std::uint32_t ours) {
         return "the module's interface is 99 (24 bytes), this program's is " + std::to_string(ours) + " (16 bytes)";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string file = std::string(QM_TEST_MODULE_DIR) + "/" + c.file;
    auto recognizer_module = std::make_shared<SharedModule>(file, qm::platform::kRecognizerModuleEntry);
    qm::platform::LookupRecognition recognition = qm::boot::module_text_recognition(recognizer_module);
    auto checked = recognition.recognizer->check_model();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message,
              "Text recognition could not be loaded: " + c.reason(qm::platform::kRecognizerModuleInterface));
    recognition.warm_up({});

    auto service_module = std::make_shared<SharedModule>(file, qm::server::kServiceModuleEntry);
    auto calls = qm::boot::module_service_backend(service_module)->make_calls(qm::server::ServerEndpoint::local(), {});
    auto status = calls->fetch_account_status("token", qm::server::AccountStatusFetchReason::Retry);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "the service module could not be loaded: " + c.reason(qm::server::kServiceModuleInterface));
  }
}

// Where a module is searched for: an installed program (outside its build tree) never looks in
// the build tree, and nothing is ever searched by a relative path.
TEST(ModuleSearch, OnlyAbsoluteFoldersAndTheBuildTreeOnlyFromIt) {
  const qm::boot::ModuleSearch base{.module_dir = std::nullopt,
                                    .program = fs::path("/usr/bin/quimbral"),
                                    .build_tree = "/src/quimbral/build",
                                    .build_module_dir = "/src/quimbral/build/lib/quimbral",
                                    .installed_module_dir = "/usr/lib/quimbral"};
  struct Case {
    const char* description;
    std::function<void(qm::boot::ModuleSearch&)> change;
    std::vector<std::string> existing;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"installed, beside the program", [](auto&) {}, {"/usr/lib/quimbral/m.so", "/src/quimbral/build/lib/quimbral/m.so"},
       "/usr/lib/quimbral/m.so"},
      {"installed, nothing beside it: never the build tree", [](auto&) {}, {"/src/quimbral/build/lib/quimbral/m.so"},
       "/usr/lib/quimbral/m.so"},
      {"installed elsewhere", [](auto& s) { s.program = "/opt/q/bin/quimbral"; }, {"/opt/q/lib/quimbral/m.so"},
       "/opt/q/lib/quimbral/m.so"},
      {"a test run from the build tree", [](auto& s) { s.program = "/src/quimbral/build/tests/boot/test_boot"; },
       {"/src/quimbral/build/lib/quimbral/m.so"}, "/src/quimbral/build/lib/quimbral/m.so"},
      {"the program in the build tree's bin/, which knows no build tree: beside it",
       [](auto& s) { s.program = "/src/quimbral/build/bin/quimbral"; s.build_tree.clear(); s.build_module_dir.clear(); },
       {"/src/quimbral/build/lib/quimbral/m.so"}, "/src/quimbral/build/lib/quimbral/m.so"},
      {"a folder whose name only starts like the build tree's", [](auto& s) { s.program = "/src/quimbral/build2/bin/quimbral"; },
       {"/src/quimbral/build/lib/quimbral/m.so"}, "/src/quimbral/build2/lib/quimbral/m.so"},
      {"the module folder variable", [](auto& s) { s.module_dir = "/home/ana/modules"; }, {"/usr/lib/quimbral/m.so"},
       "/home/ana/modules/m.so"},
      {"a relative module folder variable is not searched", [](auto& s) { s.module_dir = "lib/quimbral"; },
       {"lib/quimbral/m.so", "/usr/lib/quimbral/m.so"}, "/usr/lib/quimbral/m.so"},
      {"the program unknown (/proc unreadable): the installed folder", [](auto& s) { s.program = std::nullopt; },
       {"lib/quimbral/m.so", "/src/quimbral/build/lib/quimbral/m.so"}, "/usr/lib/quimbral/m.so"},
      {"the program unknown, with the module folder variable",
       [](auto& s) { s.program = std::nullopt; s.module_dir = "/home/ana/modules"; }, {}, "/home/ana/modules/m.so"},
      {"a relative program path is not trusted", [](auto& s) { s.program = "bin/quimbral"; }, {"lib/quimbral/m.so"},
       "/usr/lib/quimbral/m.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    qm::boot::ModuleSearch search = base;
    c.change(search);
    const auto exists = [&](const fs::path& file) {
      return std::find(c.existing.begin(), c.existing.end(), file.string()) != c.existing.end();
    };
    EXPECT_EQ(qm::boot::find_module("m.so", search, exists), fs::path(c.found));
  }
}

}  // namespace
