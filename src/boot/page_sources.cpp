/*
 * Turns the stores' state into the values the window and its pages show, and tells them when to
 * read again. Each source has two halves: subscribe hooks a bare `changed` callback to the stores,
 * and snapshot or view reads the state when asked, so the signal carries no data. The stores that
 * a subscribe names must cover those its snapshot reads, or a page would go on showing old values.
 * Where a result is kept, a store's count of delivered notifications is part of the key that tells
 * whether it still holds.
 */
#include "boot/page_sources.h"

#include <QtCore/QTimer>

#include "history/history_snapshot.h"
#include "ui/page_source.h"

namespace qm::boot {
namespace {

using SystemNow = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

SystemNow system_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Calls `changed` after each notification of each store given (a store not made is skipped), for
// as long as `context` lives.
template <class... Store>
void follow_stores(QObject& context, const std::function<void()>& changed, const std::shared_ptr<Store>&... stores) {
  const auto follow = [&](const auto& store) {
    if (store) ui::keep_while_alive(context, store->observe(changed));
  };
  (follow(stores), ...);
}

// Calls `changed` at each tick of the clock of the rows' relative times, for as long as `context`
// lives.
void follow_clock(QObject& context, std::function<void()> changed) {
  // A child of `context`, so Qt deletes it with it; `context` is also the receiver, so no tick
  // reaches `changed` afterwards.
  auto* clock = new QTimer(&context);
  clock->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(ui::HistoryPageSource::kClockInterval));
  QObject::connect(clock, &QTimer::timeout, &context, std::move(changed));
  clock->start();
}

}  // namespace

ui::ShellSnapshot ShellViewSource::snapshot() {
  // The hotkey store may be absent, which gives no notice; the other three must exist.
  return {.ready = stores_.startup->snapshot().stage == startup::StartupStageKind::Ready,
          .titlebar_action = stores_.account->snapshot().titlebar_action,
          .hotkey_notice = stores_.hotkey ? stores_.hotkey->failure_notice() : std::nullopt,
          .theme = ui::theme_settings_of(stores_.settings->snapshot().settings)};
}

void ShellViewSource::subscribe(QObject& context, std::function<void()> changed) {
  follow_stores(context, changed, stores_.startup, stores_.account, stores_.hotkey, stores_.settings);
}

startup::StartupSnapshot StartupViewSource::snapshot() { return stores_.startup->snapshot(); }

void StartupViewSource::subscribe(QObject& context, std::function<void()> changed) {
  follow_stores(context, changed, stores_.startup);
}

ui::HomePanelSnapshot HomeViewSource::snapshot() {
  ui::HomePanelSnapshot home;
  home.account_card = stores_.account->snapshot().card;
  home.hotkey = stores_.settings->snapshot().presentation().hotkey;
  // Where start-up could read the screen of a Wayland session, what it reads is XWayland's.
  if (const startup::StartupSnapshot readiness = stores_.startup->snapshot();
      readiness.session == platform::DisplaySession::Wayland &&
      readiness.screen_recording == startup::PermissionStatus::Granted) {
    home.session_notice = ui::home_wayland_notice();
  }
  for (const auto& row : history::home_snapshot(stores_.history->state(), system_now()).rows) {
    home.recent_words.push_back({row.id, row.word, row.text, row.language_pair, row.time_label});
  }
  return home;
}

void HomeViewSource::subscribe(QObject& context, std::function<void()> changed) {
  // Comes first, as the call after it moves `changed` away.
  follow_stores(context, changed, stores_.account, stores_.history, stores_.settings, stores_.startup);
  follow_clock(context, std::move(changed));
}

const dictionary::DictionarySnapshot& DictionarySnapshotMemo::snapshot() {
  const std::pair key{stores_.dictionary->notifications_delivered(), stores_.settings->notifications_delivered()};
  // An empty key_ equals no pair, so the first read computes. From {4, 7}, a settings notification
  // gives {4, 8} and one new snapshot, which both pages then share.
  if (key_ != key) {
    snapshot_ = stores_.dictionary->snapshot();
    key_ = key;
    ++computed_;
  }
  // A reference into the memo, which a later call may overwrite: a caller that keeps the snapshot
  // needs a copy.
  return snapshot_;
}

ui::LookupPageView LookupViewSource::snapshot() {
  if (const std::uint64_t key = stores_.settings->notifications_delivered(); preferences_key_ != key) {
    preferences_ = stores_.settings->snapshot().lookup();
    preferences_key_ = key;
  }
  return {.preferences = preferences_, .dictionaries = dictionaries_.snapshot()};
}

void LookupViewSource::subscribe(QObject& context, std::function<void()> changed) {
  follow_stores(context, changed, stores_.settings, stores_.dictionary);
}

dictionary::DictionarySnapshot DictionaryViewSource::snapshot() { return dictionaries_.snapshot(); }

void DictionaryViewSource::subscribe(QObject& context, std::function<void()> changed) {
  follow_stores(context, changed, stores_.dictionary, stores_.settings);
}

ui::SettingsPanelSnapshot SettingsViewSource::snapshot() {
  const startup::StartupSnapshot startup = stores_.startup->snapshot();
  // The casts go by number, so both PermissionStatus enums must give each state the same value, or
  // the page would show the wrong one.
  return {.settings = stores_.settings->snapshot(),
          .account_rows = stores_.account->snapshot().settings.rows,
          .screen_recording = static_cast<ui::design::PermissionStatus>(startup.screen_recording),
          .accessibility = static_cast<ui::design::PermissionStatus>(startup.accessibility)};
}

void SettingsViewSource::subscribe(QObject& context, std::function<void()> changed) {
  follow_stores(context, changed, stores_.settings, stores_.account, stores_.startup);
}

ui::FeedbackDialogSnapshot FeedbackViewSource::snapshot() {
  return {.signed_in = stores_.account->session_token().has_value(),
          .phase = stores_.feedback->phase(),
          .history_has_entries = !stores_.history->state().entries.empty()};
}

void FeedbackViewSource::subscribe(QObject& context, std::function<void()> changed) {
  follow_stores(context, changed, stores_.feedback, stores_.account, stores_.history);
}

ui::DebugPanelModel DebugViewSource::snapshot() {
  ui::DebugPanelModel model;
  // With no lookup flow or no active run, latest_run keeps its default.
  if (const auto& run = stores_.lookup_flow ? stores_.lookup_flow->active_run() : nullptr) {
    model.latest_run = run->run();
  }
  model.overlay_open_count = stores_.lookup_flow ? stores_.lookup_flow->overlay_open_count() : 0;
  model.diagnostics_copy_status = diagnostics_.copy_status();
  model.last_event = diagnostics_.last_event();
  model.server = stores_.server->state().snapshot();
  const debug::RuntimeEvidence& evidence = diagnostics_.evidence();
  model.readiness = {evidence.startup_to_window, evidence.executable_size, evidence.app_bundle_size,
                     evidence.launch_context, model.last_event};
  return model;
}

void DebugViewSource::subscribe(QObject& context, std::function<void()> changed) {
  follow_stores(context, changed, stores_.lookup_flow, stores_.hotkey, stores_.server, stores_.settings,
                stores_.dictionary, stores_.startup, stores_.account, stores_.history, stores_.feedback);
  follow_clock(context, std::move(changed));
}

ui::HistoryPageView HistoryViewSource::view(const history::HistoryFilter& filter,
                                            std::optional<std::uint64_t> detail_id) {
  const SystemNow at = system_now();
  // Whole intervals since the epoch: with an interval of 10 s, for example, 121 s and 129 s share
  // tick 12, and 130 s starts tick 13.
  Key key{history_->notifications_delivered(), filter, detail_id, at.time_since_epoch() / kClockInterval};
  if (key_ == key && view_) return *view_;
  const history::HistoryState& state = history_->state();
  ui::HistoryPageView view;
  // The open entry is left out, since it does not affect the page's rows; a new tick counts as
  // another page because the rows' relative times move on.
  const bool same_page = view_ && key_ && key_->filter == filter && key_->clock_tick == key.clock_tick;
  if (same_page && state.revision == state_revision_) {
    // The open entry or the history's jobs changed, not its entries.
    view.page = view_->page;
    view.page_number = view_->page_number;
  } else {
    if (same_page) {
      // The kept page is copied and the copy edited in place. When no rows come back, the copy is
      // replaced by a page computed from the whole state.
      view.page = view_->page;
      if (auto rows = history::apply_history_change(view.page, state, filter, at, state.changes_since(state_revision_))) {
        view.rows_changed = ui::HistoryPageRows{view_->page_number, std::move(*rows)};
      } else {
        view.page = history::page_snapshot(state, filter, at);
      }
    } else {
      view.page = history::page_snapshot(state, filter, at);
    }
    // Patched and fresh pages both take a new number, while a new detail alone keeps the old one:
    // from page 7, a patch gives page 8 with rows_changed naming 7.
    view.page_number = ++pages_;
  }
  // Moved on only after changes_since has used the old value, and kept in step with the page
  // stored in view_ below.
  state_revision_ = state.revision;
  if (detail_id) view.detail = history::detail_snapshot(state, *detail_id, at);
  view.busy = history_->busy();
  view.running_export = history_->running_export();
  ++computed_;
  key_ = std::move(key);
  view_ = view;
  return view;
}

void HistoryViewSource::subscribe(QObject& context, std::function<void()> changed) {
  follow_stores(context, changed, history_);
  // The clock is part of view's key, so a signal at each tick lets the page fetch rows with new
  // relative times.
  follow_clock(context, std::move(changed));
}

void HistoryViewSource::load_image(history::HistoryImageRequest request, history::HistoryImageLoaded loaded) {
  history_->load_image(std::move(request), std::move(loaded));
}

}  // namespace qm::boot
