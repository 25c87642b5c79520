#pragma once
// The pure state of the user's account: whether a session is saved and valid, whether a browser
// sign-in runs, and what the service last reported. Start functions allocate the id of a new
// operation and return what the store needs to launch it; finish functions drop a result whose
// id is no longer the active one (logged once at debug level as stale) and otherwise apply it
// and return what the store should log and do next. No effects besides that log line and the
// cancel flag it sets. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "account/account_model.h"
#include "account/auth_handoff_types.h"
#include "account/auth_session.h"
#include "account/auth_state.h"
#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/server_client_error.h"

namespace qm::account {

using server::AccountStatusFetchReason;

struct SignInStart {
  AuthHandoffCancelFlag cancel;  // a second reference to the flag the state keeps
  std::uint64_t flow_id = 0;
};

struct AccountStatusFetchRequest {
  std::string session_token;
  std::uint64_t check_id = 0;
  AccountStatusFetchReason reason = AccountStatusFetchReason::Retry;
};

struct AuthSessionValidationRequest {
  std::optional<std::string> cached_token;
  std::uint64_t check_id = 0;
};

// A sign-in that replaced a signed-in session gives that session back when it does not succeed
// (the keychain still holds it); the store then fetches its status again.
struct RestoredSession {
  std::string email;
  AccountStatusFetchReason reason = AccountStatusFetchReason::Retry;
  bool operator==(const RestoredSession&) const = default;
};

struct AuthHandoffFinish {
  enum class Kind { Ignored, StoreSession, Cancelled, Failed };
  Kind kind = Kind::Ignored;
  std::optional<AuthSession> session;  // StoreSession
  std::string message;                 // Failed
  std::optional<RestoredSession> restored;  // Cancelled, Failed
};

struct AuthSessionStoreFinish {
  enum class Kind { Ignored, Stored, Failed };
  Kind kind = Kind::Ignored;
  std::string user_id;  // Stored
  std::string email;    // Stored
  AccountStatusFetchReason reason = AccountStatusFetchReason::SignIn;
  std::string message;  // Failed
  std::optional<RestoredSession> restored;  // Failed
};

struct AuthSessionClearFinish {
  enum class Kind { Ignored, Cleared, Failed };
  Kind kind = Kind::Ignored;
  std::string message;  // Failed
};

struct AuthSessionValidationFinish {
  enum class Kind { Ignored, SignedOut, Restored, Unavailable };
  Kind kind = Kind::Ignored;
  std::string email;  // Restored
  AccountStatusFetchReason reason = AccountStatusFetchReason::SavedSession;
  std::string message;  // Unavailable
};

struct AccountStatusFetchFinish {
  enum class Kind { Ignored, Loaded, Failed };
  Kind kind = Kind::Ignored;
  std::string plan_label;  // Loaded
  std::string message;     // Failed: the user text
  bool retryable = false;  // Failed
};

struct AccountState {
  std::optional<std::uint64_t> active_flow_id;
  std::uint64_t next_flow_id = 1;
  std::optional<std::uint64_t> active_session_check_id;
  std::uint64_t next_session_check_id = 1;
  std::optional<std::uint64_t> active_status_check_id;
  std::uint64_t next_status_check_id = 1;
  std::optional<std::string> session_token;  // present: signed in (saved, not known to be rejected)
  AccountStatus account_status = AccountStatus::signed_out();
  AuthState auth_state = AuthState::checking();
  AuthHandoffCancelFlag handoff_cancel;
  // The signed-in session a running sign-in replaces; given back if that sign-in does not succeed.
  std::optional<AuthSession> session_before_sign_in;
  // The running sign-in's address when no browser could be opened for it; shown while signing in.
  std::string unopened_sign_in_url;
  // The running sign-in's address once its worker has sent it, opened or not.
  std::string sign_in_url;

  SignInStart start_sign_in();
  std::uint64_t start_sign_out();
  AuthHandoffFinish finish_auth_handoff(std::uint64_t flow_id, AuthHandoffResult result);
  // False (and logged as stale) when the flow is no longer the active one.
  bool auth_handoff_url_allowed(std::uint64_t flow_id) const;
  AuthSessionStoreFinish finish_auth_session_store(std::uint64_t flow_id, Result<AuthSession, AuthSessionError> result);
  AuthSessionClearFinish finish_auth_session_clear(std::uint64_t check_id, Result<void, AuthSessionError> result);
  // None without a session token.
  std::optional<AccountStatusFetchRequest> start_account_status_fetch(AccountStatusFetchReason reason);
  AccountStatusFetchFinish finish_account_status_fetch(
      std::uint64_t check_id, Result<AccountSummary, server::ServerClientError> result);
  AuthSessionValidationRequest start_auth_session_validation();
  AuthSessionValidationFinish finish_auth_session_validation(std::uint64_t check_id,
                                                             AuthSessionValidationOutcome outcome);
  // True when the failure was applied; an inactive flow changes nothing and logs nothing.
  bool finish_auth_handoff_disconnected(std::uint64_t flow_id);

 private:
  void release_cancel_flag();
  void cancel_cancel_flag();
  // Ends a sign-in that did not succeed: gives back the session it replaced, or signs out.
  std::optional<RestoredSession> end_unsuccessful_sign_in(AuthState otherwise);
};

}  // namespace qm::account
