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
      [startup = stores_.startup] { return startup->snapshot(); },
      [settings = stores_.settings] { return settings->snapshot(); },
      [dictionary = stores_.dictionary] { return dictionary->snapshot(); },
      [history = stores_.history] {
        std::vector<ui::RecentWordView> words;
        const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        for (const auto& row : history::home_snapshot(history->state(), now).rows) {
          words.push_back({row.id, row.word, row.text, row.language_pair, row.time_label});
        }
        return words;
      },
      [stores = stores_](const std::function<void()>& changed) {
        std::vector<core::Subscription> subscriptions;
        if (stores.lookup_flow) subscriptions.push_back(stores.lookup_flow->observe(changed));
        subscriptions.push_back(stores.server->observe(changed));
        subscriptions.push_back(stores.settings->observe(changed));
        subscriptions.push_back(stores.dictionary->observe(changed));
        subscriptions.push_back(stores.startup->observe(changed));
        subscriptions.push_back(stores.account->observe(changed));
        subscriptions.push_back(stores.history->observe(changed));
        subscriptions.push_back(stores.feedback->observe(changed));
        return subscriptions;
      },
      [account = stores_.account] { return account->snapshot(); },
      [account = stores_.account, feedback = stores_.feedback, history = stores_.history] {
        return ui::FeedbackDialogSnapshot{account->session_token().has_value(), feedback->phase(),
                                          !history->state().entries.empty()};
      },
      [history = stores_.history](const history::HistoryFilter& filter, std::optional<std::uint64_t> detail_id) {
        const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        ui::HistoryPageView view;
        view.page = history::page_snapshot(history->state(), filter, now);
        if (detail_id) view.detail = history::detail_snapshot(history->state(), *detail_id, now);
        view.busy = history->busy();
        view.running_export = history->running_export();
        return view;
      },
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
      [flow = stores_.lookup_flow]() -> std::optional<std::string> {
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

debug::ClipboardCopyOutcome WindowBridge::copy_text(const std::string& text) {
  return clipboard ? debug::copy_text_to_clipboard(*clipboard, text) : debug::ClipboardCopyOutcome::read_back_unavailable();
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

void WindowBridge::start_catalog_refresh(const std::string& user_text) {
  stores_.dictionary->start_catalog_refresh(user_text);
}

void WindowBridge::install_pack(const std::string& pack_id) { stores_.dictionary->install_pack(pack_id); }

void WindowBridge::remove_pack(const std::string& pack_id) { stores_.dictionary->remove_pack(pack_id); }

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

void WindowBridge::copy_debug_diagnostics() {
  debug::ProductDiagnosticsInput input;
  input.startup_stage = stores_.startup->stage();
  input.screen_recording = stores_.startup->screen_recording();
  input.accessibility = stores_.startup->accessibility();
  input.settings_path = stores_.settings->path();
  input.settings = stores_.settings->snapshot().diagnostics();
  if (stores_.lookup_flow) input.overlay_opens = stores_.lookup_flow->overlay_open_count();
  input.debug_unlocked = true;  // the page that asks is only drawn while unlocked
  input.server_endpoint_label = stores_.server->state().snapshot().current_label;
  input.runtime_evidence = evidence_;
  input.recent_event = feed_.latest().value_or("No events yet.");
  if (stores_.lookup_flow && stores_.lookup_flow->active_run()) {
    const auto& run = stores_.lookup_flow->active_run()->run();
    debug::LatestLookupDiagnostics latest;
    for (const auto& row : run.debug_rows()) latest.rows.emplace_back(std::string(row.label), row.value);
    latest.ai_request = lookup::lookup_ai_request_context_diagnostic_summary(run);
    latest.timings = lookup::lookup_timings_diagnostic_summary(run);
    input.latest_lookup = std::move(latest);
  }
  const std::string text = debug::product_diagnostics(std::move(input));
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
