#pragma once
// The session bus's address when the environment names none. libdbus then connects to the user
// bus ($XDG_RUNTIME_DIR/bus) when that socket is there, and otherwise "autolaunches": it forks the
// program to run dbus-launch, which finds or starts a bus for the X display. Where dbus-launch is
// not installed, that fork can only fail, and it is not cheap: it copies the page tables of a
// program this size and holds the allocator's and the dynamic loader's locks meanwhile, so every
// other thread stalls; the accessibility bridge and the keyring check each connect on the way to
// the first frame. Naming the user bus's socket instead gives the same outcome without the fork,
// and programs started from here (a browser for sign-in) look where libdbus would have looked
// first. Main thread, before any other thread exists (it sets the environment).
#include <optional>
#include <string>

namespace qm::boot {

struct SessionBusEnvironment {
  std::optional<std::string> address;      // DBUS_SESSION_BUS_ADDRESS
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR
  bool launcher_found = false;             // dbus-launch is on PATH, so autolaunch can work
};

// The address to put in DBUS_SESSION_BUS_ADDRESS, or nothing to leave the environment as it is:
// with an address already named, with a launcher that can autolaunch, or without a runtime folder
// to name the user bus in.
[[nodiscard]] std::optional<std::string> session_bus_address_to_name(const SessionBusEnvironment& environment);

// Reads the process's environment and PATH, and sets DBUS_SESSION_BUS_ADDRESS when
// `session_bus_address_to_name` gives one.
void name_session_bus_when_none_can_be_launched();

}  // namespace qm::boot
