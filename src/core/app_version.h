#pragma once
// The application's version text, as the titlebar, the diagnostics and feedback give it.
#include <string_view>

namespace qm::core {

inline constexpr std::string_view kAppVersion = "0.12.1";

}  // namespace qm::core
