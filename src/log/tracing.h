#pragma once
// The logging set-up: which filter, where lines go, and the events that report the set-up.
#include <filesystem>
#include <optional>
#include <string>

#include "log/event_feed.h"
#include "log/log_sinks.h"

namespace qm::debug {

inline constexpr const char* kFilterEnv = "QUIMBRAL_VEXA_LOG";
// The logging library's own, generic filter variable.
inline constexpr const char* kGenericFilterEnv = "SPDLOG_LEVEL";
// Our targets, then the UI framework's root target, its window-accessibility target and the
// accessibility layer.
inline constexpr const char* kDefaultFilter =
    "quimbral_desktop_vexa=debug,qt=warn,qt.qpa.window=error,qt.accessibility=warn";

enum class TracingFilterSource { QuimbralVexaLog = 0, SpdlogLevel = 1, Default = 2 };
[[nodiscard]] std::string_view debug_label(TracingFilterSource source);

struct InvalidTracingFilter {
  std::string value;
  std::string error;
  std::string env;
};

struct TracingFilterSelection {
  std::string filter_text;  // the filter to install
  TracingFilterSource source;
  std::optional<InvalidTracingFilter> invalid;
};

[[nodiscard]] TracingFilterSelection selected_tracing_filter_spec(const std::string& value, TracingFilterSource source);
// Picks between the two variables (values as read; absent when unset or not UTF-8).
[[nodiscard]] TracingFilterSelection select_tracing_filter(const std::optional<std::string>& quimbral_log,
                                                           const std::optional<std::string>& generic_log);

struct TracingOptions {
  std::optional<std::string> quimbral_log;
  std::optional<std::string> generic_log;
  std::filesystem::path log_dir;
  bool no_color = false;
  WallClock clock;
};

// Installs the pipeline (filter, console, daily file, feed) once per process, routes Qt's own
// messages into it, and writes the set-up events. Never stops the process. The options come from
// the boot environment (boot/log_env.h).
void init_tracing(const DebugEventFeed& feed, TracingOptions options);

// The log directory the installed pipeline was given (whether or not its file could be opened);
// empty before init_tracing.
[[nodiscard]] std::filesystem::path installed_log_dir();

// Hands every queued file line to the disk, waiting at most `limit` (Quit and SIGTERM/SIGINT).
void flush_logs(std::chrono::milliseconds limit);

}  // namespace qm::debug
