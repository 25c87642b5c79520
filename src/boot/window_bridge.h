#pragma once
// Connects the stores to the main window: the window reads the stores' snapshots, each store's
// notification asks the window for a refresh, and the pages act on each area's commands, which
// the stores implement. The bridge holds the three actions that need more than one area: the
// card-order edits, the feedback submission with the last lookup, and the diagnostics copies.
// Built after the stores and before the window; it must outlive the window. Main thread only.
#include <chrono>
#include <memory>

#include "boot/diagnostics_copies.h"
#include "boot/feedback_last_lookup.h"
#include "boot/lookup_card_edits.h"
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

  [[nodiscard]] ui::MainWindowSources sources() const;
  [[nodiscard]] ui::MainWindowActions actions();
  [[nodiscard]] const DiagnosticsCopies& diagnostics() const { return diagnostics_; }
  // How many History page views the history source has computed (the rest came from its memo).
  [[nodiscard]] std::uint64_t history_views_computed() const { return history_memo_->computed; }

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
  WindowDesktop desktop_;
  LookupCardEdits card_edits_;
  FeedbackLastLookup feedback_submission_;
  DiagnosticsCopies diagnostics_;
};

}  // namespace qm::boot
