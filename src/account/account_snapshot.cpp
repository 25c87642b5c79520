/*
 * Maps the sign-in state and the account status to one snapshot, in which the card, the Settings
 * rows and the titlebar are chosen together in the same branch so that they agree. `compute` picks
 * the branch by sign-in state; a signed-in user goes on to `signed_in`, which looks at the account
 * status, and the other states build one row through `single_row`. Nothing is kept between calls.
 */
#include "account/account_snapshot.h"

namespace qm::account {
namespace {

constexpr const char* kSignInLine = "Enable AI Context lookup.";
constexpr const char* kSignInDetail = "Sign in to enable AI Context lookup.";
constexpr const char* kNoBrowserLine = "No browser could be opened. Copy the address:";

// For the states without a user. The address field stays empty here; the one branch that needs it
// fills it afterwards.
AccountSnapshot single_row(AccountCardPresentation card, SettingsAccountRow row, TitlebarAccountAction titlebar) {
  return {std::move(card), {{std::move(row)}}, titlebar, {}};
}

// The card, the plan row and the titlebar of a signed-in user, by the account status.
AccountSnapshot signed_in(const AuthUser& user, const AccountStatus& status) {
  // The fields are given by position, and the two flags are `highlight` and `detail_warning`, so
  // reordering the struct would silently change the row. Sign Out is offered whatever the account
  // status is.
  SettingsAccountRow user_row{user.email, user.name, "settings-account-user-row", false, false,
                              SettingsAccountAction::SignOut};
  AccountCardPresentation card;
  SettingsAccountRow plan_row;
  plan_row.highlight = true;
  TitlebarAccountAction titlebar = TitlebarAccountAction::None;
  if (const auto* ready = status.get_if<AccountStatusReady>()) {
    const AccountSummary& summary = ready->summary;
    const bool problem = summary.has_payment_problem();
    // A payment problem leads to billing even on the free plan. Free and past due gives Manage on
    // the card and the row, with a warning; free and active gives Upgrade; Pro gives Manage.
    const bool manage = summary.plan == AccountPlan::Pro || problem;
    card = {summary.caption_lines(), std::string(summary.plan_label()), problem,
            manage ? AccountCardAction::ManageBilling : AccountCardAction::Upgrade};
    plan_row.label = summary.plan_label();
    plan_row.detail = summary.caption();
    plan_row.id = "settings-account-status-ready-row";
    plan_row.detail_warning = problem;
    plan_row.action = manage ? SettingsAccountAction::ManageBilling : SettingsAccountAction::Upgrade;
    // This holds exactly when `manage` is false, so the titlebar offers the upgrade only when the
    // card and the row do too.
    if (summary.plan == AccountPlan::Free && !problem) titlebar = TitlebarAccountAction::Upgrade;
  } else if (const auto* unavailable = status.get_if<AccountStatusUnavailable>()) {
    // The card shows the failure without a button; the retry is on the Settings row.
    card = {{unavailable->message}, "Plan unavailable", false, AccountCardAction::None};
    plan_row.label = "Plan unavailable";
    plan_row.detail = unavailable->message;
    plan_row.id = "settings-account-status-unavailable-row";
    plan_row.action = SettingsAccountAction::RetryStatus;
  } else if (status.get_if<AccountStatusLoading>()) {
    // The texts have to make sense without any summary, since none is held while loading.
    card = {{"Loading Context allowance..."}, "Plan", false, AccountCardAction::None};
    plan_row.label = "Plan";
    plan_row.detail = "Loading Context allowance...";
    plan_row.id = "settings-account-status-loading-row";
    plan_row.action = SettingsAccountAction::StatusLoading;
  } else {
    // Signed in, but no status asked for yet: `AccountState` can be in this state between a
    // finished sign-in and `start_account_status_fetch`, which sets loading.
    card = {{kSignInLine}, "AI Context", false, AccountCardAction::SignIn};
    plan_row.label = "Sign in";
    plan_row.detail = kSignInDetail;
    plan_row.id = "settings-account-status-signed-out-row";
    plan_row.action = SettingsAccountAction::StatusSignIn;
  }
  return {std::move(card), {{std::move(user_row), std::move(plan_row)}}, titlebar, {}};
}

}  // namespace

// The account status matters only for a signed-in user, and the two addresses only while a sign-in
// waits; in other states they are ignored, even if set.
AccountSnapshot AccountSnapshot::compute(const AuthState& auth_state, const AccountStatus& account_status,
                                         std::string_view unopened_sign_in_url, std::string_view sign_in_url) {
  if (const auto* in = auth_state.get_if<AuthSignedIn>()) return signed_in(in->user, account_status);
  if (const auto* failed = auth_state.get_if<AuthSignInFailed>()) {
    // The same message goes to the card and the row, each with its own retry button, so the
    // titlebar offers nothing.
    return single_row({{failed->message}, "Sign-in failed", false, AccountCardAction::RetrySignIn},
                      {"Sign-in failed", failed->message, "settings-account-sign-in-failed-row", false, false,
                       SettingsAccountAction::RetrySignIn},
                      TitlebarAccountAction::None);
  }
  if (const auto* unavailable = auth_state.get_if<AuthUnavailable>()) {
    // The text itself is the only mark of this case, so whoever reports a missing keyring must use
    // this same constant; any other wording gets the plain retry below.
    if (unavailable->message == kKeyringInaccessibleText) {
      // Retrying finds no keyring either; signing in is what the user can do, and it says why
      // it cannot keep the session if the keyring is still missing.
      return single_row({{unavailable->message}, "Account unavailable", false, AccountCardAction::SignIn},
                        {"Account unavailable", unavailable->message, "settings-account-unavailable-row", false, false,
                         SettingsAccountAction::SignIn},
                        TitlebarAccountAction::SignIn);
    }
    // Here the session may still turn out to be good, so the button checks it again instead of
    // asking for a new sign-in.
    return single_row({{unavailable->message}, "Account unavailable", false, AccountCardAction::RetryAccount},
                      {"Account unavailable", unavailable->message, "settings-account-unavailable-row", false, false,
                       SettingsAccountAction::RetrySession},
                      TitlebarAccountAction::None);
  }
  if (auth_state.get_if<AuthSigningIn>()) {
    // A browser that started may still crash or be closed: while the sign-in waits, it can always
    // be cancelled, its address copied, and the titlebar's Sign in starts it over.
    if (!unopened_sign_in_url.empty()) {
      // Tested before `sign_in_url`, so it wins when both are set. The address is copied into the
      // card, the row's detail and its Copy text because the parameters are views, while the
      // snapshot must own its strings.
      AccountSnapshot snapshot = single_row(
          {{kNoBrowserLine, std::string(unopened_sign_in_url)}, "Open sign-in in a browser", false,
           AccountCardAction::CopySignInUrl, AccountCardAction::CancelSignIn},
          {"Open sign-in in a browser", std::string(unopened_sign_in_url), "settings-account-signing-in-row", false,
           false, SettingsAccountAction::CancelSignIn, std::string(unopened_sign_in_url)},
          TitlebarAccountAction::SignIn);
      // Only this branch sets the field, so a non-empty value tells the reader that no browser
      // took the address.
      snapshot.unopened_sign_in_url = std::string(unopened_sign_in_url);
      return snapshot;
    }
    // The address is known and no failure to open it was reported, so the text points to the
    // browser but still offers the copy.
    if (!sign_in_url.empty()) {
      return single_row({{"Finish signing in from your browser.", std::string(sign_in_url)},
                         "Opening sign-in...", false, AccountCardAction::CopySignInUrl,
                         AccountCardAction::CancelSignIn},
                        {"Opening sign-in...", std::string(sign_in_url), "settings-account-signing-in-row", false,
                         false, SettingsAccountAction::CancelSignIn, std::string(sign_in_url)},
                        TitlebarAccountAction::SignIn);
    }
    // The worker has not sent the address yet. With nothing to copy, the card's first button is
    // absent, Cancel stays in the second place, and the row's `copy_text` is left empty.
    return single_row({{"Finish signing in from your browser."}, "Opening sign-in...", false, AccountCardAction::None,
                       AccountCardAction::CancelSignIn},
                      {"Opening sign-in...", "Finish signing in from your browser.",
                       "settings-account-signing-in-row", false, false, SettingsAccountAction::CancelSignIn},
                      TitlebarAccountAction::SignIn);
  }
  // Nothing can be clicked during the check: the card and titlebar have no action, and the row's
  // button is a disabled one.
  if (auth_state.get_if<AuthChecking>()) {
    return single_row({{"Checking account status..."}, "Account", false, AccountCardAction::None},
                      {"Checking account...", "Validating your saved session.", "settings-account-checking-row", false,
                       false, SettingsAccountAction::Checking},
                      TitlebarAccountAction::None);
  }
  // What remains is the signed-out state. It is not tested for, so a new alternative of
  // `AuthState` would also land here until it gets its own branch.
  return single_row({{kSignInLine}, "AI Context", false, AccountCardAction::SignIn},
                    {"Sign in", kSignInDetail, "settings-account-sign-in-row", false, false,
                     SettingsAccountAction::SignIn},
                    TitlebarAccountAction::SignIn);
}

}  // namespace qm::account
