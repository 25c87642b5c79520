#pragma once
// The startup readiness model: permission statuses, the stages with their payloads, the worker
// channel's messages and the pure texts that turn stages and download progress into lines.
// Plain values, no I/O.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/permission_status.h"
#include "qm/result.h"
#include "dictionary/catalog.h"
#include "dictionary/runtime.h"
#include "dictionary/starter.h"
#include "qm/text.h"

namespace qm::startup {

using core::PermissionStatus;
using core::permission_status_label;

struct PermissionStatuses {
  PermissionStatus screen_recording = PermissionStatus::NotGranted;
  PermissionStatus accessibility = PermissionStatus::NotGranted;
  // Why accessibility is not granted, for the user; empty when granted or unknown.
  std::string accessibility_hint;
  // Whether the overlay can see clicks outside it (the X server offers RECORD). Not a
  // permission: start-up waits for the user to go on without it (Startup::lets_start).
  bool outside_clicks = true;
  [[nodiscard]] bool all_granted() const {
    return screen_recording == PermissionStatus::Granted && accessibility == PermissionStatus::Granted;
  }
  bool operator==(const PermissionStatuses&) const = default;
};

// One starter-pack install step as the stage keeps it.
struct StartupDictionaryProgress {
  std::string phase;  // the phase label, "Downloading"
  std::string title;
  std::uint32_t pack_index = 0;  // 1-based
  std::uint32_t pack_count = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;  // 0 while the size is not known yet
  std::uint8_t percent = 0;
  bool operator==(const StartupDictionaryProgress&) const = default;
};

struct StartupAssetsProgress {
  std::optional<StartupDictionaryProgress> dictionary_progress;
  std::optional<std::string> detail;  // the worker's latest status line
  bool dictionaries_ready = false;
  bool operator==(const StartupAssetsProgress&) const = default;
};

enum class StartupStageKind { PermissionCheck, PreparingAssets, Initializing, InitFailed, Ready };
[[nodiscard]] std::string_view stage_kind_name(StartupStageKind kind);  // "PreparingAssets"

// The step of start-up that failed. The failure page names it, and offers to try again where
// the cause can be mended while the program runs.
enum class StartupStep : std::uint8_t {
  LoadingSettings,          // the settings file could not be read (given at creation)
  ApplyingTheme,            // the saved theme could not be applied (given at creation)
  PreparingDictionaries,    // opening or installing the starter packs, their worker
  OrderingDictionaries,     // seeding and saving the dictionary card order
  CheckingTextRecognition,  // the recognizer's model does not load
};
// For the user: "Preparing the dictionaries".
[[nodiscard]] std::string_view startup_step_label(StartupStep step);
// True where the cause can be mended without a restart: a model installed, a folder freed, the
// network back. The settings and the theme are read once, at start: those need a restart.
[[nodiscard]] bool startup_step_retryable(StartupStep step);
// The step of a start-up error composed while the stores were built: the theme's, or else the
// settings'.
[[nodiscard]] StartupStep startup_error_step(std::string_view error);

struct PermissionCheckStage {
  PermissionStatus screen_recording = PermissionStatus::NotGranted;
  PermissionStatus accessibility = PermissionStatus::NotGranted;
  std::string accessibility_hint;
  bool outside_clicks = true;
  bool operator==(const PermissionCheckStage&) const = default;
};
struct PreparingAssetsStage {
  StartupAssetsProgress progress;
  bool operator==(const PreparingAssetsStage&) const = default;
};
struct InitializingStage {
  bool operator==(const InitializingStage&) const = default;
};
struct InitFailedStage {
  std::string error;
  StartupStep step = StartupStep::LoadingSettings;
  bool operator==(const InitFailedStage&) const = default;
};
struct ReadyStage {
  bool operator==(const ReadyStage&) const = default;
};

// Compared by value: same variant and equal payloads.
class StartupStage {
 public:
  // The alternatives are in StartupStageKind order.
  using Value = std::variant<PermissionCheckStage, PreparingAssetsStage, InitializingStage, InitFailedStage, ReadyStage>;

  StartupStage() = default;
  StartupStage(Value value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose

  static StartupStage permission_check(PermissionStatuses statuses) {
    return StartupStage(Value(PermissionCheckStage{statuses.screen_recording, statuses.accessibility,
                                                   std::move(statuses.accessibility_hint), statuses.outside_clicks}));
  }
  static StartupStage preparing_assets(StartupAssetsProgress progress = {}) {
    return StartupStage(Value(PreparingAssetsStage{std::move(progress)}));
  }
  static StartupStage initializing() { return StartupStage(Value(InitializingStage{})); }
  static StartupStage init_failed(std::string error, StartupStep step = StartupStep::LoadingSettings) {
    return StartupStage(Value(InitFailedStage{std::move(error), step}));
  }
  static StartupStage ready() { return StartupStage(Value(ReadyStage{})); }

  [[nodiscard]] StartupStageKind kind() const { return static_cast<StartupStageKind>(value_.index()); }
  [[nodiscard]] std::string_view name() const { return stage_kind_name(kind()); }
  [[nodiscard]] const Value& value() const { return value_; }
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  bool operator==(const StartupStage&) const = default;

 private:
  Value value_;
};

// The detail line of logs and diagnostics: "screen_recording=Granted, accessibility=Not granted"
// (", outside_clicks=missing" added when the server lacks RECORD).
[[nodiscard]] std::string startup_stage_detail(const StartupStage& stage);

using qm::text::byte_size_text;
using qm::text::download_percent_label;

// "Pack 1/3: English · Downloading · 42% · 1.5 MiB / 3.0 MiB"; without a size only the pack
// numbers, the title and the phase.
[[nodiscard]] std::string dictionary_progress_text(std::string_view phase, std::string_view title,
                                                   std::uint8_t percent, std::uint32_t pack_index,
                                                   std::uint32_t pack_count, std::uint64_t bytes_done,
                                                   std::uint64_t bytes_total);
// The install phase's label by the number the dictionary runtime reports; "Installing" for 4.
// A number outside the table gives "Phase {n}" rather than a wrong label.
[[nodiscard]] std::string install_phase_label(std::uint8_t phase);

// ---- What the starter-dictionary preparation exchanges with start-up ----------------------

struct ExistingPacksOpened {
  std::size_t pack_count = 0;
  bool operator==(const ExistingPacksOpened&) const = default;
};
struct InstalledStarterPacks {
  std::vector<std::string> pack_ids;  // in install order
  bool operator==(const InstalledStarterPacks&) const = default;
};
using DictionaryPreparationOutcome = std::variant<ExistingPacksOpened, InstalledStarterPacks>;

// A successful preparation: the outcome, the opened runtime and how many packs it holds installed.
struct PreparedDictionaries {
  DictionaryPreparationOutcome outcome;
  std::shared_ptr<dictionary::DictionaryRuntime> runtime;
  std::size_t installed_count = 0;
};
// Why the dictionaries could not be prepared. The text is the runtime error's message, or a
// sentence of the start-up's own; start-up ends in InitFailed with it.
struct DictionaryPreparationError {
  enum class Kind : std::uint8_t {
    Runtime,      // the dictionary runtime's error
    Unavailable,  // no runtime to prepare with (none given, or not part of this build)
    Threw,        // the preparation threw
  };
  Kind kind = Kind::Runtime;
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }

  [[nodiscard]] static DictionaryPreparationError runtime(std::string message) {
    return {Kind::Runtime, std::move(message)};
  }
};
using DictionaryPreparationResult = Result<PreparedDictionaries, DictionaryPreparationError>;

struct StartupDictionaryWorkerEvent {
  struct Status {
    std::string line;
  };
  struct Progress {
    dictionary::DictionaryStartupProgress progress;  // as the runtime reported it; the stage drops pack_id
  };
  struct Finished {
    DictionaryPreparationResult result;
  };
  std::variant<Status, Progress, Finished> value;
};
using StartupWorkerSender = core::Sender<StartupDictionaryWorkerEvent>;

// DictionaryRuntime::prepare_runtime_with_starter_dictionaries: opens the packs directory, or
// installs the starter packs for the languages when it holds none, sending one Progress event
// per install step on `sender` from the installing thread itself (a failed send is ignored).
// Blocks the calling worker thread for the whole download and installation.
using PrepareStarterDictionaries = std::function<DictionaryPreparationResult(
    const std::filesystem::path& packs_dir, const dictionary::DictionaryCatalogSource& catalog_source,
    const std::vector<std::string>& starter_languages, StartupWorkerSender sender)>;

}  // namespace qm::startup
