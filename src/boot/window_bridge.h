#pragma once
// Connects the stores to the main window: the shell and each page follow their own source here
// (page_sources.h), each over the stores it draws from, and the pages act on each area's
// commands, which the stores implement. The bridge holds the three actions that need more than
// one area: the card-order edits, the feedback submission with the last lookup, and the
// diagnostics copies. Built after the stores and before the window; it must outlive the window.
// Main thread only (the Qt GUI thread).
#include <chrono>
#include <memory>

#include "boot/diagnostics_copies.h"
#include "boot/feedback_last_lookup.h"
#include "boot/lookup_card_edits.h"
#include "boot/page_sources.h"
#include "boot/stores.h"
#include "log/event_feed.h"
#include "platform/clipboard.h"
#include "platform/login_autostart.h"
#include "platform/save_dialog.h"
#include "platform/url_opener.h"
#include "ui/main_window/main_window.h"

namespace qm::boot {

// The desktop services the pages use themselves; each outlives the bridge. Built with designated
// initializers; none may be left out.
struct WindowDesktop {
  platform::Clipboard& clipboard;
  platform::SaveDialog& save_dialog;
  platform::UrlOpener& url_opener;
  // The "Start Quimbral at login" entry; null: no such row.
  ui::Required<platform::LoginAutostart*> start_at_login;
};

class WindowBridge final {
 public:
  WindowBridge(Stores stores, WindowDesktop desktop, debug::DebugEventFeed feed,
               std::chrono::steady_clock::time_point start_instant);
  WindowBridge(const WindowBridge&) = delete;
  WindowBridge& operator=(const WindowBridge&) = delete;

  // What the shell and the pages follow; each refers to a source the bridge holds.
  [[nodiscard]] ui::PageSources sources();
  [[nodiscard]] ui::MainWindowActions actions();
  [[nodiscard]] const DiagnosticsCopies& diagnostics() const { return diagnostics_; }
  // What the History page draws, from the history.
  [[nodiscard]] HistoryViewSource& history_view() { return history_view_; }

 private:
  Stores stores_;
  WindowDesktop desktop_;
  LookupCardEdits card_edits_;
  FeedbackLastLookup feedback_submission_;
  DiagnosticsCopies diagnostics_;
  DictionarySnapshotMemo dictionaries_;
  ShellViewSource shell_view_;
  StartupViewSource startup_view_;
  HomeViewSource home_view_;
  LookupViewSource lookup_view_;
  HistoryViewSource history_view_;
  DictionaryViewSource dictionary_view_;
  SettingsViewSource settings_view_;
  DebugViewSource debug_view_;
  FeedbackViewSource feedback_view_;
};

}  // namespace qm::boot
