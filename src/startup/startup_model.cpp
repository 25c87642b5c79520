/*
 * Turns startup stages, steps and download progress into text, and decides which failed steps can
 * be retried. Each function works from its arguments alone and keeps no state between calls. The
 * enum switches have no default case, so a compiler can warn about an enumerator left out, and the
 * return after each switch covers values outside the enum.
 */
#include "startup/startup_model.h"

#include <fmt/format.h>

namespace qm::startup {

std::string_view stage_kind_name(StartupStageKind kind) {
  switch (kind) {
    case StartupStageKind::PermissionCheck: return "PermissionCheck";
    case StartupStageKind::PreparingAssets: return "PreparingAssets";
    case StartupStageKind::Initializing: return "Initializing";
    case StartupStageKind::InitFailed: return "InitFailed";
    case StartupStageKind::Ready: return "Ready";
  }
  return "InitFailed";
}

std::string_view startup_step_label(StartupStep step) {
  switch (step) {
    case StartupStep::LoadingSettings: return "Loading the settings";
    case StartupStep::ApplyingTheme: return "Applying the theme";
    case StartupStep::PreparingDictionaries: return "Preparing the dictionaries";
    case StartupStep::OrderingDictionaries: return "Setting up the dictionary order";
    case StartupStep::CheckingTextRecognition: return "Checking text recognition";
  }
  return "Starting";
}

// A retry runs the lifecycle again from the permission read, which neither loads settings nor
// applies the theme, so failures in those two steps would remain. An unlisted value also counts as
// not retryable.
bool startup_step_retryable(StartupStep step) {
  switch (step) {
    case StartupStep::LoadingSettings:
    case StartupStep::ApplyingTheme: return false;
    case StartupStep::PreparingDictionaries:
    case StartupStep::OrderingDictionaries:
    case StartupStep::CheckingTextRecognition: return true;
  }
  return false;
}

// The step is recovered from the opening words of the message, case included, so rewording the
// theme error changes the result. Other text, even empty, counts as LoadingSettings.
StartupStep startup_error_step(std::string_view error) {
  return error.starts_with("Theme could not be applied") ? StartupStep::ApplyingTheme : StartupStep::LoadingSettings;
}

std::string startup_stage_detail(const StartupStage& stage) {
  struct Visitor {
    std::string operator()(const PermissionCheckStage& s) const {
      std::string detail = fmt::format("screen_recording={}, accessibility={}", permission_status_label(s.screen_recording),
                                       permission_status_label(s.accessibility));
      // The hint and the outside-click note are added only when they apply, so a missing key means
      // there was nothing to report.
      if (!s.accessibility_hint.empty()) detail += fmt::format(", accessibility_hint={}", s.accessibility_hint);
      if (!s.outside_clicks) detail += ", outside_clicks=missing";
      return detail;
    }
    std::string operator()(const PreparingAssetsStage& s) const {
      const char* ready = s.progress.dictionaries_ready ? "Ready" : "Checking";
      // Pack progress takes precedence: when it is set, a detail text present at the same time is
      // left out.
      if (const auto& p = s.progress.dictionary_progress) {
        return fmt::format("dictionaries={}, pack={}/{}, title={}, phase={}, percent={}", ready, p->pack_index,
                           p->pack_count, p->title, p->phase, p->percent);
      }
      if (const auto& detail = s.progress.detail) return fmt::format("dictionaries={}, detail={}", ready, *detail);
      return fmt::format("dictionaries={}", ready);
    }
    std::string operator()(const InitializingStage&) const { return "services=initializing"; }
    std::string operator()(const InitFailedStage& s) const { return "error=" + s.error; }
    std::string operator()(const ReadyStage&) const { return "ready=true"; }
  };
  return std::visit(Visitor{}, stage.value());
}

std::string dictionary_progress_text(std::string_view phase, std::string_view title, std::uint8_t percent,
                                     std::uint32_t pack_index, std::uint32_t pack_count, std::uint64_t bytes_done,
                                     std::uint64_t bytes_total) {
  // A zero total leaves out the percentage and sizes: pack 1 of 3 titled "A" in phase "Verifying
  // pack" gives "Pack 1/3: A · Verifying pack".
  if (bytes_total == 0) return fmt::format("Pack {}/{}: {} \u00b7 {}", pack_index, pack_count, title, phase);
  return fmt::format("Pack {}/{}: {} \u00b7 {} \u00b7 {} \u00b7 {} / {}", pack_index, pack_count, title, phase,
                     download_percent_label(percent, bytes_done, bytes_total), byte_size_text(bytes_done),
                     byte_size_text(bytes_total));
}

std::string install_phase_label(std::uint8_t phase) {
  static constexpr const char* kLabels[] = {"Downloading", "Verifying download", "Preparing pack", "Verifying pack",
                                            "Installing"};
  // The phase number is the index into the table, so the order of the labels matters: 0 gives
  // "Downloading", 4 gives "Installing", and 5 is past the end and gives "Phase 5".
  if (phase < std::size(kLabels)) return kLabels[phase];
  return fmt::format("Phase {}", phase);
}

}  // namespace qm::startup
