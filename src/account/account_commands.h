#pragma once
// What the titlebar, the Home card and the Settings rows do for the account, beside its
// snapshot; the account store implements them. Each opens a page in the browser or starts work
// in the background and returns at once; the account's notification brings the outcome back.
// Main thread only.
namespace qm::account {

class AccountCommands {
 public:
  virtual ~AccountCommands() = default;
  virtual void sign_in() = 0;
  // Ends a sign-in that waits for the browser (one that crashed or was closed): the callback is no
  // longer awaited, and a session the sign-in would have replaced is kept. Nothing otherwise.
  virtual void cancel_sign_in() = 0;
  virtual void sign_out() = 0;
  // Retry: the session is validated again, or the status fetched again when signed in.
  virtual void retry_account_check() = 0;
  virtual void open_upgrade_link() = 0;
  virtual void open_manage_billing_link() = 0;
};

}  // namespace qm::account
