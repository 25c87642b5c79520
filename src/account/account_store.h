#pragma once
// The account store: owns the account state and the slots of the tasks working for it, and
// performs every effect of the account: the browser sign-in, storing, validating and clearing
// the saved session, the account status fetch, and opening the site's pages. It logs each step
// and notifies its observers. Main thread only; blocking work runs on the background executor
// and comes back through the tasks in the slots (replacing a task cancels it, and the state's
// operation ids make any late result stale).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_commands.h"
#include "account/account_model.h"
#include "account/account_snapshot.h"
#include "account/account_state.h"
#include "account/auth_handoff_types.h"
#include "account/lookup_session.h"
#include "account/session_store_kind.h"
#include "core/channel.h"
#include "core/observable.h"
#include "core/task.h"
#include "platform/secret_service.h"
#include "platform/url_opener.h"
#include "server/server_store.h"

namespace qm::account {

// What the store calls off the main thread. Each is blocking and called from a background
// task with copies; none touches the store.
struct AccountServices {
  std::function<Result<AuthSession, AuthSessionError>(AuthSession, const SessionStoreKind&)> store_signed_in_session;
  std::function<Result<void, AuthSessionError>(const SessionStoreKind&)> clear_saved_session;
  std::function<AuthSessionValidationOutcome(SessionValidationReason, const SessionStoreKind&)> validate_saved_session;
  std::function<AuthSessionValidationOutcome(SessionValidationReason, std::string token, const SessionStoreKind&)>
      validate_session_token;
  std::function<Result<AccountSummary, server::ServerClientError>(const server::ServerClient&, std::string token,
                                                                  AccountStatusFetchReason)>
      fetch_account_status;
  // Whether a session could be kept (the desktop's keyring is there); asked before the browser.
  std::function<Result<void, platform::KeyringMissing>(const SessionStoreKind&)> check_session_storage;
  // Runs one sign-in flow to its end and sends `Finished` last.
  std::function<void(std::uint64_t flow_id, AuthHandoffCancelFlag, core::Sender<AuthHandoffWorkerEvent>)>
      run_auth_handoff_worker;
};

// The site's pricing page ("{origin}/pricing") and account page ("{origin}/account").
void open_upgrade_link(platform::UrlOpener& opener, std::string_view site_origin);
void open_manage_billing_link(platform::UrlOpener& opener, std::string_view site_origin);

class AccountStore final : public core::Observable, public AccountCommands, public LookupSession {
 public:
  AccountStore(core::Executor& main, core::Executor& background, std::shared_ptr<server::ServerStore> server,
               SessionStoreKind session_store, AccountServices services, std::shared_ptr<platform::UrlOpener> url_opener,
               std::string site_origin);
  ~AccountStore() override;

  [[nodiscard]] const AccountState& state() const { return state_; }
  [[nodiscard]] const std::optional<std::string>& session_token() const override { return state_.session_token; }
  [[nodiscard]] AccountSnapshot snapshot() const {
    return AccountSnapshot::compute(state_.auth_state, state_.account_status, state_.unopened_sign_in_url,
                                    state_.sign_in_url);
  }
  [[nodiscard]] std::string_view sign_in_state_label() const { return state_.auth_state.label(); }
  [[nodiscard]] std::string_view account_status_label() const { return state_.account_status.label(); }
  [[nodiscard]] const SessionStoreKind& session_store_kind() const { return session_store_; }
  [[nodiscard]] const std::string& site_origin() const { return site_origin_; }

  // Validates the saved session (reason Startup) and follows endpoint changes. Once, at start-up.
  void activate();
  void sign_in() override;
  void cancel_sign_in() override;
  void sign_out() override;
  // The Retry buttons: validate the session again unless signed in with a token, in which case
  // fetch the status again.
  void retry_account_check() override;
  void start_auth_session_validation(SessionValidationReason reason);
  // Does not notify; its callers do.
  void start_account_status_fetch(AccountStatusFetchReason reason);
  void on_server_endpoint_changed();
  void open_upgrade_link() override;
  void open_manage_billing_link() override;

  // Results coming back to the main thread; public for the tasks only.
  void open_auth_handoff_url(std::uint64_t flow_id, const std::string& url);
  void finish_auth_handoff(std::uint64_t flow_id, AuthHandoffResult result);
  void finish_auth_session_store(std::uint64_t flow_id, Result<AuthSession, AuthSessionError> result);
  void finish_auth_session_clear(std::uint64_t check_id, Result<void, AuthSessionError> result);
  void finish_auth_session_validation(std::uint64_t check_id, SessionValidationReason reason,
                                      AuthSessionValidationOutcome outcome);
  void finish_account_status_fetch(std::uint64_t check_id, AccountStatusFetchReason reason,
                                   Result<AccountSummary, server::ServerClientError> result);

 private:
  void drop_status_fetch();
  void on_handoff_disconnected(std::uint64_t flow_id);
  // A sign-in that failed at either step (the handoff, or storing the session it gave): the
  // attempt's status fetch goes, the failure is logged as `line`, and the session the attempt
  // would have replaced, when there was one, is checked again. Notifies.
  void report_sign_in_failure(std::string_view line, std::string_view operation, std::uint64_t flow_id,
                              const std::string& message, const std::optional<RestoredSession>& restored);

  core::Executor& background_;
  AccountState state_;
  SessionStoreKind session_store_;
  core::Task handoff_task_;
  core::Task session_task_;
  core::Task status_task_;
  std::shared_ptr<server::ServerStore> server_store_;
  AccountServices services_;
  std::shared_ptr<platform::UrlOpener> url_opener_;
  std::string site_origin_;
  core::Subscription endpoint_observation_;
};

}  // namespace qm::account
