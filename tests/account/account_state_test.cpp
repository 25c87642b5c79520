// The account state machine: operation ids, stale results, and the sign-in state and account
// status each transition leaves.
#include <gtest/gtest.h>

#include <limits>

#include "account/account_state.h"
#include "free_account.h"
#include "log_capture.h"

namespace qm::account {
namespace {

using server::ServerClientError;

const AuthUser kUser{"user-1", "Ada Lovelace", "ada@example.com"};
// Differs from kUser in every field, so a test can tell a replaced session from a restored one.
const AuthUser kOtherUser{"user-2", "Grace Hopper", "grace@example.com"};

// The arguments are in the reverse order of the session's fields: the token comes first in
// AuthSession.
AuthSession session(const AuthUser& user, const char* token) { return {token, user}; }

// A state signed in with "old-token" and a loaded Free status.
AccountState signed_in_state() {
  // Goes through the real transitions and sets no field by hand, so the counters and active ids
  // are what a running program would have. Validation has to come first, because a status fetch
  // does not start without a session token.
  AccountState state;
  const auto validation = state.start_auth_session_validation();
  (void)state.finish_auth_session_validation(validation.check_id,
                                             SessionValid{session(kUser, "old-token")});
  // The fetch is optional and is dereferenced on the next line without a check. That holds because
  // the validation above has just stored "old-token".
  const auto fetch = state.start_account_status_fetch(AccountStatusFetchReason::SavedSession);
  (void)state.finish_account_status_fetch(fetch->check_id, testing::free_active_3_5_30());
  return state;
}

// The first state is checking, not signed out, so nothing offers a sign-in before the saved
// session has been looked at. The account status has no such state and begins as signed out.
TEST(AccountState, StartsCheckingWithEveryCounterAtOne) {
  const AccountState state;
  EXPECT_EQ(state.auth_state, AuthState::checking());
  EXPECT_EQ(state.account_status, AccountStatus::signed_out());
  EXPECT_FALSE(state.session_token);
  EXPECT_EQ(state.next_flow_id, 1u);
  EXPECT_EQ(state.next_session_check_id, 1u);
  EXPECT_EQ(state.next_status_check_id, 1u);
  // Each id is an optional, so this asks whether one is present, not whether it is nonzero. A
  // failure does not say which of the three was set.
  EXPECT_FALSE(state.active_flow_id || state.active_session_check_id || state.active_status_check_id);
}

// At the largest value the counters stay put and do not wrap to 0. The price is that two
// operations can then share an id.
TEST(AccountState, IdsSaturateAtTheLargestValue) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  AccountState state;
  // One below the limit, so the three sign-ins below show the last step up, from kMax - 1 to kMax,
  // and then the hold at kMax.
  state.next_flow_id = kMax - 1;
  state.next_session_check_id = kMax;
  state.next_status_check_id = kMax;
  EXPECT_EQ(state.start_sign_in().flow_id, kMax - 1);
  EXPECT_EQ(state.start_sign_in().flow_id, kMax);
  EXPECT_EQ(state.start_sign_in().flow_id, kMax);
  EXPECT_EQ(state.start_auth_session_validation().check_id, kMax);
  EXPECT_EQ(state.start_sign_out(), kMax);
  // Set by hand because the fetch below returns nothing without a token, and its result is
  // dereferenced directly.
  state.session_token.emplace("token");
  EXPECT_EQ(state.start_account_status_fetch(AccountStatusFetchReason::Retry)->check_id, kMax);
  EXPECT_EQ(state.start_account_status_fetch(AccountStatusFetchReason::Retry)->check_id, kMax);
}

// Starting a sign-in replaces the active flow, and whatever arrives later under the old id is
// dropped: the state stays as it was and the caller gets Ignored or false.
TEST(AccountState, ResultsOfAReplacedFlowAreStaleAndOnlyTwoAreLogged) {
  testing::LogCapture logs;
  AccountState state;
  // The flow ids are 1 and 2, as a new state counts from one. The log checks below rely on these
  // numbers.
  const auto first = state.start_sign_in();
  const auto second = state.start_sign_in();
  EXPECT_TRUE(first.cancel->load()) << "a newer sign-in cancels the earlier worker";
  EXPECT_FALSE(second.cancel->load());

  // A copy taken after the second start, so the comparison below shows that none of the stale
  // calls moved the sign-in state.
  const AccountState before = state;
  // The results are successes on purpose: even a valid session must not sign the user in once its
  // flow has been replaced.
  EXPECT_EQ(state.finish_auth_handoff(first.flow_id, session(kUser, "t")).kind, AuthHandoffFinish::Kind::Ignored);
  EXPECT_EQ(state.finish_auth_session_store(first.flow_id, session(kUser, "t")).kind,
            AuthSessionStoreFinish::Kind::Ignored);
  EXPECT_FALSE(state.finish_auth_handoff_disconnected(first.flow_id));
  EXPECT_FALSE(state.auth_handoff_url_allowed(first.flow_id));
  EXPECT_TRUE(state.auth_handoff_url_allowed(second.flow_id));
  EXPECT_EQ(state.auth_state, before.auth_state);
  EXPECT_EQ(state.active_flow_id, second.flow_id);

  const auto handoff = logs.with_message("Ignoring stale auth handoff result");
  // Exactly one entry, although a stale disconnect was reported as well: that call leaves no
  // message with this text. The ASSERT also guards the handoff[0] reads below.
  ASSERT_EQ(handoff.size(), 1u);
  EXPECT_EQ(handoff[0].value("flow_id"), "1");
  EXPECT_EQ(handoff[0].value("active_flow_id"), "2");
  // A late result is an ordinary outcome of starting over, so it is logged at Debug and not as a
  // warning.
  EXPECT_EQ(handoff[0].level, log::Level::Debug);
  EXPECT_EQ(logs.with_message("Ignoring stale auth session store result").size(), 1u);
  EXPECT_EQ(logs.with_message("Ignoring stale auth handoff URL").size(), 1u);
}

// Signing in takes two steps: the handoff delivers a session to be stored, and only the finished
// store makes the user signed in. The checks between them pin what must not have changed yet.
TEST(AccountState, SignInThatStoresItsSession) {
  AccountState state;
  (void)state.start_auth_session_validation();
  const auto start = state.start_sign_in();
  EXPECT_EQ(state.auth_state, AuthState::signing_in());
  EXPECT_FALSE(state.active_session_check_id) << "a sign-in makes a running validation stale";

  // On success this only hands the session back to the caller with StoreSession. The token and the
  // user are not taken over here, so a store that fails has nothing to undo.
  const auto handoff = state.finish_auth_handoff(start.flow_id, session(kUser, "new-token"));
  ASSERT_EQ(handoff.kind, AuthHandoffFinish::Kind::StoreSession);
  EXPECT_EQ(handoff.session, session(kUser, "new-token"));
  EXPECT_EQ(state.active_flow_id, start.flow_id) << "the flow stays active until the store finishes";
  EXPECT_EQ(state.auth_state, AuthState::signing_in());
  EXPECT_FALSE(state.handoff_cancel);
  EXPECT_FALSE(start.cancel->load()) << "a finished flow releases its flag without setting it";

  // Uses the same flow id as the handoff, which is why the flow had to stay active: had it been
  // cleared at the handoff, this result would count as stale.
  const auto stored = state.finish_auth_session_store(start.flow_id, session(kUser, "new-token"));
  ASSERT_EQ(stored.kind, AuthSessionStoreFinish::Kind::Stored);
  EXPECT_EQ(stored.user_id, "user-1");
  EXPECT_EQ(stored.email, "ada@example.com");
  // Tells the caller why the status fetch that follows is made; a restored saved session reports
  // SavedSession in the same place.
  EXPECT_EQ(stored.reason, AccountStatusFetchReason::SignIn);
  EXPECT_EQ(state.session_token, "new-token");
  EXPECT_EQ(state.auth_state, AuthState::signed_in(kUser));
  EXPECT_EQ(state.account_status, AccountStatus::signed_out()) << "the store starts the fetch next";
}

// With no earlier session there is nothing to fall back to. A cancel is the user's own choice and
// ends as signed out without a message; a timeout or a refused exchange ends as a failure that
// shows its text.
TEST(AccountState, UnsuccessfulSignInFromSignedOut) {
  const struct {
    const char* description;
    AuthHandoffError error;
    AuthHandoffFinish::Kind kind;
    AuthState after;
  } cases[] = {
      {"cancelled", AuthHandoffError::cancelled(), AuthHandoffFinish::Kind::Cancelled, AuthState::signed_out()},
      {"timed out", AuthHandoffError::timed_out(), AuthHandoffFinish::Kind::Failed,
       AuthState::sign_in_failed("Sign-in timed out")},
      {"refused exchange", AuthHandoffError::token_exchange("Server returned 403 Forbidden: no"),
       AuthHandoffFinish::Kind::Failed, AuthState::sign_in_failed("Token exchange failed: Server returned 403 Forbidden: no")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A new state is still at checking, and start_sign_in leaves that at once. A cancel therefore
    // ends in signed out and does not go back to checking.
    AccountState state;
    const auto start = state.start_sign_in();
    const auto finish = state.finish_auth_handoff(start.flow_id, Err{c.error});
    EXPECT_EQ(finish.kind, c.kind);
    // Empty because no session was held when the sign-in began; the re-sign-in test below covers
    // the other side.
    EXPECT_FALSE(finish.restored);
    EXPECT_EQ(state.auth_state, c.after);
    EXPECT_FALSE(state.active_flow_id);
    EXPECT_FALSE(state.session_token);
  }
}

// Covers a worker that goes away without delivering a result. Without this transition the state
// would stay at signing in, with an active flow that nothing finishes.
TEST(AccountState, DisconnectedWorkerFailsTheSignIn) {
  AccountState state;
  const auto start = state.start_sign_in();
  EXPECT_TRUE(state.finish_auth_handoff_disconnected(start.flow_id));
  EXPECT_EQ(state.auth_state, AuthState::sign_in_failed("Auth handoff worker disconnected."));
  EXPECT_FALSE(state.active_flow_id);
  EXPECT_FALSE(state.handoff_cancel);
  // The first call cleared the active flow, so a repeat under the same id finds nothing to end and
  // returns false.
  EXPECT_FALSE(state.finish_auth_handoff_disconnected(start.flow_id));
}

// A sign-in started while signed in that does not succeed gives the previous session back
// instead of leaving the user signed out in memory while the keychain still holds the token.
TEST(AccountState, UnsuccessfulReSignInRestoresThePreviousSession) {
  const struct {
    const char* description;
    // Ends the running sign-in in one particular way. It receives the flow id because a result
    // under another id would be ignored; the checks common to all endings follow in the loop.
    std::function<void(AccountState&, std::uint64_t flow_id)> end;
  } cases[] = {
      {"cancelled", [](AccountState& s, std::uint64_t id) {
         // The result names the restored user's email and gives Retry as the fetch reason, because
         // the status has to be loaded again for a session that was already known.
         EXPECT_EQ(s.finish_auth_handoff(id, Err{AuthHandoffError::cancelled()}).restored,
                   (RestoredSession{"ada@example.com", AccountStatusFetchReason::Retry}));
       }},
      {"failed", [](AccountState& s, std::uint64_t id) {
         const auto finish = s.finish_auth_handoff(id, Err{AuthHandoffError::timed_out()});
         EXPECT_EQ(finish.message, "Sign-in timed out");
         EXPECT_TRUE(finish.restored);
       }},
      {"session not stored", [](AccountState& s, std::uint64_t id) {
         (void)s.finish_auth_handoff(id, session(kOtherUser, "new-token"));
         // The handoff had already succeeded for the other user, so this is the last point at
         // which the sign-in can fail. The earlier user and token come back, not the ones just
         // received.
         const auto finish = s.finish_auth_session_store(id, Err{AuthSessionError{"locked"}});
         EXPECT_EQ(finish.message, "Keyring error: locked");
         EXPECT_TRUE(finish.restored);
       }},
      {"worker disconnected", [](AccountState& s, std::uint64_t id) {
         EXPECT_TRUE(s.finish_auth_handoff_disconnected(id));
       }},
      {"a second sign-in over the first, then cancelled", [](AccountState& s, std::uint64_t) {
         // The second start finds the state at signing in, not signed in. It must keep the session
         // saved by the first start; saving the current state afresh would lose the user to return
         // to.
         const auto again = s.start_sign_in();
         EXPECT_TRUE(s.finish_auth_handoff(again.flow_id, Err{AuthHandoffError::cancelled()}).restored);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    AccountState state = signed_in_state();
    const auto start = state.start_sign_in();
    EXPECT_EQ(state.session_token, "old-token") << "the token stays while the sign-in runs";
    c.end(state, start.flow_id);
    EXPECT_EQ(state.session_token, "old-token");
    EXPECT_EQ(state.auth_state, AuthState::signed_in(kUser));
    EXPECT_EQ(state.account_status, AccountStatus::signed_out()) << "the store fetches the status again";
    EXPECT_FALSE(state.active_flow_id);
    // The saved session is dropped once used, so that a later sign-in cannot bring back an
    // outdated one.
    EXPECT_FALSE(state.session_before_sign_in);
  }
}

// The counterpart of the restore: after a successful store the new user and token take over, and
// the saved session is forgotten.
TEST(AccountState, SuccessfulReSignInReplacesThePreviousSession) {
  AccountState state = signed_in_state();
  const auto start = state.start_sign_in();
  (void)state.finish_auth_handoff(start.flow_id, session(kOtherUser, "new-token"));
  (void)state.finish_auth_session_store(start.flow_id, session(kOtherUser, "new-token"));
  EXPECT_EQ(state.session_token, "new-token");
  EXPECT_EQ(state.auth_state, AuthState::signed_in(kOtherUser));
  EXPECT_FALSE(state.session_before_sign_in);
}

// Signing out has to end the running sign-in and drop the saved session. Otherwise the cancelled
// worker's late result would restore the user who has just signed out.
TEST(AccountState, SignOutDuringAReSignInForgetsThePreviousSession) {
  AccountState state = signed_in_state();
  const auto start = state.start_sign_in();
  const auto clear = state.start_sign_out();
  // Sign-out sets the flag so the worker can stop, unlike a flow that finishes by itself, which
  // only releases it.
  EXPECT_TRUE(start.cancel->load());
  EXPECT_EQ(state.finish_auth_handoff(start.flow_id, Err{AuthHandoffError::cancelled()}).kind,
            AuthHandoffFinish::Kind::Ignored);
  // The empty braces are the successful result of removing the saved session; FailedClear passes
  // an Err in the same place.
  EXPECT_EQ(state.finish_auth_session_clear(clear, {}).kind, AuthSessionClearFinish::Kind::Cleared);
  EXPECT_EQ(state.auth_state, AuthState::signed_out());
  EXPECT_FALSE(state.session_token);
  EXPECT_FALSE(state.session_before_sign_in);
}

// Whichever of the two was started last counts. Each block starts both in one order and then
// delivers the older result first.
TEST(AccountState, SignOutAndValidationMakeEachOtherStale) {
  {
    AccountState state;
    const auto validation = state.start_auth_session_validation();
    const auto clear = state.start_sign_out();
    // The stale validation carries a valid session. Accepting it would sign the user back in while
    // the sign-out is still running.
    EXPECT_EQ(state.finish_auth_session_validation(validation.check_id, SessionValid{session(kUser, "t")}).kind,
              AuthSessionValidationFinish::Kind::Ignored);
    EXPECT_EQ(state.finish_auth_session_clear(clear, {}).kind, AuthSessionClearFinish::Kind::Cleared);
  }
  {
    AccountState state = signed_in_state();
    const auto clear = state.start_sign_out();
    const auto validation = state.start_auth_session_validation();
    // The older clear even reports success but no longer decides the state; the validation started
    // after it does.
    EXPECT_EQ(state.finish_auth_session_clear(clear, {}).kind, AuthSessionClearFinish::Kind::Ignored);
    EXPECT_EQ(state.finish_auth_session_validation(validation.check_id, SessionSignedOut{}).kind,
              AuthSessionValidationFinish::Kind::SignedOut);
  }
}

// A failed removal does not give the session back. The token is gone from memory and the status is
// reset, and the state says that the saved session could not be removed.
TEST(AccountState, FailedClear) {
  AccountState state = signed_in_state();
  const auto clear = state.start_sign_out();
  const auto finish = state.finish_auth_session_clear(clear, Err{AuthSessionError{"denied"}});
  EXPECT_EQ(finish.kind, AuthSessionClearFinish::Kind::Failed);
  // The result carries the keyring's own detail, while the state below shows a general sentence
  // for the user. The two texts are meant to differ.
  EXPECT_EQ(finish.message, "Keyring error: denied");
  EXPECT_EQ(state.auth_state, AuthState::unavailable("Could not remove the saved Quimbral session"));
  EXPECT_EQ(state.account_status, AccountStatus::signed_out());
  EXPECT_FALSE(state.session_token);
}

TEST(AccountState, ValidationOutcomes) {
  {
    AccountState state;
    const auto request = state.start_auth_session_validation();
    // No token is held in memory yet, so the request carries none.
    EXPECT_FALSE(request.cached_token);
    const auto finish = state.finish_auth_session_validation(request.check_id, SessionValid{session(kUser, "t")});
    EXPECT_EQ(finish.kind, AuthSessionValidationFinish::Kind::Restored);
    EXPECT_EQ(finish.email, "ada@example.com");
    EXPECT_EQ(finish.reason, AccountStatusFetchReason::SavedSession);
    EXPECT_EQ(state.account_status, AccountStatus::signed_out()) << "Loading comes with the fetch";
  }
  {
    AccountState state;
    const auto request = state.start_auth_session_validation();
    (void)state.finish_auth_session_validation(
        request.check_id, SessionUnavailable{"Could not reach Quimbral account services", "kept"});
    EXPECT_EQ(state.session_token, "kept");
    EXPECT_EQ(state.auth_state, AuthState::unavailable("Could not reach Quimbral account services"));
    // The token was kept although the user is not signed in, so the next request can carry it as
    // its cached token.
    EXPECT_EQ(state.start_auth_session_validation().cached_token, "kept") << "a retry validates the kept token";
  }
  {
    AccountState state;
    // The same outcome but with no token to keep. It must leave the token absent, not present and
    // empty, since its presence is what allows a status fetch.
    const auto request = state.start_auth_session_validation();
    (void)state.finish_auth_session_validation(request.check_id,
                                               SessionUnavailable{"Could not access the system keyring", {}});
    EXPECT_FALSE(state.session_token);
  }
}

TEST(AccountState, StatusFetch) {
  AccountState state;
  // Without a session token no fetch starts: the return is empty, and neither the status nor the
  // active id changes. A caller has to check the result before using it.
  EXPECT_FALSE(state.start_account_status_fetch(AccountStatusFetchReason::Retry));
  EXPECT_EQ(state.account_status, AccountStatus::signed_out());
  EXPECT_FALSE(state.active_status_check_id);

  state = signed_in_state();
  const auto first = state.start_account_status_fetch(AccountStatusFetchReason::Retry);
  // Starting again replaces the first fetch, so the first answer below is ignored although it is a
  // good one. The status stays at loading until the second is finished.
  const auto second = state.start_account_status_fetch(AccountStatusFetchReason::Retry);
  EXPECT_EQ(first->session_token, "old-token");
  EXPECT_EQ(state.account_status, AccountStatus::loading());
  EXPECT_EQ(state.finish_account_status_fetch(first->check_id, testing::free_active_3_5_30()).kind,
            AccountStatusFetchFinish::Kind::Ignored);
  const auto failed = state.finish_account_status_fetch(
      second->check_id, Err{ServerClientError::grpc(server::ServerOperation::GetAccountStatus, 14, "down")});
  EXPECT_EQ(failed.kind, AccountStatusFetchFinish::Kind::Failed);
  // The error here is built with gRPC code 14 and is reported as retryable, in contrast to the
  // contract refusals in the conversion tests.
  EXPECT_TRUE(failed.retryable);
  // The state shows the same message the result carries. Comparing the two keeps this test
  // independent of the exact wording.
  EXPECT_EQ(state.account_status, AccountStatus::unavailable(failed.message));
  EXPECT_EQ(state.auth_state, AuthState::signed_in(kUser)) << "a failed fetch leaves the user signed in";

  // A failed fetch does not block the next one: the token is still held, so a new fetch starts and
  // can end in a loaded status.
  const auto third = state.start_account_status_fetch(AccountStatusFetchReason::Retry);
  const auto loaded = state.finish_account_status_fetch(third->check_id, testing::free_active_3_5_30());
  EXPECT_EQ(loaded.kind, AccountStatusFetchFinish::Kind::Loaded);
  EXPECT_EQ(loaded.plan_label, "Free Plan");
  EXPECT_EQ(state.account_status, AccountStatus::ready(testing::free_active_3_5_30()));
}

}  // namespace
}  // namespace qm::account
