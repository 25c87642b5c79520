#pragma once
// Starting at login through the XDG autostart folder.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/login_autostart.h"

namespace qm::platform {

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

}  // namespace qm::platform
