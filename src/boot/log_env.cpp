#include "boot/log_env.h"

#include <unistd.h>

#include "boot/app_paths.h"

namespace qm::boot {

std::filesystem::path log_dir() { return app_folders(folder_vars_from_process_env(), is_existing_directory).log_dir; }

bool console_colour(bool stdout_is_terminal, const std::optional<std::string>& no_color) {
  return stdout_is_terminal && (!no_color || no_color->empty());
}

debug::TracingOptions tracing_options_from_env() {
  debug::TracingOptions options;
  // Both are read before either is used.
  options.quimbral_log = env_text(debug::kFilterEnv);
  options.generic_log = env_text(debug::kGenericFilterEnv);
  options.log_dir = log_dir();
  // Escapes in a file or the journal are noise: the console sink writes to standard output.
  options.no_color = !console_colour(::isatty(STDOUT_FILENO) == 1, env_text("NO_COLOR"));
  options.clock = [] { return std::chrono::system_clock::now(); };
  return options;
}

}  // namespace qm::boot
