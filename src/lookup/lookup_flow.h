#pragma once
// The lookup flow: a trigger is checked against the startup stage, captures and recognises the
// word under the pointer on the capture worker, opens the active run for it and looks the word up
// in the selected dictionaries. The run itself is plain state (lookup_state.h); the flow runs
// the effects, logs and notifies. Main thread only: every operation and every reply runs there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_store.h"
#include "core/observable.h"
#include "core/operation_ids.h"
#include "core/task.h"
#include "dictionary/dictionary_store.h"
#include "lookup/hotkey_binding.h"
#include "history/history_service.h"
#include "qm/dictionary_card.h"
#include "lookup/lookup_state.h"
#include "platform/lookup_services.h"
#include "server/server_store.h"
#include "settings/settings_store.h"
#include "startup/startup_store.h"

namespace qm::capture {
class ScreenCapture;
}

namespace qm::lookup {

struct LookupFlowEvent {};

class LookupFlow final : public core::Observable {
 public:
  LookupFlow(core::Executor& main, std::shared_ptr<settings::SettingsStore> settings,
             std::shared_ptr<dictionary::DictionaryStore> dictionary, std::shared_ptr<history::HistoryService> history,
             std::shared_ptr<account::AccountStore> account, std::shared_ptr<server::ServerStore> server,
             std::shared_ptr<startup::Startup> startup);

  // Where hotkey events come from and where the pointer is read; set before `activate`.
  // Without them the flow runs no hotkey listener (tests, tools).
  void set_hotkey_services(HotkeyServices services) { hotkey_services_ = std::move(services); }
  // Starts following the startup stage and the saved hotkey: the listener runs from the first
  // Ready on and is restarted when the hotkey changes. A second call does nothing.
  void activate();
  void trigger_hotkey_lookup(double x, double y);
  // The services and the worker that capture and recognise; without them a trigger only logs.
  void set_capture_services(std::shared_ptr<platform::LookupServices> services, core::Executor& capture_worker);
  // The run of the latest accepted snapshot, kept until the next one is accepted.
  [[nodiscard]] const std::optional<LookupRun>& active_run() const { return state_.active_run; }
  [[nodiscard]] core::EventEmitter<LookupFlowEvent>& events() { return events_; }
  [[nodiscard]] std::uint64_t overlay_openings() const { return overlay_openings_; }

 private:
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<dictionary::DictionaryStore> dictionary_;
  std::shared_ptr<history::HistoryService> history_;
  std::shared_ptr<account::AccountStore> account_;
  std::shared_ptr<server::ServerStore> server_;
  std::shared_ptr<startup::Startup> startup_;
  core::EventEmitter<LookupFlowEvent> events_;
  std::uint64_t overlay_openings_ = 0;
  core::Executor& main_;
  std::shared_ptr<platform::LookupServices> services_;
  std::shared_ptr<capture::ScreenCapture> capture_;
  core::Executor* capture_worker_ = nullptr;
  LookupState state_;
  // Task slots: replacing one drops the earlier reply, and destroying the flow drops them all.
  core::Task capture_task_;
  core::Task dictionary_task_;
  void open_snapshot(LookupCaptureOutcome outcome, std::optional<std::string> source);
  void start_dictionary_stage(std::uint64_t snapshot_id, const std::string& term);
  void apply_dictionary_cards(std::uint64_t snapshot_id, const std::string& term, std::vector<DictionaryCard> cards);
  bool activated_ = false;
  HotkeyServices hotkey_services_;
  std::unique_ptr<HotkeyBinding> hotkey_binding_;
};

}  // namespace qm::lookup
