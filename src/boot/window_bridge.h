#pragma once
// Connects the stores to the main window: the page actions call the stores, the window reads
// the stores' snapshots, and each store's notification asks the window for a refresh. Built
// after the stores and before the window; it must outlive the window. Main thread only.
#include <chrono>
#include <memory>
#include <string>

#include "boot/lookup_card_edits.h"
#include "boot/stores.h"
#include "debug/debug_state.h"
#include "debug/diagnostics.h"
#include "log/event_feed.h"
#include "platform/clipboard.h"
#include "ui/main_window/main_window.h"

namespace qm::boot {

// Every fact of the Debug page's diagnostics text, read from the stores at the moment of the copy.
[[nodiscard]] debug::ProductDiagnosticsInput product_diagnostics_input(const Stores& stores,
                                                                     const debug::RuntimeEvidence& evidence,
                                                                     std::string recent_event);

// The dictionary and account pages act on their stores directly; the bridge carries the verbs
// that need more than one area or the desktop: the startup gate's diagnostics, the card-order
// edits, the theme and hotkey choices, the feedback attachment, the history's save dialog and
// clipboard, and the Debug page's texts.
class WindowBridge final : public ui::StartupPageActions,
                           public ui::LookupPageActions,
                           public ui::SettingsPageActions,
                           public ui::FeedbackDialogActions,
                           public ui::HistoryPageActions,
                           public ui::DebugPageActions {
 public:
  WindowBridge(Stores stores, debug::DebugEventFeed feed, std::chrono::steady_clock::time_point start_instant);

  [[nodiscard]] ui::MainWindowSources sources() const;
  [[nodiscard]] ui::MainWindowActions actions() {
    return {.startup = *this,
            .lookup = *this,
            .dictionary = *stores_.dictionary,
            .settings = *this,
            .account = *stores_.account,
            .feedback = *this,
            .history = *this,
            .debug = *this};
  }
  [[nodiscard]] const debug::DebugEvidenceState& evidence_state() const { return evidence_state_; }
  // How many History page views the history source has computed (the rest came from its memo).
  [[nodiscard]] std::uint64_t history_views_computed() const { return history_memo_->computed; }

  // Where copies go: the system clipboard at start-up, a scripted one in tests.
  std::shared_ptr<platform::Clipboard> clipboard;

  void request_screen_recording() override;
  void request_accessibility() override;
  std::string copy_startup_diagnostics() override;
  bool set_lookup_language(settings::LookupLanguageSide side, const std::string& code) override;
  bool set_ai_context_enabled(bool enabled) override { return card_edits_.set_ai_context_enabled(enabled); }
  void reorder_dictionary_card(const std::string& dragged_id, const std::string& target_id) override {
    card_edits_.reorder(dragged_id, target_id);
  }
  void move_dictionary_card_by_offset(const std::string& id, std::int64_t offset) override {
    card_edits_.move_by_offset(id, offset);
  }
  void remove_dictionary_card(const std::string& id) override { card_edits_.remove(id); }
  void add_dictionary_card(const std::string& id) override { card_edits_.add(id); }
  std::vector<dictionary::DictionaryPickerOptionSnapshot> dictionary_picker_options() override {
    return card_edits_.picker_options();
  }
  void choose_theme(ui::ThemeMode mode, const std::string& name) override;
  void set_hotkey(const settings::LookupHotkey& hotkey) override;
  void set_appearance(settings::AppearancePreference appearance) override;
  void record_theme_error(const std::string& error) override;
  void start_feedback_check() override { stores_.feedback->start_availability_check(); }
  void submit_feedback(std::string message, bool include_details, bool include_last_lookup) override;
  void close_feedback() override { stores_.feedback->close(); }
  void sign_in_for_feedback() override { stores_.account->sign_in(); }
  void reload_history() override { stores_.history->reload(); }
  void delete_history_entry(std::uint64_t entry_id) override { stores_.history->delete_entry(entry_id); }
  void clear_history() override { stores_.history->clear(); }
  // The desktop's save dialog, modal over the active window.
  std::optional<std::filesystem::path> choose_export_destination(history::HistoryExportFormat format,
                                                                 const std::filesystem::path& proposed) override;
  void export_history(history::HistoryExportFormat format, const std::filesystem::path& destination,
                      std::function<void(const history::HistoryExportResult&)> finished) override {
    stores_.history->export_to(format, destination, std::move(finished));
  }
  platform::ClipboardCopyOutcome copy_text(const std::string& text) override;

  // The Debug page.
  void open_lookup_overlay() override;
  void copy_debug_diagnostics() override;
  void copy_readiness_summary() override;
  void open_project_link() override;
  void open_preview_window(ui::PreviewKind) override {}  // the window opens previews itself
  void set_server_endpoint(const server::ServerEndpoint& endpoint) override { stores_.server->set_endpoint(endpoint); }
  void record_accessibility_probe() override;
  // Where "Open project link" goes.
  std::shared_ptr<platform::UrlOpener> url_opener;
  // The "Start Quimbral at login" entry; null: no such row.
  std::shared_ptr<platform::LoginAutostart> login_autostart;
  platform::LoginAutostart* start_at_login() override { return login_autostart.get(); }

 private:
  // The History page's last view and what it was computed from.
  struct HistoryViewKey {
    std::uint64_t history_revision = 0;  // the history's delivered notifications
    history::HistoryFilter filter;
    std::optional<std::uint64_t> detail_id;
    std::int64_t clock_tick = 0;
    bool operator==(const HistoryViewKey&) const = default;
  };
  struct HistoryViewMemo {
    std::optional<HistoryViewKey> key;
    std::optional<ui::HistoryPageView> view;
    std::uint64_t computed = 0;
  };
  std::shared_ptr<HistoryViewMemo> history_memo_ = std::make_shared<HistoryViewMemo>();

  Stores stores_;
  debug::DebugEventFeed feed_;
  debug::RuntimeEvidence evidence_;
  LookupCardEdits card_edits_;
  debug::DebugEvidenceState evidence_state_;
};

}  // namespace qm::boot
