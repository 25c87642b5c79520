#pragma once
// Starting the program when the user logs in: on Linux, a desktop entry in the XDG autostart
// folder ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart). The entry itself is the
// setting: it is there or not, so no settings file holds a copy that could disagree with it.
// Main thread only.
#include <filesystem>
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

// "$XDG_CONFIG_HOME/autostart/{desktop_id}.desktop" (an absolute XDG_CONFIG_HOME only), else
// "$HOME/.config/autostart/…"; nothing without either.
[[nodiscard]] std::optional<std::filesystem::path> autostart_entry_path(const std::optional<std::string>& xdg_config_home,
                                                                       const std::optional<std::string>& home,
                                                                       const std::string& desktop_id);

// The entry's text: the program at `executable`, started at login with --background. An entry an
// earlier version wrote, without the option, still starts the program (with its window); the
// option is written the next time the setting is turned on.
[[nodiscard]] std::string autostart_entry_text(const std::filesystem::path& executable);

class XdgLoginAutostart final : public LoginAutostart {
 public:
  // `entry`: where the entry goes (nothing: the setting cannot be kept); `executable`: what it runs.
  XdgLoginAutostart(std::optional<std::filesystem::path> entry, std::filesystem::path executable)
      : entry_(std::move(entry)), executable_(std::move(executable)) {}
  [[nodiscard]] bool enabled() const override;
  [[nodiscard]] std::optional<std::string> set_enabled(bool on) override;

 private:
  std::optional<std::filesystem::path> entry_;
  std::filesystem::path executable_;
};

// For tests: the setting in memory, with an error to answer when set.
class ScriptedLoginAutostart final : public LoginAutostart {
 public:
  bool on = false;
  std::optional<std::string> error;
  [[nodiscard]] bool enabled() const override { return on; }
  [[nodiscard]] std::optional<std::string> set_enabled(bool value) override {
    if (error) return error;
    on = value;
    return std::nullopt;
  }
};

}  // namespace qm::platform
