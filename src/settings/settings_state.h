#pragma once
// The settings as the running program holds them: one setter per kind of change, each deciding
// whether anything changed and asking the save worker to write the file. Main thread only; no
// I/O (a save is a channel send) and no logging: every outcome goes back to the store, which logs.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "settings/settings.h"

namespace qm::settings {

struct SettingsSaveRequest {
  AppSettings settings;
  std::uint64_t generation = 0;
};

struct SettingsSaveResult {
  std::uint64_t generation = 0;
  std::optional<std::string> error;  // nullopt: written
};

// What asking the worker for a save did.
struct SettingsSaveOutcome {
  enum class Kind {
    Enqueued,           // sent with `generation`; the settings are current
    Refused,            // saves are blocked; no generation was taken
    WorkerUnavailable,  // `generation` was taken but the worker is gone
  };
  Kind kind = Kind::Enqueued;
  std::uint64_t generation = 0;  // Enqueued, WorkerUnavailable
  std::string error;             // Refused, WorkerUnavailable

  [[nodiscard]] bool enqueued() const { return kind == Kind::Enqueued; }
  bool operator==(const SettingsSaveOutcome&) const = default;
};

// What a setter did.
struct SettingsCommandOutcome {
  enum class Kind { Saved, Recorded, Unchanged, Failed };
  Kind kind = Kind::Unchanged;
  std::string text;  // the user's sentence for Saved / Recorded, the failure text for Failed
  std::optional<SettingsSaveOutcome> save;  // set when the setter asked for a save

  static SettingsCommandOutcome saved(std::string message) { return {Kind::Saved, std::move(message), {}}; }
  static SettingsCommandOutcome recorded(std::string message) { return {Kind::Recorded, std::move(message), {}}; }
  static SettingsCommandOutcome unchanged() { return {Kind::Unchanged, {}, {}}; }
  static SettingsCommandOutcome failed(std::string error) { return {Kind::Failed, std::move(error), {}}; }
  bool operator==(const SettingsCommandOutcome&) const = default;
};

// What applying a worker result did.
struct SettingsSaveFinish {
  enum class Kind { Confirmed, Failed, Stale };
  Kind kind = Kind::Stale;
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> current_generation;  // Stale: the awaited generation, if any
  std::string error;                                // Failed
};

enum class LookupLanguageSide { Source, Target };
enum class ThemeMode { Light, Dark };

class SettingsState {
 public:
  SettingsState(AppSettings settings, core::Sender<SettingsSaveRequest> save_request_sender)
      : settings(std::move(settings)), save_request_sender_(std::move(save_request_sender)) {}

  [[nodiscard]] SettingsCommandOutcome set_hotkey(const LookupHotkey& hotkey);
  [[nodiscard]] SettingsCommandOutcome set_appearance(AppearancePreference appearance);
  [[nodiscard]] SettingsCommandOutcome set_ai_context_enabled(bool enabled);
  [[nodiscard]] SettingsCommandOutcome set_theme(ThemeMode mode, const std::string& name);
  [[nodiscard]] SettingsCommandOutcome set_lookup_language(LookupLanguageSide side, const std::string& code);
  // An order equal to the current one is Recorded with `message` and not saved.
  [[nodiscard]] SettingsCommandOutcome set_dictionary_card_order(std::vector<std::string> order,
                                                                 const std::string& message);

  // Takes a generation, sends a copy of `next` to the worker and, on success, makes it current.
  // Refused while saves are blocked (no generation taken); WorkerUnavailable when the worker is
  // gone. Either failure becomes `last_save_error` and leaves the settings as they were.
  [[nodiscard]] SettingsSaveOutcome save(const AppSettings& next);
  [[nodiscard]] SettingsSaveFinish finish_save(const SettingsSaveResult& result);

  // While set, every save is refused with this text and the file is left as it is. Used after a
  // failed load, so that a change made on top of the stand-in defaults cannot overwrite a file
  // the user may still repair.
  void block_saves(std::string reason) { save_block_ = std::move(reason); }
  [[nodiscard]] const std::optional<std::string>& save_block() const { return save_block_; }

  // Drops the request channel's sender; the worker then stops once it has drained the queue.
  void close_save_channel() { save_request_sender_ = core::Sender<SettingsSaveRequest>(nullptr); }

  AppSettings settings;
  std::optional<std::uint64_t> pending_save_generation;
  std::uint64_t next_save_generation = 1;
  std::optional<std::string> last_save_error;

 private:
  core::Sender<SettingsSaveRequest> save_request_sender_;
  std::optional<std::string> save_block_;
};

}  // namespace qm::settings
