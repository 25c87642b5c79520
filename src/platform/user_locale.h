#pragma once
// What the desktop reveals about the user's languages: the keyboard input sources and the
// preferred languages. Implementations block briefly; call them off the UI thread.
#include <string>
#include <vector>

namespace qm::platform {

class UserLocaleSource {
 public:
  virtual ~UserLocaleSource() = default;
  // Input-source ids in the user's order (on X11: the XKB layouts, "us", "ru", "de(nodeadkeys)").
  // Empty when the desktop cannot be asked.
  [[nodiscard]] virtual std::vector<std::string> keyboard_input_sources() = 0;
  // Locale texts in the user's order of preference ("pt_BR", "en_US.UTF-8"). Empty when none.
  [[nodiscard]] virtual std::vector<std::string> preferred_languages() = 0;
};

}  // namespace qm::platform
