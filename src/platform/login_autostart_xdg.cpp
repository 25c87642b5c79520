#include "platform/login_autostart_xdg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "qm/atomic_file.h"
#include "qm/folder_safety.h"

namespace qm::platform {

std::optional<std::filesystem::path> autostart_entry_path(const std::optional<std::string>& xdg_config_home,
                                                         const std::optional<std::string>& home,
                                                         const std::string& desktop_id) {
  std::filesystem::path config;
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    config = *xdg_config_home;
  } else if (home && !home->empty() && home->front() == '/') {
    config = std::filesystem::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return config / "autostart" / (desktop_id + ".desktop");
}

std::string autostart_entry_text(const std::filesystem::path& executable) {
  // Exec quoting of the desktop entry rules: the path in double quotes, with `"`, `` ` ``, `$`
  // and `\` escaped.
  std::string quoted = "\"";
  for (char c : executable.native()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quimbral\n"
         "Comment=Look up the word under the pointer with a hotkey\n"
         // Into the tray at login: the window stays closed while a tray can bring it back.
         "Exec=" + quoted + " --background\n"
         "Icon=app.quimbral.Quimbral\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool XdgLoginAutostart::enabled() const {
  struct stat info{};
  return entry_ && ::lstat(entry_->c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> XdgLoginAutostart::set_enabled(bool on) {
  if (!entry_) return "neither XDG_CONFIG_HOME nor HOME names a folder for the autostart entry";
  if (!on) {
    if (::unlink(entry_->c_str()) != 0 && errno != ENOENT) {
      return "could not remove " + entry_->string() + ": " + std::strerror(errno);
    }
    return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::create_directories(entry_->parent_path(), ec);
  if (ec) return "could not make " + entry_->parent_path().string() + ": " + ec.message();
  // The entry runs at every login: in a folder another user owns or can write to, that user
  // could change what it runs.
  if (auto reason = qm::fs::unsafe_folder_reason(entry_->parent_path(), ::geteuid())) {
    return "will not write the autostart entry: the folder " + *reason;
  }
  auto written = qm::fs::write_file_atomically(*entry_, autostart_entry_text(executable_), {.mode = 0600});
  if (!written) return "could not write " + entry_->string() + ": " + written.error().system_text();
  return std::nullopt;
}

}  // namespace qm::platform
