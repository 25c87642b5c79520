#pragma once
// The start-at-login setting in memory.
#include <optional>
#include <string>

#include "platform/login_autostart.h"

namespace qm::platform {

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
