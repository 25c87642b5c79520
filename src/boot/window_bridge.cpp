#include "boot/window_bridge.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

#include "history/history_snapshot.h"
#include "debug/debug_state.h"
#include "log/log.h"
#include "startup/permission_requests.h"

namespace qm::boot {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::ui::main_window";
}

WindowBridge::WindowBridge(Stores stores, debug::DebugEventFeed feed,
                           std::chrono::steady_clock::time_point start_instant)
    : stores_(std::move(stores)),
      feed_(std::move(feed)),
      evidence_(debug::RuntimeEvidence::capture(start_instant)),
      card_edits_(*stores_.settings, [dictionary = stores_.dictionary.get()]() -> const dictionary::DictionaryState& {
        return dictionary->state();
      }) {}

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
      .history =
          [history = stores_.history, memo = history_memo_](const history::HistoryFilter& filter,
                                                           std::optional<std::uint64_t> detail_id) {
            const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
            // The view is computed again only when the history has notified since, the filter
            // or the open entry changed, or the clock moved on to its next tick.
            const HistoryViewKey key{history->notifications_delivered(), filter, detail_id,
                                     now.time_since_epoch() / ui::MainWindow::kClockInterval};
            if (memo->key == key && memo->view) return *memo->view;
            ui::HistoryPageView view;
            view.page = history::page_snapshot(history->state(), filter, now);
            if (detail_id) view.detail = history::detail_snapshot(history->state(), *detail_id, now);
            view.busy = history->busy();
            view.running_export = history->running_export();
            ++memo->computed;
            memo->key = key;
            memo->view = view;
            return view;
          },
      .debug =
          [this] {
            ui::DebugPanelModel model;
            if (const auto& run = stores_.lookup_flow ? stores_.lookup_flow->active_run() : nullptr) {
              model.latest_run = run->run();
            }
            model.overlay_open_count = stores_.lookup_flow ? stores_.lookup_flow->overlay_open_count() : 0;
            model.diagnostics_copy_status = evidence_state_.diagnostics_copy_status;
            model.last_event = feed_.latest().value_or("No events yet.");
            model.server = stores_.server->state().snapshot();
            model.readiness = {evidence_.startup_to_window, evidence_.executable_size, evidence_.app_bundle_size,
                               evidence_.launch_context, model.last_event};
            return model;
          },
      .hotkey_notice = [flow = stores_.lookup_flow]() -> std::optional<std::string> {
        return flow ? flow->hotkey_failure_notice() : std::nullopt;
      },
  };
}

void WindowBridge::submit_feedback(std::string message, bool include_details, bool include_last_lookup) {
  std::optional<feedback::FeedbackLookupAttachment> attachment;
  if (include_last_lookup) {
    // The current run's timings, which need not be the run the newest entry records.
    std::vector<server::FeedbackTiming> timings;
    if (const auto& run = stores_.lookup_flow->active_run()) {
      for (const auto& entry : run->run().timeline) timings.push_back({std::string(entry.label), entry.elapsed_ms});
    }
    attachment = feedback::lookup_attachment(stores_.history->state().entries, std::move(timings));
  }
  stores_.feedback->submit(std::move(message), include_details, std::move(attachment));
}

std::optional<std::filesystem::path> WindowBridge::choose_export_destination(history::HistoryExportFormat format,
                                                                             const std::filesystem::path& proposed) {
  const QString chosen = QFileDialog::getSaveFileName(
      QApplication::activeWindow(), "Export history", QString::fromStdString(proposed.string()),
      QString("%1 (*.%2)").arg(QString::fromUtf8(history::history_export_label(format).data()),
                               QString::fromUtf8(history::history_export_extension(format).data())));
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

platform::ClipboardCopyOutcome WindowBridge::copy_text(const std::string& text) {
  return platform::copy_text_to_clipboard(clipboard.get(), text);
}

void WindowBridge::request_screen_recording() { startup::on_grant_screen_recording(*stores_.startup); }

void WindowBridge::request_accessibility() { startup::on_grant_accessibility(*stores_.startup); }

std::string WindowBridge::copy_startup_diagnostics() {
  const auto& stage = stores_.startup->stage();
  const std::string latest = feed_.latest().value_or("No events yet.");
  const std::string text =
      debug::startup_diagnostics(stage, stores_.startup->screen_recording(), stores_.startup->accessibility(),
                                 stores_.settings->path(), evidence_, latest);
  // Never hand over a text that lost the error the page is about.
  if (const auto* failed = stage.get_if<startup::InitFailedStage>();
      failed && !failed->error.empty() && text.find(failed->error) == std::string::npos) {
    qm::log::error(kTarget, "Startup diagnostics copy blocked because fatal error detail was omitted",
                   {{"operation", "diagnostics_copy"}, {"source", "startup_fatal"}, {"error", failed->error},
                    {"user_event", "Startup diagnostics copy blocked: missing startup error."}});
    return "Startup diagnostics copy blocked: missing startup error.";
  }
  return debug::copy_with_read_back(clipboard.get(), text, "startup_fatal", "startup diagnostics").line;
}

bool WindowBridge::set_lookup_language(settings::LookupLanguageSide side, const std::string& code) {
  return stores_.settings->apply(
      [side, code](settings::SettingsState& state) { return state.set_lookup_language(side, code); });
}

void WindowBridge::choose_theme(ui::ThemeMode mode, const std::string& name) {
  const auto settings_mode = mode == ui::ThemeMode::Light ? settings::ThemeMode::Light : settings::ThemeMode::Dark;
  // The settings store's notification brings the saved theme to the window.
  (void)stores_.settings->apply(
      [settings_mode, name](settings::SettingsState& state) { return state.set_theme(settings_mode, name); });
}

}  // namespace qm::boot

namespace qm::boot {

void WindowBridge::set_hotkey(const settings::LookupHotkey& hotkey) {
  // The settings store's notification restarts the global grab with the new hotkey.
  (void)stores_.settings->apply([hotkey](settings::SettingsState& state) { return state.set_hotkey(hotkey); });
}

void WindowBridge::set_appearance(settings::AppearancePreference appearance) {
  (void)stores_.settings->apply(
      [appearance](settings::SettingsState& state) { return state.set_appearance(appearance); });
}

void WindowBridge::record_theme_error(const std::string& error) { stores_.settings->record_error(error); }

}  // namespace qm::boot

namespace qm::boot {

void WindowBridge::open_lookup_overlay() {
  if (stores_.startup->stage().kind() == startup::StartupStageKind::Ready && stores_.lookup_flow) {
    stores_.lookup_flow->trigger_development_lookup();
    return;
  }
  qm::log::info(kTarget, "Development lookup ignored before startup is ready",
                {{"operation", "lookup_trigger"}, {"reason", "startup_not_ready"},
                 {"user_event", "Lookup ignored until startup is Ready."}});
}

debug::ProductDiagnosticsInput product_diagnostics_input(const Stores& stores, const debug::RuntimeEvidence& evidence,
                                                        std::string recent_event) {
  debug::ProductDiagnosticsInput input;
  input.startup_stage = stores.startup->stage();
  input.screen_recording = stores.startup->screen_recording();
  input.accessibility = stores.startup->accessibility();
  input.settings_path = stores.settings->path();
  input.settings = stores.settings->snapshot().diagnostics();
  const dictionary::DictionaryDiagnosticsSnapshot library = stores.dictionary->state().diagnostics_snapshot();
  input.dictionary = {.total = library.library_count,
                      .installed = library.current_count,
                      .downloadable = library.available_count,
                      .updates = library.update_count,
                      .packs_dir = library.packs_dir,
                      .library_error = library.library_error};
  if (stores.lookup_flow) input.overlay_opens = stores.lookup_flow->overlay_open_count();
  input.debug_unlocked = true;  // the page that asks is only drawn while unlocked
  input.auth_state = std::string(stores.account->sign_in_state_label());
  input.account_status = std::string(stores.account->account_status_label());
  input.account_detail = stores.account->state().account_status.diagnostic_summary();
  input.server_endpoint_label = stores.server->state().snapshot().current_label;
  input.auth_session = stores.account->session_token() ? "present" : "missing";
  input.history_entries = stores.history->state().entries.size();
  input.history_error = stores.history->state().unavailable_message;
  input.runtime_evidence = evidence;
  input.recent_event = std::move(recent_event);
  if (stores.lookup_flow && stores.lookup_flow->active_run()) {
    const auto& run = stores.lookup_flow->active_run()->run();
    debug::LatestLookupDiagnostics latest;
    for (const auto& row : run.debug_rows()) latest.rows.emplace_back(std::string(row.label), row.value);
    latest.ai_request = lookup::lookup_ai_request_context_diagnostic_summary(run);
    latest.timings = lookup::lookup_timings_diagnostic_summary(run);
    input.latest_lookup = std::move(latest);
  }
  return input;
}

void WindowBridge::copy_debug_diagnostics() {
  const std::string text =
      debug::product_diagnostics(product_diagnostics_input(stores_, evidence_, feed_.latest().value_or("No events yet.")));
  evidence_state_.diagnostics_copy_status =
      debug::copy_with_read_back(clipboard.get(), text, "debug_panel", "diagnostics");
}

void WindowBridge::copy_readiness_summary() {
  evidence_state_.diagnostics_copy_status = debug::copy_with_read_back(
      clipboard.get(), debug::readiness_summary(evidence_), "readiness_summary", "readiness summary");
}

void WindowBridge::open_project_link() {
  const std::string url = "https://quimbral.com/";
  if (url_opener) url_opener->open_url(url);
  qm::log::info(kTarget, "Opened Quimbral website",
                {{"operation", "external_link_open"}, {"destination", "home"}, {"url", url},
                 {"user_event", "Opened Quimbral website."}});
}

void WindowBridge::record_accessibility_probe() {
  qm::log::debug(kTarget, "Accessibility diagnostics probe clicked",
                 {{"operation", "debug_accessibility_probe"}, {"source", "mouse_click"},
                  {"user_event", "Accessibility diagnostics probe clicked."}});
}

}  // namespace qm::boot
