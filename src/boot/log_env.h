#pragma once
// Where the logs go and which filter they use, read from the process environment. The logging
// library itself reads no environment: the boot passes these options to init_tracing.
#include <filesystem>
#include <optional>
#include <string>

#include "log/tracing.h"

namespace qm::boot {

// The log folder (see app_folders), from the environment read afresh.
[[nodiscard]] std::filesystem::path log_dir();

// Colour on the console only when standard output is a terminal and NO_COLOR is unset or empty
// (a value of any text, as no-color.org asks, turns colour off).
[[nodiscard]] bool console_colour(bool stdout_is_terminal, const std::optional<std::string>& no_color);

// The two filter variables, the log directory and NO_COLOR, read once, with the system clock.
[[nodiscard]] debug::TracingOptions tracing_options_from_env();

}  // namespace qm::boot
