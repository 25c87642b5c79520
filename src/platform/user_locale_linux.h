#pragma once
// The desktop's language hints on Linux: the X server's keyboard layouts and the locale variables.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_locale.h"

namespace qm::platform {

// The layout ids of an _XKB_RULES_NAMES property value: five NUL-terminated texts (rules,
// model, layouts, variants, options); the layouts and variants are comma lists that pair up.
// "evdev\0pc105\0us,ru\0,\0\0" gives {"us", "ru"}; a variant gives "de(nodeadkeys)".
[[nodiscard]] std::vector<std::string> parse_xkb_rules_names(std::string_view property);

// The preferred languages of the environment, in gettext's order: the entries of LANGUAGE
// (a colon list), then LC_ALL, then LC_MESSAGES; empty values are skipped. `getenv` is
// injected so that tests need not touch the process environment.
[[nodiscard]] std::vector<std::string> preferred_languages_from_environment(
    const std::function<std::optional<std::string>(const char*)>& getenv);

// X11: the layouts of the X server's keyboard (the root window's _XKB_RULES_NAMES property)
// and the locale variables of the process environment. Connects to the display given, or to
// $DISPLAY when empty; with no display it reports no input sources.
class LinuxUserLocaleSource final : public UserLocaleSource {
 public:
  explicit LinuxUserLocaleSource(std::string display = {}) : display_(std::move(display)) {}
  std::vector<std::string> keyboard_input_sources() override;
  std::vector<std::string> preferred_languages() override;

 private:
  std::string display_;
};

}  // namespace qm::platform
