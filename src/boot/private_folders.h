#pragma once
// The program's folders are for its user alone: history, screenshots, settings and logs hold what
// the user read and looked up. Called once at start, on the main thread, before anything is
// written there.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "boot/boot_env.h"

namespace qm::boot {

// The mask every file and folder the process makes is created with: folders 0700, files 0600.
inline constexpr unsigned kPrivateUmask = 077;

// The folders that hold the user's files, in the order they are made: the data folder and the
// settings file's folder when they are the program's own (not a folder the settings-path
// override names), the history folder and the log folder; each once, never "." or "/".
[[nodiscard]] std::vector<std::filesystem::path> private_folders_of(const BootEnv& boot);

// Why the program must not start, or nothing: a folder it writes into (each of
// private_folders_of, the settings file's folder, which the settings-path override may name, and
// the packs and catalog cache folders) that another user owns or can write to, or that sits in
// a folder of that kind (qm/folder_safety.h): that user could read the lookups kept there or
// swap the files for their own. Checked before anything is written there, the log included.
// "Quimbral cannot start: the folder {folder and what is wrong}; …"
[[nodiscard]] std::optional<std::string> unsafe_folders_message(const BootEnv& boot, uid_t uid);

// Makes each missing folder (0700), and makes each existing one of this user that others can
// read or enter owner-only, with one log line per folder changed: installs of earlier versions
// made them 0755, so their history and screenshots were open to every local user. A link or a
// folder of another user is left alone. Failures are logged and not fatal (the store that needs
// the folder reports it).
void make_folders_private(const std::vector<std::filesystem::path>& folders);

}  // namespace qm::boot
