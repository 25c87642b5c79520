#pragma once
// Whether a folder is safe to keep a user's files in, and a path safe to load code from: the rule
// OpenSSH applies to its own files. A folder another local user owns, or can write to, lets that
// user read what the program keeps there, or swap it, or the code it loads, for their own. Any
// thread.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qm::fs {

// Why `folder` is not safe for `uid`'s files, or nothing. The folder written into (links
// resolved: a link to another user's folder is judged as that folder) must belong to `uid` and
// not be writable by group or others; each folder above it must belong to `uid` or root and not
// be writable by group or others, except a sticky folder of root's (/tmp), where nobody can
// rename or remove another's entries. A folder that does not exist yet is judged by the folders
// above it that do. The reason names the folder at fault, e.g. "/srv/q belongs to another user
// (uid 1001)", "/home/ana/.local/share/quimbral (a link to /home/bob/q) belongs to …" or
// "/srv can be written by other users (mode 0777)".
[[nodiscard]] std::optional<std::string> unsafe_folder_reason(const std::filesystem::path& folder, uid_t uid);

// Why code at `file` must not be run as `uid`, or nothing: another user could put their own code
// there. Every folder a name on the way to `file` is looked up in, as the kernel walks it (from
// the root, through each link, to the file's own folder), must belong to `uid` or root and not be
// writable by group or others, except a sticky folder of root's (/tmp); each link on the way must
// belong to `uid` or root. The file itself is not judged. The reason names what is at fault:
// "the folder /srv/m can be written by other users (mode 0777)", "the folder /srv/m belongs to
// another user (uid 1001)", "the link /tmp/m belongs to another user (uid 1001)", or that a name
// on the way cannot be checked.
[[nodiscard]] std::optional<std::string> unsafe_code_path_reason(const std::filesystem::path& file, uid_t uid);

}  // namespace qm::fs
