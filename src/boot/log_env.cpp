#include "boot/log_env.h"

#include "boot/app_paths.h"

namespace qm::boot {

std::filesystem::path log_dir() {
  return join(default_app_data_dir_from_env(env_path("QUIMBRAL_VEXA_SETTINGS_PATH"), env_path("HOME"),
                                            env_path("XDG_CONFIG_HOME")),
              "logs");
}

debug::TracingOptions tracing_options_from_env() {
  debug::TracingOptions options;
  // Both are read before either is used.
  options.quimbral_log = env_text(debug::kFilterEnv);
  options.generic_log = env_text(debug::kGenericFilterEnv);
  options.log_dir = log_dir();
  const auto no_color = env_text("NO_COLOR");
  options.no_color = no_color && !no_color->empty();
  options.clock = [] { return std::chrono::system_clock::now(); };
  return options;
}

}  // namespace qm::boot
