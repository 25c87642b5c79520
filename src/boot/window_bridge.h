#pragma once
// Connects the stores to the main window: the window reads the stores' snapshots, each store's
// notification asks the window for a refresh, the History page follows its view source here,
// and the pages act on each area's commands, which
// the stores implement. The bridge holds the three actions that need more than one area: the
// card-order edits, the feedback submission with the last lookup, and the diagnostics copies.
// Built after the stores and before the window; it must outlive the window. Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "boot/diagnostics_copies.h"
#include "boot/feedback_last_lookup.h"
#include "boot/lookup_card_edits.h"
#include "boot/stores.h"
#include "log/event_feed.h"
#include "platform/clipboard.h"
#include "platform/login_autostart.h"
#include "platform/save_dialog.h"
#include "platform/url_opener.h"
#include "ui/history_page/history_page.h"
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

// The History page's view over the history store. It keeps the view last computed with what it
// was computed from, and computes it again only when the history has notified since, the filter
// or the open entry changed, or the clock moved on to its next tick: a page that asks again
// without a change (a refresh that finds nothing new) costs a comparison. Main thread only.
class HistoryViewSource final : public ui::HistoryPageSource {
 public:
  explicit HistoryViewSource(std::shared_ptr<history::HistoryService> history) : history_(std::move(history)) {}
  [[nodiscard]] ui::HistoryPageView view(const history::HistoryFilter& filter,
                                         std::optional<std::uint64_t> detail_id) override;
  // The history's notifications and the clock's ticks, as long as `context` lives.
  void subscribe(QObject& context, std::function<void()> changed) override;
  // How many views were computed (the rest came from the last one).
  [[nodiscard]] std::uint64_t computed() const { return computed_; }

 private:
  struct Key {
    std::uint64_t history_revision = 0;  // the history's delivered notifications
    history::HistoryFilter filter;
    std::optional<std::uint64_t> detail_id;
    std::int64_t clock_tick = 0;
    bool operator==(const Key&) const = default;
  };
  std::shared_ptr<history::HistoryService> history_;
  std::optional<Key> key_;
  std::optional<ui::HistoryPageView> view_;
  std::uint64_t computed_ = 0;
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
  // What the History page draws, from the history.
  [[nodiscard]] HistoryViewSource& history_view() { return history_view_; }

 private:
  Stores stores_;
  WindowDesktop desktop_;
  LookupCardEdits card_edits_;
  FeedbackLastLookup feedback_submission_;
  DiagnosticsCopies diagnostics_;
  HistoryViewSource history_view_;
};

}  // namespace qm::boot
