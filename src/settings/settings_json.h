#pragma once
// The settings file's text. The writer produces the fixed layout (eight keys in declaration
// order, two-space indent, no final line feed: the file writer adds it). The reader accepts any
// valid JSON with the same content in any key order and white space, and reports the first
// problem with the place where reading stopped, as "… at line L column C". A UTF-8 byte order
// mark in front is read past (the places count from after it); the writer writes none.
#include <string>
#include <string_view>

#include "qm/result.h"
#include "settings/settings.h"

namespace qm::settings {

struct SettingsJsonError {
  std::string message;  // includes " at line L column C"
};

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

[[nodiscard]] std::string write_settings_json(const AppSettings& settings);
[[nodiscard]] Result<AppSettings, SettingsJsonError> read_settings_json(std::string_view bytes);

}  // namespace qm::settings
