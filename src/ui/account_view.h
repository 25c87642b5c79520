#pragma once
// The account as the pages draw it: the Home plan card and the Settings account rows, plain
// values that src/boot fills from the account store, and what their buttons ask of it. Until
// the account work lands the account is always signed out (`AccountView::signed_out`).
#include <string>
#include <vector>

namespace qm::ui {

// Which button the plan card carries.
enum class PlanCardAction { SignIn, SignInRetry, Retry, Upgrade, ManageBilling, None };

struct PlanCardView {
  std::string title;
  std::vector<std::string> lines;
  bool attention = false;  // the lines in the warning colour
  PlanCardAction action = PlanCardAction::None;
  bool operator==(const PlanCardView&) const = default;
};

// Which button an account row carries; the button's look and click follow from it alone.
enum class AccountRowAction {
  SignIn,
  Checking,
  Opening,
  SignInRetry,
  Retry,
  SignOut,
  StatusSignIn,
  StatusLoading,
  StatusRetry,
  Upgrade,
  ManageBilling,
};

struct AccountRowView {
  std::string label;
  std::string detail;
  std::string id;
  bool divider = false;
  bool warning = false;
  AccountRowAction action = AccountRowAction::SignIn;
  bool operator==(const AccountRowView&) const = default;
};

struct AccountView {
  PlanCardView card;
  std::vector<AccountRowView> settings_rows;
  bool operator==(const AccountView&) const = default;

  [[nodiscard]] static AccountView signed_out() {
    return {{"AI Context", {"Enable AI Context lookup."}, false, PlanCardAction::SignIn},
            {{"Sign in", "Sign in to enable AI Context lookup.", "settings-account-sign-in-row", false, false,
              AccountRowAction::SignIn}}};
  }
};

// What the account buttons of Home and Settings ask for. Each returns at once; the account
// store notifies when its state changes.
class AccountActions {
 public:
  virtual ~AccountActions() = default;
  virtual void sign_in() = 0;
  virtual void sign_out() = 0;
  // Validates the saved session again, or fetches the account status when signed in with one.
  virtual void retry_account() = 0;
  virtual void open_upgrade_link() = 0;
  virtual void open_manage_billing_link() = 0;
};

}  // namespace qm::ui
