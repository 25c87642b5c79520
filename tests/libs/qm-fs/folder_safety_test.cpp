// The folders a user's files may be kept in, judged as the program's user against folders another
// local user made. That user's folders are made by chown to another uid, so the test needs root
// (as CI runs it); it is skipped otherwise.
#include "qm/folder_safety.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
// chown takes bare numbers, so no such account need exist. The expected messages spell out 12345
// and must change with this value.
constexpr uid_t kOther = 12345;

TEST(FolderSafety, FoldersOfAnotherUserOrOpenToOthersAreRefusedByName) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs chown (root)";
  qm::testing::TempDir dir;
  const stdfs::path base = dir.path();
  ::chmod(base.c_str(), 0700);
  // The mode is set by chmod because create_directories is subject to the umask, which would turn
  // 0777 into 0755 under 022. Owner 0 means no chown: the folder stays with root, who made it and
  // is the user it is judged for.
  const auto folder = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
    const stdfs::path path = base / name;
    stdfs::create_directories(path);
    ::chmod(path.c_str(), mode);
    // The "!" uses the result, since a plain cast to void does not quiet GCC's warning for
    // functions marked warn_unused_result. A chown that fails shows up as a wrong reason below.
    if (owner != 0) (void)!::chown(path.c_str(), owner, owner);
    return path;
  };
  // make is a function so that each folder is built only when its turn comes. The reason is
  // compared whole, so a case pins the path that is blamed as well as the rule.
  const struct Case {
    const char* description;
    std::function<stdfs::path()> make;
    std::string reason;  // "" when safe
  } cases[] = {
      {"the user's own private folder", [&] { return folder("own", 0700); }, ""},
      {"the user's own folder others may read", [&] { return folder("readable", 0755); }, ""},
      {"not made yet, below the user's own", [&] { return base / "own2" / "new" / "deeper"; }, ""},
      {"another user's folder, open to all (as pre-made with a store in it)",
       [&] {
         // Both the owner and the mode are bad here; the expected reason shows that ownership is
         // reported first.
         const auto theirs = folder("theirs", 0777, kOther);
         std::ofstream(theirs / "store.db") << "x";
         return theirs;
       },
       (base / "theirs").string() + " belongs to another user (uid 12345)"},
      {"another user's private folder", [&] { return folder("theirs-private", 0700, kOther); },
       (base / "theirs-private").string() + " belongs to another user (uid 12345)"},
      {"the user's own folder, writable by all", [&] { return folder("open", 0777); },
       (base / "open").string() + " can be written by other users (mode 0777)"},
      {"the user's own folder, writable by its group", [&] { return folder("group", 0770); },
       (base / "group").string() + " can be written by other users (mode 0770)"},
      {"not made yet, below another user's folder", [&] { return folder("theirs-parent", 0755, kOther) / "quimbral"; },
       (base / "theirs-parent").string() + " belongs to another user (uid 12345)"},
      {"the user's own, below a folder all can write to",
       [&] {
         // The outer folder is made first, as creating the inner path leaves an existing parent's
         // mode alone. A private folder is not enough: whoever can write to its parent can rename
         // it away and put another in its place.
         folder("shared", 0777);
         return folder("shared/mine", 0700);
       },
       (base / "shared").string() + " can be written by other users (mode 0777)"},
      {"the user's own, below a sticky folder of root's (as /tmp)",
       [&] {
         // With the sticky bit, an entry can be renamed or deleted only by its owner, the folder's
         // owner or root, so others cannot swap the folder inside although they may add to the
         // parent.
         folder("sticky", 01777);
         return folder("sticky/mine", 0700);
       },
       ""},
      {"a link to another user's folder (an autostart folder linked to theirs)",
       [&] {
         // Mode 0755 lets nobody but the owner write, so ownership alone causes the refusal. The
         // reason names both the link and the folder it leads to.
         const auto theirs = folder("their-autostart", 0755, kOther);
         stdfs::create_symlink(theirs, base / "autostart");
         return base / "autostart";
       },
       (base / "autostart").string() + " (a link to " + (base / "their-autostart").string() +
           ") belongs to another user (uid 12345)"},
      {"a link to the user's own folder", [&] {
         stdfs::create_symlink(folder("real", 0700), base / "link");
         return base / "link";
       }, ""},
      {"a file where the folder should be", [&] {
         std::ofstream(base / "file") << "x";
         return base / "file";
       }, (base / "file").string() + " is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const stdfs::path path = c.make();
    // Uid 0 is the user judged for, matching the owner of the folders made without a chown.
    const auto reason = qm::fs::unsafe_folder_reason(path, 0);
    if (c.reason.empty()) {
      EXPECT_EQ(reason, std::nullopt);
    } else {
      // value_or turns a missing reason into readable text in the failure message, where value()
      // would throw.
      EXPECT_EQ(reason.value_or("(safe)"), c.reason);
    }
  }
  // For the other user, that folder is theirs, and the folders above it are root's.
  EXPECT_EQ(qm::fs::unsafe_folder_reason(base / "theirs-private", kOther), std::nullopt);
}

// The path to code, walked as the kernel walks it: through relative and absolute links, "..",
// and to names that are missing or loop. Every folder a name is looked up in is judged, the
// file's own folder too, which may be root's (as /usr/lib/quimbral is).
TEST(FolderSafety, ThePathToCodeIsJudgedAsTheKernelWalksIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs chown (root)";
  qm::testing::TempDir dir;
  const stdfs::path base = dir.path();
  ::chmod(base.c_str(), 0755);
  const auto folder = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
    const stdfs::path path = base / name;
    stdfs::create_directories(path);
    ::chmod(path.c_str(), mode);
    if (owner != 0) (void)!::chown(path.c_str(), owner, owner);
    return path;
  };
  // Returns the path, so a case can make its file and hand it on in one expression.
  const auto file = [&](const stdfs::path& path) {
    std::ofstream(path) << "code";
    return path;
  };
  const struct Case {
    const char* description;
    std::function<stdfs::path()> make;
    std::string reason;  // "" when safe
  } cases[] = {
      {"in root's folder", [&] { return file(folder("lib", 0755) / "m.so"); }, ""},
      {"named with . and .. on the way", [&] { file(folder("lib2", 0755) / "m.so"); folder("lib2/sub", 0755);
         // sub must really exist: the kernel looks it up before it applies "..", so the walk
         // passes through it and comes back to lib2. Dropping "sub/.." as text would leave a
         // folder unjudged.
         return base / "lib2/./sub/../m.so"; }, ""},
      {"through a relative link that climbs into another user's folder", [&] {
         file(folder("theirs", 0755, kOther) / "m.so");
         // A relative target is read from the folder holding the link: base/mine/../theirs is
         // base/theirs. The path as written names only root's folders, so the refusal comes from
         // following the link.
         stdfs::create_symlink("../theirs", folder("mine", 0755) / "modules");
         return base / "mine/modules/m.so";
       }, "the folder " + (base / "theirs").string() + " belongs to another user (uid 12345)"},
      {"through an absolute link into a folder all can write to", [&] {
         file(folder("open", 0777) / "m.so");
         // The absolute target starts the walk again from the root, away from mine2, and must lead
         // to open being judged.
         stdfs::create_symlink(base / "open", folder("mine2", 0755) / "modules");
         return base / "mine2/modules/m.so";
       }, "the folder " + (base / "open").string() + " can be written by other users (mode 0777)"},
      {"the file itself a link, to a file in root's folder", [&] {
         const auto real = file(folder("real", 0755) / "m.so");
         // The last name is a link as well, so the walk goes on into real, and both folders have
         // to pass.
         stdfs::create_symlink(real, folder("links", 0755) / "m.so");
         return base / "links/m.so";
       }, ""},
      {"a link of another user's, in a sticky folder of root's", [&] {
         const auto real = file(folder("real2", 0755) / "m.so");
         const stdfs::path link = folder("sticky", 01777) / "m.so";
         // Root makes the link, then lchown gives away the link itself; chown would follow it and
         // change the target's owner. The sticky folder and the target are both acceptable, so the
         // link's owner alone decides.
         stdfs::create_symlink(real, link);
         (void)!::lchown(link.c_str(), kOther, kOther);
         return link;
       }, "the link " + (base / "sticky/m.so").string() + " belongs to another user (uid 12345)"},
      {"links that lead to each other", [&] {
         const stdfs::path loop = folder("loop", 0755);
         // a leads to b and b back to a, so the walk needs a limit. The reason names loop/a, the
         // entry the path named, not the one where the walk gave up.
         stdfs::create_symlink("b", loop / "a");
         stdfs::create_symlink("a", loop / "b");
         return loop / "a/m.so";
       }, (base / "loop/a").string() + " cannot be checked: Too many levels of symbolic links"},
      {"a missing folder on the way", [&] { return base / "missing/m.so"; },
       (base / "missing").string() + " cannot be checked: No such file or directory"},
      {"a file where a folder should be", [&] { return file(base / "plain") / "m.so"; },
       (base / "plain").string() + " cannot be checked: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const stdfs::path path = c.make();
    // Judged for uid 1000 while the acceptable folders belong to root, so the cases without a
    // reason also show that root's folders are allowed to an ordinary user.
    const auto reason = qm::fs::unsafe_code_path_reason(path, 1000);
    if (c.reason.empty()) {
      EXPECT_EQ(reason, std::nullopt);
    } else {
      EXPECT_EQ(reason.value_or("(safe)"), c.reason);
    }
  }
}

}  // namespace
