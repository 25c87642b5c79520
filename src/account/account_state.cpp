/*
 * Holds the account's state machine: it decides what each answer changes but starts no work
 * itself. Each start method that begins work hands out an id and makes it the active one, and the
 * matching finish method drops an answer whose id is no longer active. One flow id covers a whole
 * sign-in, from `start_sign_in` through `finish_auth_handoff` to `finish_auth_session_store`.
 * Validation and sign-out share one check id, so starting either makes the other's answer stale;
 * status fetches have their own. Nothing here takes a lock, so calls must not overlap.
 */
#include "account/account_state.h"

#include <limits>

#include "log/log.h"

namespace qm::account {
namespace {

constexpr const char* kAccountStateLog = "quimbral_desktop_vexa::account::state";

// The counter's value, which then grows by one, except at the largest value, where it stays.
std::uint64_t allocate(std::uint64_t& next) {
  const std::uint64_t id = next;
  // Without the test the counter would wrap to 0 and start over with ids from the beginning.
  if (next < std::numeric_limits<std::uint64_t>::max()) ++next;
  return id;
}

// With nothing active no id matches, not even 0, so an answer that arrives twice is applied once.
bool is_active(const std::optional<std::uint64_t>& active, std::uint64_t id) { return active && *active == id; }

std::string id_text(const std::optional<std::uint64_t>& id) { return id ? std::to_string(*id) : std::string("none"); }

void log_stale_flow(const char* message, const char* operation, std::uint64_t flow_id,
                    const std::optional<std::uint64_t>& active) {
  log::debug(kAccountStateLog, message,
             {{"operation", operation}, {"flow_id", flow_id}, {"active_flow_id", id_text(active)}});
}

void log_stale_check(const char* message, const char* operation, std::uint64_t check_id,
                     const std::optional<std::uint64_t>& active) {
  log::debug(kAccountStateLog, message,
             {{"operation", operation}, {"check_id", check_id}, {"active_check_id", id_text(active)}});
}

}  // namespace

// Gives up only this object's share of the flag without setting it, for a hand-off that has
// already ended.
void AccountState::release_cancel_flag() { handoff_cancel.reset(); }

// The flag is set before it is let go, because afterwards this object can't reach it; the worker's
// shared copy keeps it alive and sees the change.
void AccountState::cancel_cancel_flag() {
  if (handoff_cancel) handoff_cancel->store(true);
  release_cancel_flag();
}

// The common end of a cancelled, failed or disconnected sign-in. A session remembered from before
// it comes back, and `otherwise` is used only when there is none. The status was lost in the
// meantime, so the result carries what the caller needs to fetch it again.
std::optional<RestoredSession> AccountState::end_unsuccessful_sign_in(AuthState otherwise) {
  active_flow_id.reset();
  active_status_check_id.reset();
  account_status = AccountStatus::signed_out();
  // The exchange empties the slot, so a session is given back only once.
  if (auto previous = std::exchange(session_before_sign_in, std::nullopt)) {
    session_token = std::move(previous->token);
    // The email is copied here because the next line moves the user away.
    RestoredSession restored{previous->user.email, AccountStatusFetchReason::Retry};
    auth_state = AuthState::signed_in(std::move(previous->user));
    return restored;
  }
  session_token.reset();
  auth_state = std::move(otherwise);
  return std::nullopt;
}

// Replaces whatever was running: the earlier hand-off is told to stop, and pending validation,
// sign-out and status answers become stale.
SignInStart AccountState::start_sign_in() {
  cancel_cancel_flag();
  active_session_check_id.reset();
  active_status_check_id.reset();
  const std::uint64_t flow_id = allocate(next_flow_id);
  active_flow_id = flow_id;
  handoff_cancel = std::make_shared<std::atomic<bool>>(false);
  // A sign-in over a signed-in session keeps that session to give back; a sign-in over another
  // sign-in keeps the one remembered by the first.
  if (const auto* in = auth_state.get_if<AuthSignedIn>(); in && session_token) {
    // Must come before the state becomes signing in, since the user is read from it. When a second
    // sign-in starts over a waiting one, the state is no longer signed in, so the slot keeps what
    // the first one put there.
    session_before_sign_in = AuthSession{*session_token, in->user};
  }
  auth_state = AuthState::signing_in();
  account_status = AccountStatus::signed_out();
  // An address left from the earlier flow would otherwise be shown and copied for this one.
  unopened_sign_in_url.clear();
  sign_in_url.clear();
  return {handoff_cancel, flow_id};
}

// The token and any remembered session go at once, before storage is cleared, so no later failure
// can bring them back. The state stays checking until `finish_auth_session_clear`.
std::uint64_t AccountState::start_sign_out() {
  cancel_cancel_flag();
  active_flow_id.reset();
  active_status_check_id.reset();
  session_before_sign_in.reset();
  const std::uint64_t check_id = allocate(next_session_check_id);
  active_session_check_id = check_id;
  session_token.reset();
  auth_state = AuthState::checking();
  account_status = AccountStatus::signed_out();
  return check_id;
}

AuthHandoffFinish AccountState::finish_auth_handoff(std::uint64_t flow_id, AuthHandoffResult result) {
  if (!is_active(active_flow_id, flow_id)) {
    log_stale_flow("Ignoring stale auth handoff result", "auth_handoff_finish", flow_id, active_flow_id);
    return {};
  }
  // The worker has given its answer, so there is nothing left to cancel.
  release_cancel_flag();
  // The flow id stays active and the state stays signing in, because the session counts only after
  // it is stored. The remembered session is kept too, in case storing fails.
  if (result) return {AuthHandoffFinish::Kind::StoreSession, std::move(result).value(), {}, std::nullopt};
  const AuthHandoffError& error = result.error();
  // A cancelled sign-in is no error to show: without a session to give back it ends signed out,
  // with no message.
  if (error.kind == AuthHandoffErrorKind::Cancelled) {
    auto restored = end_unsuccessful_sign_in(AuthState::signed_out());
    return {AuthHandoffFinish::Kind::Cancelled, std::nullopt, {}, std::move(restored)};
  }
  std::string message = error.display();
  auto restored = end_unsuccessful_sign_in(AuthState::sign_in_failed(message));
  return {AuthHandoffFinish::Kind::Failed, std::nullopt, std::move(message), std::move(restored)};
}

// Asked before an address is used, so that a replaced sign-in can't open its page over the current
// one.
bool AccountState::auth_handoff_url_allowed(std::uint64_t flow_id) const {
  if (is_active(active_flow_id, flow_id)) return true;
  log_stale_flow("Ignoring stale auth handoff URL", "auth_handoff_open_url", flow_id, active_flow_id);
  return false;
}

AuthSessionStoreFinish AccountState::finish_auth_session_store(std::uint64_t flow_id,
                                                               Result<AuthSession, AuthSessionError> result) {
  if (!is_active(active_flow_id, flow_id)) {
    log_stale_flow("Ignoring stale auth session store result", "auth_session_store_finish", flow_id, active_flow_id);
    return {};
  }
  // The flow ends here whether or not storing worked.
  active_flow_id.reset();
  if (result) {
    AuthSession session = std::move(result).value();
    // Only now is the replaced session given up, since the new one is in storage.
    session_before_sign_in.reset();
    session_token = std::move(session.token);
    // The id and email are copied before the user is moved into the state. The status is not
    // fetched here; the reason in the result is for the caller's fetch.
    AuthSessionStoreFinish finish{AuthSessionStoreFinish::Kind::Stored, session.user.id, session.user.email,
                                  AccountStatusFetchReason::SignIn, {}, std::nullopt};
    auth_state = AuthState::signed_in(std::move(session.user));
    return finish;
  }
  // A failed write leaves the keychain's earlier item in place, so a replaced session is still good.
  std::string message = result.error().display();
  auto restored = end_unsuccessful_sign_in(AuthState::sign_in_failed(message));
  return {AuthSessionStoreFinish::Kind::Failed, {}, {}, AccountStatusFetchReason::SignIn, std::move(message),
          std::move(restored)};
}

AuthSessionClearFinish AccountState::finish_auth_session_clear(std::uint64_t check_id,
                                                               Result<void, AuthSessionError> result) {
  if (!is_active(active_session_check_id, check_id)) {
    log_stale_check("Ignoring stale auth session clear result", "auth_session_clear_finish", check_id,
                    active_session_check_id);
    return {};
  }
  // Memory is emptied first, whatever the result: a failed removal doesn't keep the user signed
  // in.
  active_session_check_id.reset();
  session_token.reset();
  active_status_check_id.reset();
  account_status = AccountStatus::signed_out();
  if (result) {
    auth_state = AuthState::signed_out();
    return {AuthSessionClearFinish::Kind::Cleared, {}};
  }
  // Not signed out, because the saved session may still be there. The state gets a fixed text,
  // while the error's own text goes only to the caller.
  auth_state = AuthState::unavailable("Could not remove the saved Quimbral session");
  return {AuthSessionClearFinish::Kind::Failed, result.error().display()};
}

// Without a token there is nothing to ask, so the status becomes signed out and no request is
// returned. A second fetch takes over from a running one: if 4 is pending and 5 starts, the answer
// to 4 is dropped.
std::optional<AccountStatusFetchRequest> AccountState::start_account_status_fetch(AccountStatusFetchReason reason) {
  if (!session_token) {
    account_status = AccountStatus::signed_out();
    active_status_check_id.reset();
    return std::nullopt;
  }
  const std::uint64_t check_id = allocate(next_status_check_id);
  active_status_check_id = check_id;
  account_status = AccountStatus::loading();
  return AccountStatusFetchRequest{*session_token, check_id, reason};
}

AccountStatusFetchFinish AccountState::finish_account_status_fetch(
    std::uint64_t check_id, Result<AccountSummary, server::ServerClientError> result) {
  if (!is_active(active_status_check_id, check_id)) {
    log_stale_check("Ignoring stale account status fetch result", "account_status_fetch_finish", check_id,
                    active_status_check_id);
    return {};
  }
  active_status_check_id.reset();
  if (result) {
    AccountSummary summary = std::move(result).value();
    // Taken before the summary is moved into the status.
    std::string plan(summary.plan_label());
    account_status = AccountStatus::ready(std::move(summary));
    return {AccountStatusFetchFinish::Kind::Loaded, std::move(plan), {}, false};
  }
  std::string message(result.error().user_message());
  // A failed fetch touches only the status; the token and the signed-in state stay, so a retry can
  // use them.
  account_status = AccountStatus::unavailable(message);
  return {AccountStatusFetchFinish::Kind::Failed, {}, std::move(message), result.error().retryable};
}

// The token in memory is kept and goes with the request; it is empty when none is held. A running
// status fetch becomes stale.
AuthSessionValidationRequest AccountState::start_auth_session_validation() {
  const std::uint64_t check_id = allocate(next_session_check_id);
  active_session_check_id = check_id;
  active_status_check_id.reset();
  auth_state = AuthState::checking();
  account_status = AccountStatus::signed_out();
  return {session_token, check_id};
}

AuthSessionValidationFinish AccountState::finish_auth_session_validation(std::uint64_t check_id,
                                                                         AuthSessionValidationOutcome outcome) {
  if (!is_active(active_session_check_id, check_id)) {
    log_stale_check("Ignoring stale saved-session validation result", "auth_session_validate_finish", check_id,
                    active_session_check_id);
    return {};
  }
  active_session_check_id.reset();
  // The answer's token and user replace those held before, and the account status is left for the
  // caller's fetch.
  if (auto* valid = std::get_if<SessionValid>(&outcome)) {
    session_token = std::move(valid->session.token);
    AuthSessionValidationFinish finish{AuthSessionValidationFinish::Kind::Restored, valid->session.user.email,
                                       AccountStatusFetchReason::SavedSession, {}};
    auth_state = AuthState::signed_in(std::move(valid->session.user));
    return finish;
  }
  active_status_check_id.reset();
  account_status = AccountStatus::signed_out();
  if (auto* unavailable = std::get_if<SessionUnavailable>(&outcome)) {
    // The token is kept although the user isn't shown as signed in, so the next
    // `start_auth_session_validation` can send it again.
    session_token = std::move(unavailable->token);
    auth_state = AuthState::unavailable(unavailable->message);
    return {AuthSessionValidationFinish::Kind::Unavailable, {}, AccountStatusFetchReason::SavedSession,
            std::move(unavailable->message)};
  }
  // Any other outcome means there is no usable session, so the token is dropped.
  session_token.reset();
  auth_state = AuthState::signed_out();
  return {AuthSessionValidationFinish::Kind::SignedOut, {}, AccountStatusFetchReason::SavedSession, {}};
}

// Turns a worker that went away without an answer into a failed sign-in, so the state can't wait
// forever. Returns false and changes nothing when the flow is no longer active.
bool AccountState::finish_auth_handoff_disconnected(std::uint64_t flow_id) {
  if (!is_active(active_flow_id, flow_id)) return false;
  release_cancel_flag();
  (void)end_unsuccessful_sign_in(AuthState::sign_in_failed("Auth handoff worker disconnected."));
  return true;
}

}  // namespace qm::account
