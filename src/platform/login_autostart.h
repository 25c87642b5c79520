#pragma once
// Starting the program when the user logs in: on Linux, a desktop entry in the XDG autostart
// folder ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart). The entry itself is the
// setting: it is there or not, so no settings file holds a copy that could disagree with it.
// Main thread only.
#include <optional>
#include <string>

namespace qm::platform {

class LoginAutostart {
 public:
  virtual ~LoginAutostart() = default;
  [[nodiscard]] virtual bool enabled() const = 0;
  // Writes or removes the entry. Nothing on success, else the reason.
  [[nodiscard]] virtual std::optional<std::string> set_enabled(bool on) = 0;
};

}  // namespace qm::platform
