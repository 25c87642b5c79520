#include "boot/window_bridge.h"

#include "log/log.h"
#include "startup/permission_requests.h"

namespace qm::boot {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::ui::main_window";
}

ui::AccountView account_view_of(const account::AccountSnapshot& snapshot) {
  ui::AccountView view;
  const auto& card = snapshot.card;
  ui::PlanCardAction card_action = ui::PlanCardAction::None;
  switch (card.action) {
    case account::AccountCardAction::SignIn: card_action = ui::PlanCardAction::SignIn; break;
    case account::AccountCardAction::RetrySignIn: card_action = ui::PlanCardAction::SignInRetry; break;
    case account::AccountCardAction::RetryAccount: card_action = ui::PlanCardAction::Retry; break;
    case account::AccountCardAction::Upgrade: card_action = ui::PlanCardAction::Upgrade; break;
    case account::AccountCardAction::ManageBilling: card_action = ui::PlanCardAction::ManageBilling; break;
    case account::AccountCardAction::None: card_action = ui::PlanCardAction::None; break;
  }
  view.card = {card.title, card.lines, card.warning, card_action};
  for (const auto& row : snapshot.settings.rows) {
    ui::AccountRowAction action = ui::AccountRowAction::SignIn;
    switch (row.action) {
      case account::SettingsAccountAction::SignIn: action = ui::AccountRowAction::SignIn; break;
      case account::SettingsAccountAction::Checking: action = ui::AccountRowAction::Checking; break;
      case account::SettingsAccountAction::Opening: action = ui::AccountRowAction::Opening; break;
      case account::SettingsAccountAction::RetrySignIn: action = ui::AccountRowAction::SignInRetry; break;
      case account::SettingsAccountAction::RetrySession: action = ui::AccountRowAction::Retry; break;
      case account::SettingsAccountAction::SignOut: action = ui::AccountRowAction::SignOut; break;
      case account::SettingsAccountAction::StatusSignIn: action = ui::AccountRowAction::StatusSignIn; break;
      case account::SettingsAccountAction::StatusLoading: action = ui::AccountRowAction::StatusLoading; break;
      case account::SettingsAccountAction::RetryStatus: action = ui::AccountRowAction::StatusRetry; break;
      case account::SettingsAccountAction::Upgrade: action = ui::AccountRowAction::Upgrade; break;
      case account::SettingsAccountAction::ManageBilling: action = ui::AccountRowAction::ManageBilling; break;
    }
    // The highlighted plan row is the one drawn under a divider.
    view.settings_rows.push_back({row.label, row.detail, row.id, row.highlight, row.detail_warning, action});
  }
  return view;
}

WindowBridge::WindowBridge(Stores stores, debug::DebugEventFeed feed,
                           std::chrono::steady_clock::time_point start_instant)
    : stores_(std::move(stores)), feed_(std::move(feed)), evidence_(debug::RuntimeEvidence::capture(start_instant)) {}

ui::MainWindowSources WindowBridge::sources() const {
  return {
      [startup = stores_.startup] { return startup->snapshot(); },
      [settings = stores_.settings] { return settings->snapshot(); },
      [dictionary = stores_.dictionary] { return dictionary->snapshot(); },
      [account = stores_.account] { return account_view_of(account->snapshot()); },
      [stores = stores_](const std::function<void()>& changed) {
        std::vector<core::Subscription> subscriptions;
        subscriptions.push_back(stores.settings->observe(changed));
        subscriptions.push_back(stores.dictionary->observe(changed));
        subscriptions.push_back(stores.startup->observe(changed));
        subscriptions.push_back(stores.account->observe(changed));
        return subscriptions;
      },
      [account = stores_.account] { return account->snapshot().titlebar_action; },
  };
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
  const std::string label = "startup diagnostics";
  const auto outcome = clipboard ? debug::copy_text_to_clipboard(*clipboard, text)
                                 : debug::ClipboardCopyOutcome::read_back_unavailable();
  std::string line;
  switch (outcome.kind) {
    case debug::ClipboardCopyOutcome::Kind::Copied:
      line = "Copied " + label + ".";
      qm::log::info(kTarget, "Finished diagnostics copy",
                    {{"operation", "diagnostics_copy"}, {"source", "startup_fatal"}, {"result", "copied"},
                     {"user_event", line}});
      break;
    case debug::ClipboardCopyOutcome::Kind::ReadBackUnavailable:
      line = label + " copy failed: clipboard text was unavailable.";
      qm::log::error(kTarget, "Diagnostics copy failed",
                     {{"operation", "diagnostics_copy"}, {"source", "startup_fatal"},
                      {"result", "read-back-unavailable"}, {"user_event", line}});
      break;
    case debug::ClipboardCopyOutcome::Kind::ReadBackMismatch:
      line = label + " copy failed: clipboard read-back differed (" + std::to_string(outcome.actual_bytes) + "/" +
             std::to_string(outcome.expected_bytes) + " bytes).";
      qm::log::error(kTarget, "Diagnostics copy failed",
                     {{"operation", "diagnostics_copy"}, {"source", "startup_fatal"},
                      {"result", "read-back-mismatch"}, {"user_event", line}});
      break;
  }
  return line;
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
