#pragma once
// The account as the titlebar, the Home page's card and the Settings page's rows show it, with
// every text chosen, computed from the sign-in state and the account status on each render.
// Plain values; `compute` is pure. Any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_model.h"
#include "account/auth_state.h"

namespace qm::account {

// The one button of the Home page's account card.
enum class AccountCardAction : std::uint8_t {
  SignIn,         // "Sign in"
  RetrySignIn,    // "Try Again"
  RetryAccount,   // "Retry": retry_account_check
  Upgrade,        // "Upgrade": the pricing page
  ManageBilling,  // "Manage": the account page
  CopySignInUrl,  // "Copy": the address of the sign-in that waits, to the clipboard
  CancelSignIn,   // "Cancel": cancel_sign_in
  None,           // no button
};

struct AccountCardPresentation {
  std::vector<std::string> lines;  // one or two, in display order
  std::string title;
  bool warning = false;  // set only for a payment problem
  AccountCardAction action = AccountCardAction::None;
  // A second button after the first; only CancelSignIn, while a sign-in waits.
  AccountCardAction second_action = AccountCardAction::None;
  bool operator==(const AccountCardPresentation&) const = default;
};

// The button of one Settings account row; Checking, Opening and StatusLoading draw a disabled
// button without a click action.
enum class SettingsAccountAction : std::uint8_t {
  SignIn,         // "Sign in"
  Checking,       // "Checking", disabled
  Opening,        // "Opening", disabled
  CancelSignIn,   // "Cancel": cancel_sign_in, while a sign-in waits for the browser
  RetrySignIn,    // "Try Again"
  RetrySession,   // "Retry": retry_account_check
  SignOut,        // "Sign Out"
  StatusSignIn,   // "Sign in"
  StatusLoading,  // "Loading", disabled
  RetryStatus,    // "Retry": retry_account_check
  Upgrade,        // "Upgrade"
  ManageBilling,  // "Manage"
};

struct SettingsAccountRow {
  std::string label;
  std::string detail;
  std::string id;  // the row's element id
  bool highlight = false;       // only the plan row
  bool detail_warning = false;  // only the plan row, for a payment problem
  SettingsAccountAction action = SettingsAccountAction::SignIn;
  // What a Copy button before the action puts on the clipboard (the address of a sign-in that
  // waits); empty: no such button.
  std::string copy_text;
  bool operator==(const SettingsAccountRow&) const = default;
};

struct SettingsAccountPresentation {
  std::vector<SettingsAccountRow> rows;  // one, or two when signed in (user row, then plan row)
  bool operator==(const SettingsAccountPresentation&) const = default;
};

enum class TitlebarAccountAction : std::uint8_t { SignIn, Upgrade, None };

struct AccountSnapshot {
  AccountCardPresentation card;
  SettingsAccountPresentation settings;
  TitlebarAccountAction titlebar_action = TitlebarAccountAction::None;

  // The sign-in address while a sign-in waits and no browser could be opened for it.
  std::string unopened_sign_in_url;

  // `sign_in_url`: the address of the sign-in that waits, once its worker has sent it, whether
  // or not a browser took it (a browser can start and crash).
  [[nodiscard]] static AccountSnapshot compute(const AuthState& auth_state, const AccountStatus& account_status,
                                               std::string_view unopened_sign_in_url = {},
                                               std::string_view sign_in_url = {});
  bool operator==(const AccountSnapshot&) const = default;
};

}  // namespace qm::account
