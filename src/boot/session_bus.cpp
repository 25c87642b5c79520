/*
 * Works out a session bus address from the runtime folder and puts it in the process environment
 * when no address is set and no `dbus-launch` is found. The decision is a function of the values
 * passed to it; reading and changing the environment stay in the last function.
 */
#include "boot/session_bus.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "boot/app_paths.h"

namespace qm::boot {
namespace {

// A D-Bus address value: bytes outside [-0-9A-Za-z_/.\*] are written as %XX.
std::string escaped_address_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    // Unsigned, so a byte above 0x7F prints as two digits: "é" in UTF-8 becomes %C3%A9, not a
    // sign-extended int.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      out += c;
    } else {
      // Room for exactly '%', two digits and the terminating null.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

bool launcher_on_path() {
  const std::optional<std::string> path = env_text("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry is the working folder, as execvp reads it.
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/dbus-launch";
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

// A non-empty address wins, then a launcher. The socket's existence is not checked;
// "/run/user/1000/" gives "unix:path=/run/user/1000/bus".
std::optional<std::string> session_bus_address_to_name(const SessionBusEnvironment& environment) {
  if (environment.address && !environment.address->empty()) return std::nullopt;
  if (environment.launcher_found) return std::nullopt;
  if (!environment.runtime_dir || environment.runtime_dir->empty()) return std::nullopt;
  std::string folder = *environment.runtime_dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return "unix:path=" + escaped_address_value(folder + "/bus");
}

void name_session_bus_when_none_can_be_launched() {
  const SessionBusEnvironment environment{env_text("DBUS_SESSION_BUS_ADDRESS"), env_text("XDG_RUNTIME_DIR"),
                                          launcher_on_path()};
  // Overwriting is needed because a variable that is set but empty counts as no address.
  if (const std::optional<std::string> address = session_bus_address_to_name(environment)) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  }
}

}  // namespace qm::boot
