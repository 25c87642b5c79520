#include "boot/window_bridge.h"

#include <QtCore/QTimer>

#include "history/history_snapshot.h"
#include "ui/page_source.h"

namespace qm::boot {

WindowBridge::WindowBridge(Stores stores, WindowDesktop desktop, debug::DebugEventFeed feed,
                           std::chrono::steady_clock::time_point start_instant)
    : stores_(std::move(stores)),
      desktop_(desktop),
      card_edits_(*stores_.settings, [dictionary = stores_.dictionary.get()]() -> const dictionary::DictionaryState& {
        return dictionary->state();
      }),
      feedback_submission_(stores_.feedback, stores_.history, stores_.lookup_flow),
      diagnostics_(stores_, desktop_.clipboard, std::move(feed), start_instant),
      history_view_(stores_.history) {}

ui::HistoryPageView HistoryViewSource::view(const history::HistoryFilter& filter,
                                            std::optional<std::uint64_t> detail_id) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  Key key{history_->notifications_delivered(), filter, detail_id, now.time_since_epoch() / kClockInterval};
  if (key_ == key && view_) return *view_;
  ui::HistoryPageView view;
  view.page = history::page_snapshot(history_->state(), filter, now);
  if (detail_id) view.detail = history::detail_snapshot(history_->state(), *detail_id, now);
  view.busy = history_->busy();
  view.running_export = history_->running_export();
  ++computed_;
  key_ = std::move(key);
  view_ = view;
  return view;
}

void HistoryViewSource::subscribe(QObject& context, std::function<void()> changed) {
  ui::keep_while_alive(context, history_->observe(changed));
  auto* clock = new QTimer(&context);
  clock->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kClockInterval));
  QObject::connect(clock, &QTimer::timeout, &context, std::move(changed));
  clock->start();
}

ui::MainWindowActions WindowBridge::actions() {
  return {.startup = *stores_.startup,
          .settings = *stores_.settings,
          .dictionary = *stores_.dictionary,
          .card_order = card_edits_,
          .account = *stores_.account,
          .feedback = *stores_.feedback,
          .feedback_submission = feedback_submission_,
          .history = *stores_.history,
          .server = *stores_.server,
          .lookup = *stores_.lookup_flow,
          .diagnostics = diagnostics_,
          .clipboard = desktop_.clipboard,
          .save_dialog = desktop_.save_dialog,
          .url_opener = desktop_.url_opener,
          .start_at_login = desktop_.start_at_login.get()};
}

ui::MainWindowSources WindowBridge::sources() const {
  return {
      .startup = [startup = stores_.startup] { return startup->snapshot(); },
      .settings = [settings = stores_.settings] { return settings->snapshot(); },
      .dictionary = [dictionary = stores_.dictionary] { return dictionary->snapshot(); },
      .recent_words =
          [history = stores_.history] {
            std::vector<ui::RecentWordView> words;
            const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
            for (const auto& row : history::home_snapshot(history->state(), now).rows) {
              words.push_back({row.id, row.word, row.text, row.language_pair, row.time_label});
            }
            return words;
          },
      // Each store's notification names its area, so the window refreshes only the pages that
      // draw from it.
      .observe =
          [stores = stores_](const std::function<void(ui::Area)>& changed) {
            const auto of = [&changed](ui::Area area) { return [changed, area] { changed(area); }; };
            std::vector<core::Subscription> subscriptions;
            if (stores.lookup_flow) subscriptions.push_back(stores.lookup_flow->observe(of(ui::Area::Lookup)));
            if (stores.hotkey) subscriptions.push_back(stores.hotkey->observe(of(ui::Area::Lookup)));
            subscriptions.push_back(stores.server->observe(of(ui::Area::Server)));
            subscriptions.push_back(stores.settings->observe(of(ui::Area::Settings)));
            subscriptions.push_back(stores.dictionary->observe(of(ui::Area::Dictionary)));
            subscriptions.push_back(stores.startup->observe(of(ui::Area::Startup)));
            subscriptions.push_back(stores.account->observe(of(ui::Area::Account)));
            subscriptions.push_back(stores.history->observe(of(ui::Area::History)));
            subscriptions.push_back(stores.feedback->observe(of(ui::Area::Feedback)));
            return subscriptions;
          },
      .account = [account = stores_.account] { return account->snapshot(); },
      .feedback =
          [account = stores_.account, feedback = stores_.feedback, history = stores_.history] {
            return ui::FeedbackDialogSnapshot{account->session_token().has_value(), feedback->phase(),
                                              !history->state().entries.empty()};
          },
      .debug =
          [this] {
            ui::DebugPanelModel model;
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
          },
      .hotkey_notice = [hotkey = stores_.hotkey]() -> std::optional<std::string> {
        return hotkey ? hotkey->failure_notice() : std::nullopt;
      },
  };
}

}  // namespace qm::boot
