#pragma once
// The settings file's text. The writer produces the fixed layout (eight keys in declaration
// order, two-space indent, no final line feed: the file writer adds it). The reader accepts any
// valid JSON with the same content in any key order and white space, and reports the first
// problem with the place where reading stopped, as "… at line L column C".
#include <string>
#include <string_view>

#include "qm/result.h"
#include "settings/settings.h"

namespace qm::settings {

struct SettingsJsonError {
  std::string message;  // includes " at line L column C"
};

[[nodiscard]] std::string write_settings_json(const AppSettings& settings);
[[nodiscard]] Result<AppSettings, SettingsJsonError> read_settings_json(std::string_view bytes);

// A JSON string literal with the escapes of the settings file: \" \\ \b \f \n \r \t, other
// control characters as \u00xx (lower-case hex), everything else as UTF-8.
[[nodiscard]] std::string json_string_literal(std::string_view text);

}  // namespace qm::settings
