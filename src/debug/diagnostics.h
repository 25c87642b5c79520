#pragma once
// Plain-text reports for support and development (the copy with read-back that puts them on the
// clipboard is platform/clipboard.h). The texts are lines joined with "\n" and no trailing
// newline; a missing fact shows as its fallback text or its line is left out. Everything is pure
// except RuntimeEvidence::capture (file-system reads).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_version.h"
#include "settings/settings_snapshot.h"
#include "startup/startup_model.h"

namespace qm::debug {

inline constexpr std::string_view kAppVersion = core::kAppVersion;

// "{os}-{arch}" of this build, "linux-x86_64".
[[nodiscard]] std::string_view platform_name();

struct RuntimeEvidence {
  std::string startup_to_window;  // "{} ms"
  std::string executable_size;    // or "Executable size unavailable"
  std::string app_bundle_size;    // or "Not running from signed app bundle"
  std::string launch_context;     // "Signed .app bundle" or "Plain executable"

  // Measures from `start` to now and looks at the running executable. Walks the enclosing
  // bundle, if any, on the calling thread.
  [[nodiscard]] static RuntimeEvidence capture(std::chrono::steady_clock::time_point start);
  // The same for a given elapsed time and executable path (nullopt: the path is unknown).
  [[nodiscard]] static RuntimeEvidence capture_for(std::chrono::nanoseconds elapsed,
                                                   const std::optional<std::filesystem::path>& executable);
  bool operator==(const RuntimeEvidence&) const = default;
};

struct ReadinessRow {
  std::string_view capability;
  std::string_view implementation;
  std::string_view evidence;
};
[[nodiscard]] const std::vector<ReadinessRow>& readiness_checklist();
[[nodiscard]] std::string readiness_summary(const RuntimeEvidence& evidence);

// What the dictionary library reports for diagnostics.
struct DictionaryDiagnosticsSnapshot {
  std::size_t total = 0;
  std::size_t installed = 0;
  std::size_t downloadable = 0;
  std::size_t updates = 0;
  std::string packs_dir;
  std::optional<std::string> library_error;
};

// The latest lookup run, already turned into its diagnostic rows and summaries by the caller.
struct LatestLookupDiagnostics {
  std::vector<std::pair<std::string, std::string>> rows;  // label, value, in order
  std::string ai_request;                                // "none" when empty
  std::string timings;                                   // "none" when empty
};

struct ProductDiagnosticsInput {
  startup::StartupStage startup_stage;
  startup::PermissionStatus screen_recording = startup::PermissionStatus::NotGranted;
  startup::PermissionStatus accessibility = startup::PermissionStatus::NotGranted;
  std::filesystem::path settings_path;
  settings::SettingsDiagnosticsSnapshot settings;
  DictionaryDiagnosticsSnapshot dictionary;
  std::uint64_t overlay_opens = 0;
  bool debug_unlocked = false;
  std::string auth_state;
  std::string account_status;
  std::string account_detail;
  std::string server_endpoint_label;
  std::string auth_session;
  std::uint64_t history_entries = 0;
  std::optional<std::string> history_error;
  RuntimeEvidence runtime_evidence;
  std::string recent_event;  // the Debug page passes "No events yet." when there is none
  std::optional<LatestLookupDiagnostics> latest_lookup;
};

[[nodiscard]] std::string product_diagnostics(ProductDiagnosticsInput input);
[[nodiscard]] std::string startup_diagnostics(const startup::StartupStage& stage,
                                              startup::PermissionStatus screen_recording,
                                              startup::PermissionStatus accessibility,
                                              const std::filesystem::path& settings_path,
                                              const RuntimeEvidence& evidence, const std::string& recent_event);

}  // namespace qm::debug
