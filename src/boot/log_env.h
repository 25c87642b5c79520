#pragma once
// Where the logs go and which filter they use, read from the process environment. The logging
// library itself reads no environment: the boot passes these options to init_tracing.
#include <filesystem>

#include "log/tracing.h"

namespace qm::boot {

// The app data directory's "logs", from the environment read afresh.
[[nodiscard]] std::filesystem::path log_dir();

// The two filter variables, the log directory and NO_COLOR, read once, with the system clock.
[[nodiscard]] debug::TracingOptions tracing_options_from_env();

}  // namespace qm::boot
