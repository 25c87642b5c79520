// The account store over scripted session and status services: what each operation logs, tells
// the user and leaves in the state, with the real hand-off worker against a loopback site where
// a sign-in needs a browser.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "account/account_store.h"
#include "account/auth_handoff.h"
#include "free_account.h"
#include "log_capture.h"
#include "loopback_server.h"
#include "platform/fake/recording_url_opener.h"
#include "platform/secret_service_dbus.h"
#include "run_until.h"

namespace qm::account {
namespace {

using server::ServerClientError;

// The two users tell the sessions apart: kUser belongs to the saved session of "old-token",
// kNewUser is whom the site's exchange returns with "new-token". A test can thus see from the
// state alone whether a re-sign-in took over or was rolled back.
const AuthUser kUser{"user-1", "Ada Lovelace", "ada@example.com"};
const AuthUser kNewUser{"user-2", "Grace Hopper", "grace@example.com"};

using qm::testing::free_active_3_5_30;

// What the scripted services answer and what they were asked; touched from pool threads.
struct Script {
  // Guards every field below. It is not recursive, so a service must finish its note() call before
  // taking the lock itself, and a test must not call seen() while holding it.
  std::mutex mutex;
  // A fixture that scripts nothing starts signed out, as both validations answer SessionSignedOut
  // until a test sets something else.
  AuthSessionValidationOutcome saved = SessionSignedOut{};
  AuthSessionValidationOutcome token_check = SessionSignedOut{};
  std::optional<AuthSessionError> store_error;
  // Answers are used up front to back, one per fetch. Once the queue is empty each further fetch
  // gets the free active plan, so a test queues only the answers that differ from that.
  std::deque<Result<AccountSummary, ServerClientError>> statuses;
  std::vector<std::string> calls;

  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so the result stays valid while pool threads go on adding
  // calls.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Builds the JSON by joining strings without escaping, so the token and the user's fields must
// hold no quotes or backslashes.
std::string site_exchange_answer(const AuthUser& user, const char* token) {
  return std::string(R"({"token":")") + token + R"(","user":{"id":")" + user.id + R"(","name":")" + user.name +
         R"(","email":")" + user.email + R"("}})";
}

// Holds everything an AccountStore is built from, plus the script, log and counters to check it
// by. The store is declared last because it is built from the members above it. Nothing posted to
// main runs until a test pumps it through until() or main.run_all(), which lets a test look at the
// state between a call and its effects.
struct Fixture {
  core::ManualExecutor main;
  core::ThreadPoolExecutor pool{8};
  std::shared_ptr<Script> script = std::make_shared<Script>();
  testing::LoopbackServer site;
  std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
  // The scripted status service ignores the client it is handed, so no status fetch connects to
  // this address.
  std::shared_ptr<server::ServerStore> server = std::make_shared<server::ServerStore>(
      main, server::ServerClient::create({"http://127.0.0.1:9", server::ServerEndpointSource::Environment}).value());
  testing::LogCapture log;
  // Counts hand-off workers that have returned, not ones that started. Atomic because the worker's
  // thread raises it while the test thread reads it.
  std::atomic<int> workers_ended{0};
  std::unique_ptr<AccountStore> store;

  // The hand-off worker decides which services are used: without one, the whole argument is
  // replaced by the scripted set, including any other service the caller filled in. With one, the
  // argument is passed on as it is and nothing in it is scripted.
  explicit Fixture(AccountServices services = {}) {
    // The route is in place before the store exists, so a worker can exchange its token as soon as
    // a callback arrives.
    site.serve("/api/auth/desktop/exchange", {200, site_exchange_answer(kNewUser, "new-token"), "application/json"});
    if (!services.run_auth_handoff_worker) services = scripted_services();
    store = std::make_unique<AccountStore>(main, pool, server, SessionStoreKind{MemorySessionStore{}},
                                           std::move(services), opener, site.url(""));
  }
  ~Fixture() {
    // The store goes first, then the pool is shut down while the other members are still alive.
    // The scripted worker uses main and workers_ended through the fixture's pointer, so it must
    // have ended before those are destroyed.
    store.reset();
    pool.shutdown(std::chrono::seconds(5));
  }

  // Each service first notes its call as "name:reason:token", with the parts it has, and then
  // answers from the script. The lambdas hold their own shared pointer to the script, except the
  // hand-off worker, which captures the fixture itself and so must not outlive it.
  AccountServices scripted_services() {
    AccountServices services;
    services.validate_saved_session = [s = script](SessionValidationReason reason, const SessionStoreKind&) {
      // Noted before the lock below is taken, since note() locks the same mutex. The other
      // services keep this order too.
      s->note(std::string("validate_saved:") + std::string(label(reason)));
      std::lock_guard lock(s->mutex);
      return s->saved;
    };
    services.validate_session_token = [s = script](SessionValidationReason reason, std::string token,
                                                   const SessionStoreKind&) {
      s->note(std::string("validate_token:") + std::string(label(reason)) + ":" + token);
      std::lock_guard lock(s->mutex);
      return s->token_check;
    };
    services.store_signed_in_session = [s = script](AuthSession session,
                                                    const SessionStoreKind&) -> Result<AuthSession, AuthSessionError> {
      s->note("store:" + session.token);
      std::lock_guard lock(s->mutex);
      // The attempt is already noted at this point, so a failed store still shows up in seen().
      // The error stays set and fails later stores as well.
      if (s->store_error) return Err{*s->store_error};
      return session;
    };
    services.clear_saved_session = [s = script](const SessionStoreKind&) -> Result<void, AuthSessionError> {
      s->note("clear");
      return {};
    };
    services.fetch_account_status = [s = script](const server::ServerClient&, std::string token,
                                                 AccountStatusFetchReason reason)
        -> Result<AccountSummary, ServerClientError> {
      s->note("status:" + std::string(server::label(reason)) + ":" + token);
      std::lock_guard lock(s->mutex);
      // An unscripted fetch succeeds, which is why most tests reach AccountStatusReady without
      // queuing anything.
      if (s->statuses.empty()) return free_active_3_5_30();
      auto answer = std::move(s->statuses.front());
      s->statuses.pop_front();
      return answer;
    };
    // Runs the real worker, with only the site's origin changed to the loopback server. The origin
    // is copied when the services are made, so the site must already be listening by then.
    services.run_auth_handoff_worker = [this, origin = site.url("")](std::uint64_t flow_id,
                                                                     AuthHandoffCancelFlag cancel,
                                                                     core::Sender<AuthHandoffWorkerEvent> events) {
      AuthHandoffConfig config;
      config.site_origin = origin;
      run_auth_handoff_worker(flow_id, std::move(cancel), std::move(events), config);
      // Raised before the empty task is posted, so a test woken by that task already sees the new
      // count.
      ++workers_ended;
      main.post([] {});  // wakes a test waiting on the main executor
    };
    return services;
  }

  template <class Predicate>
  bool until(Predicate done) {
    // Pumps main on the test's own thread until the predicate holds; the result is false when it
    // never did, hence the ASSERT_TRUE around the calls.
    return testing::run_until(main, done);
  }
  std::vector<std::string> user_events() const {
    std::vector<std::string> out;
    for (const auto& event : log.events()) {
      // rfind with position 0 matches only at the start, so this keeps events whose target begins
      // with the store's module name. Of those, only events carrying a user_event are returned, in
      // the order they were logged.
      if (event.target.rfind("quimbral_desktop_vexa::account::store", 0) != 0) continue;
      if (auto text = event.value("user_event")) out.push_back(*text);
    }
    return out;
  }
  // Signs in with a saved token "old-token" for kUser and a loaded status.
  void restore_saved_session() {
    {
      // The lock ends with this block, before activate() sets off a validation that needs the same
      // mutex on another thread.
      std::lock_guard lock(script->mutex);
      script->saved = SessionValid{{"old-token", kUser}};
    }
    store->activate();
    // A fatal assertion only returns from this helper; the calling test would go on after it.
    ASSERT_TRUE(until([&] { return store->state().account_status.get_if<AccountStatusReady>() != nullptr; }));
    // Only the log is cleared. The script still holds the startup validation and the first status
    // fetch, so callers look at seen().back() rather than at the whole list.
    log.clear();
  }
  // The port of the sign-in page the store opened last.
  std::uint16_t opened_port() const {
    // The first '=' in the address is the one after "redirect", so everything behind it is the
    // encoded target. Decoded, it reads like
    // "/auth/desktop?port=54321&code_challenge=...&state=...". At least one page must have been
    // opened, as back() needs an element.
    const std::string target = percent_decode(opener->opened.back().substr(opener->opened.back().find('=') + 1));
    // Skips the five characters of "port=", and the number then runs to the next '&':
    // "port=54321&code_challenge" gives 54321.
    const auto at = target.find("port=") + 5;
    return static_cast<std::uint16_t>(std::stoi(target.substr(at, target.find('&', at) - at)));
  }
  std::string opened_state() const {
    const std::string target = percent_decode(opener->opened.back().substr(opener->opened.back().find('=') + 1));
    // The state is the last parameter, so it runs to the end of the target; 6 is the length of
    // "state=".
    return target.substr(target.find("state=") + 6);
  }
};

// The scripted browser's callback: sends the request line and reads the answer.
std::string browser_callback(std::uint16_t port, const std::string& query) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

TEST(AccountStore, StartWithoutASavedSession) {
  Fixture f;
  f.store->activate();
  // Holds before main has been pumped even once, so activate() itself sets the checking state
  // instead of waiting for the validation to begin.
  EXPECT_EQ(f.store->state().auth_state, AuthState::checking());
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state == AuthState::signed_out(); }));
  EXPECT_EQ(f.user_events(), (std::vector<std::string>{"Checking saved Quimbral session.", "No saved Quimbral session."}));
  EXPECT_EQ(f.script->seen(), (std::vector<std::string>{"validate_saved:startup"}));
  EXPECT_EQ(f.store->snapshot().titlebar_action, TitlebarAccountAction::SignIn);
}

TEST(AccountStore, RestoredSessionLogsSignedInAndLoadingThenTheStatus) {
  Fixture f;
  {
    std::lock_guard lock(f.script->mutex);
    f.script->saved = SessionValid{{"old-token", kUser}};
  }
  f.store->activate();
  ASSERT_TRUE(f.until([&] { return f.store->state().account_status.get_if<AccountStatusReady>() != nullptr; }));
  const auto finished = f.log.with_message("Finished Quimbral saved-session validation");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].value("auth_state"), "Signed in");
  // The status is already "Loading" in this event because the fetch was started before the event
  // was written.
  EXPECT_EQ(finished[0].value("account_status"), "Loading");
  EXPECT_EQ(f.user_events(),
            (std::vector<std::string>{"Checking saved Quimbral session.", "Loading Quimbral account status.",
                                      "Restored Quimbral session for ada@example.com.",
                                      "Loaded Quimbral account status: Free Plan"}))
      << "the fetch starts before the validation's outcome is logged";
  // The reason tells what led to a fetch: "saved-session" after a restore, "sign-in" after a
  // browser sign-in and "retry" when the status is asked for again.
  EXPECT_EQ(f.script->seen(), (std::vector<std::string>{"validate_saved:startup", "status:saved-session:old-token"}));
  EXPECT_EQ(f.store->snapshot().titlebar_action, TitlebarAccountAction::Upgrade);
}

TEST(AccountStore, BrowserSignInOpensThePageThenStoresTheSessionAndFetchesTheStatus) {
  Fixture f;
  f.store->activate();
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state == AuthState::signed_out(); }));
  f.log.clear();
  f.store->sign_in();
  EXPECT_EQ(f.store->state().auth_state, AuthState::signing_in());
  ASSERT_TRUE(f.until([&] { return !f.opener->opened.empty(); }));
  // The port differs from run to run, so only the address up to the encoded "port=" is compared.
  EXPECT_EQ(f.opener->opened[0].rfind(f.site.url("") + "/login?redirect=%2Fauth%2Fdesktop%3Fport%3D", 0), 0u);
  EXPECT_FALSE(f.log.with_message("Opened Quimbral sign-in URL").at(0).value("url")) << "the URL is not logged";

  std::string page;
  // The browser needs its own thread because the test thread has to keep pumping main. Port and
  // state are copied before the thread starts; page is shared by reference and is read only after
  // the join.
  std::thread browser([&, port = f.opened_port(), state = f.opened_state()] {
    page = browser_callback(port, "token=one-time&state=" + state);
  });
  ASSERT_TRUE(f.until([&] { return f.store->state().account_status.get_if<AccountStatusReady>() != nullptr; }));
  browser.join();
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_EQ(f.store->state().auth_state, AuthState::signed_in(kNewUser));
  EXPECT_EQ(f.store->session_token(), "new-token");
  // The callback's "one-time" token never reaches these services. The worker trades it at the site
  // for "new-token", and that is what gets stored and used for the status.
  EXPECT_EQ(f.script->seen(), (std::vector<std::string>{"validate_saved:startup", "store:new-token", "status:sign-in:new-token"}));
  EXPECT_EQ(f.user_events(),
            (std::vector<std::string>{"Opening Quimbral sign-in in browser.", "Opened Quimbral sign-in page.",
                                      "Saving Quimbral session.", "Signed in as grace@example.com.",
                                      "Loading Quimbral account status.", "Loaded Quimbral account status: Free Plan"}));
}

TEST(AccountStore, ASecondSignInReplacesTheFirstWhoseLaterEventsGoNowhere) {
  Fixture f;
  f.store->sign_in();
  f.store->sign_in();
  // One ended worker is the replaced first flow; the second keeps waiting for its callback, so the
  // count stays at 1.
  ASSERT_TRUE(f.until([&] { return !f.opener->opened.empty() && f.workers_ended == 1; }));
  const auto failed = f.log.with_message("Auth handoff worker failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("flow_id"), "1");
  // Delivers whatever is still queued on main, so a late event of flow 1 would have had its chance
  // to change the state checked next.
  f.main.run_all();
  EXPECT_EQ(f.opener->opened.size(), 1u) << "only the active flow's page opens";
  EXPECT_EQ(f.store->state().active_flow_id, 2u);
  EXPECT_EQ(f.store->state().auth_state, AuthState::signing_in());
  EXPECT_EQ(f.log.with_message("Started Quimbral sign-in handoff").size(), 2u);
}

TEST(AccountStore, SignOutDuringASignInCancelsItAndClears) {
  Fixture f;
  f.store->sign_in();
  // Called before main is pumped, so a page address the worker may already have sent can only be
  // handled after the sign-out.
  f.store->sign_out();
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state == AuthState::signed_out(); }));
  ASSERT_TRUE(f.until([&] { return f.workers_ended == 1; }));
  f.main.run_all();
  EXPECT_TRUE(f.opener->opened.empty()) << "the page of a flow that was signed out of never opens";
  // The store was never activated, so there is no validation in the list, and the cancelled flow
  // stored nothing.
  EXPECT_EQ(f.script->seen(), (std::vector<std::string>{"clear"}));
  EXPECT_TRUE(f.log.contains("Signed out of Quimbral"));
}

// A sign-in started while signed in that is cancelled leaves the user signed in as before (the
// keychain still holds that session) and fetches the status again.
TEST(AccountStore, CancelledReSignInGivesThePreviousSessionBack) {
  Fixture f;
  f.restore_saved_session();
  f.store->sign_in();
  ASSERT_TRUE(f.until([&] { return !f.opener->opened.empty(); }));
  // Sets the worker's flag directly rather than calling cancel_sign_in(), so the store learns of
  // the cancel from the worker's own result.
  f.store->state().handoff_cancel->store(true);  // what a newer flow or a sign-out would do
  ASSERT_TRUE(f.until([&] { return f.store->state().account_status.get_if<AccountStatusReady>() != nullptr; }));
  EXPECT_EQ(f.store->state().auth_state, AuthState::signed_in(kUser));
  EXPECT_EQ(f.store->session_token(), "old-token");
  EXPECT_EQ(f.script->seen().back(), "status:retry:old-token");
  EXPECT_EQ(f.log.with_message("Quimbral sign-in was cancelled").at(0).value("restored_session"), "true");
}

// A browser that started and crashed leaves the sign-in waiting for a callback that never comes:
// while it waits, the snapshot offers Cancel, the address to copy and the titlebar's Sign in, and
// Cancel ends it at once; the worker stops, and a late callback finds nobody listening.
TEST(AccountStore, AWaitingSignInCanBeCancelledAndShowsItsAddress) {
  Fixture f;
  f.store->activate();
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state == AuthState::signed_out(); }));
  f.store->cancel_sign_in();
  EXPECT_EQ(f.store->state().auth_state, AuthState::signed_out()) << "nothing to cancel";
  f.store->sign_in();
  // Taken before main is pumped: the flow has started but its address is not known yet, and Cancel
  // is offered all the same.
  const AccountSnapshot before_url = f.store->snapshot();
  EXPECT_EQ(before_url.card.second_action, AccountCardAction::CancelSignIn);
  EXPECT_EQ(before_url.settings.rows.at(0).action, SettingsAccountAction::CancelSignIn);
  EXPECT_EQ(before_url.titlebar_action, TitlebarAccountAction::SignIn);
  ASSERT_TRUE(f.until([&] { return !f.opener->opened.empty(); }));
  f.main.run_all();
  const std::string url = f.opener->opened.back();
  const AccountSnapshot waiting = f.store->snapshot();
  EXPECT_EQ(waiting.card.action, AccountCardAction::CopySignInUrl) << "the browser took the address, and may crash";
  EXPECT_EQ(waiting.card.second_action, AccountCardAction::CancelSignIn);
  // Must be fatal, since back() on an empty list is undefined.
  ASSERT_FALSE(waiting.card.lines.empty());
  EXPECT_EQ(waiting.card.lines.back(), url);
  EXPECT_EQ(waiting.settings.rows.at(0).detail, url);
  EXPECT_EQ(waiting.settings.rows.at(0).action, SettingsAccountAction::CancelSignIn);
  EXPECT_EQ(waiting.titlebar_action, TitlebarAccountAction::SignIn);
  // Port and state are kept from the flow before it is cancelled, so the late callback below is
  // one the worker would have accepted.
  const std::uint16_t port = f.opened_port();
  const std::string state = f.opened_state();

  f.store->cancel_sign_in();
  // Checked without pumping main: cancel_sign_in() changes the state itself and does not wait for
  // the worker to report back.
  EXPECT_EQ(f.store->state().auth_state, AuthState::signed_out()) << "the cancel waits for nothing";
  EXPECT_EQ(f.store->snapshot().titlebar_action, TitlebarAccountAction::SignIn);
  EXPECT_NE(f.store->snapshot().card.second_action, AccountCardAction::CancelSignIn);
  EXPECT_TRUE(f.log.contains("Quimbral sign-in was cancelled"));
  ASSERT_TRUE(f.until([&] { return f.workers_ended == 1; })) << "the worker went on waiting";
  (void)browser_callback(port, "token=one-time&state=" + state);
  f.main.run_all();
  EXPECT_EQ(f.store->state().auth_state, AuthState::signed_out()) << "a callback after the cancel signed in";
  // Neither a "store" nor a "clear" follows the startup check, so cancelling touches no saved
  // session.
  EXPECT_EQ(f.script->seen(), (std::vector<std::string>{"validate_saved:startup"}));
}

TEST(AccountStore, FailedSessionStoreDuringAReSignInGivesThePreviousSessionBack) {
  Fixture f;
  f.restore_saved_session();
  {
    std::lock_guard lock(f.script->mutex);
    // The exchange at the site still succeeds here; only the saving of the session it returned
    // fails.
    f.script->store_error = AuthSessionError{"collection is locked"};
  }
  f.store->sign_in();
  ASSERT_TRUE(f.until([&] { return !f.opener->opened.empty(); }));
  std::thread browser([&, port = f.opened_port(), state = f.opened_state()] {
    (void)browser_callback(port, "token=one-time&state=" + state);
  });
  ASSERT_TRUE(f.until([&] { return f.log.contains("Quimbral sign-in session could not be stored"); }));
  browser.join();
  EXPECT_EQ(f.store->state().auth_state, AuthState::signed_in(kUser));
  EXPECT_EQ(f.store->session_token(), "old-token");
  const auto events = f.user_events();
  // The script supplies only "collection is locked"; the "Keyring error: " prefix is added when
  // the error is put into words.
  EXPECT_NE(std::find(events.begin(), events.end(), "Quimbral sign-in failed: Keyring error: collection is locked"),
            events.end());
}

TEST(AccountStore, WorkerThatEndsWithoutAResult) {
  AccountServices services;
  // Returning destroys the sender without anything sent, so the store sees the channel close with
  // no result. Passing a worker also keeps the fixture from swapping in the scripted services.
  services.run_auth_handoff_worker = [](std::uint64_t, AuthHandoffCancelFlag, core::Sender<AuthHandoffWorkerEvent>) {};
  Fixture f(std::move(services));
  f.store->sign_in();
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state != AuthState::signing_in(); }));
  EXPECT_EQ(f.store->state().auth_state, AuthState::sign_in_failed("Auth handoff worker disconnected."));
  EXPECT_EQ(f.user_events().back(), "Quimbral sign-in worker disconnected.");
}

TEST(AccountStore, StatusFailureThenRetryFetchesAgain) {
  Fixture f;
  {
    std::lock_guard lock(f.script->mutex);
    // Only one failure is queued: the first fetch takes it, and the retry finds the queue empty
    // and gets the free plan.
    f.script->statuses.push_back(Err{ServerClientError::transport("connection refused")});
  }
  {
    std::lock_guard lock(f.script->mutex);
    f.script->saved = SessionValid{{"old-token", kUser}};
  }
  f.store->activate();
  ASSERT_TRUE(f.until([&] { return f.store->state().account_status.get_if<AccountStatusUnavailable>() != nullptr; }));
  // A failed status fetch leaves the user signed in; only the account status becomes unavailable.
  EXPECT_EQ(f.store->state().auth_state, AuthState::signed_in(kUser));
  // Built from an error with a different detail, "x" instead of "connection refused", so the
  // comparison also shows that the user's sentence does not carry the transport detail.
  const std::string message(ServerClientError::transport("x").user_message());
  EXPECT_EQ(f.user_events().back(), "Quimbral account status unavailable: " + message);
  EXPECT_EQ(f.log.with_message("Quimbral account status fetch failed").at(0).value("retryable"), "true");

  f.store->retry_account_check();
  ASSERT_TRUE(f.until([&] { return f.store->state().account_status.get_if<AccountStatusReady>() != nullptr; }));
  EXPECT_EQ(f.script->seen().back(), "status:retry:old-token");
}

TEST(AccountStore, RetryWhileUnavailableValidatesTheKeptToken) {
  Fixture f;
  {
    std::lock_guard lock(f.script->mutex);
    // The validation could not be completed, so the result carries the token along for a later
    // attempt.
    f.script->saved = SessionUnavailable{"Could not reach Quimbral account services", "kept-token"};
    f.script->token_check = SessionValid{{"kept-token", kUser}};
  }
  f.store->activate();
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state.get_if<AuthUnavailable>() != nullptr; }));
  EXPECT_EQ(f.user_events().back(), "Quimbral session unavailable: Could not reach Quimbral account services");
  f.store->retry_account_check();
  ASSERT_TRUE(f.until([&] { return f.store->state().account_status.get_if<AccountStatusReady>() != nullptr; }));
  // The retry checks the kept token through validate_session_token instead of reading the saved
  // session again. The fetch after it counts as "saved-session", not as "retry".
  EXPECT_EQ(f.script->seen(), (std::vector<std::string>{"validate_saved:startup", "validate_token:retry:kept-token",
                                                        "status:saved-session:kept-token"}));
}

TEST(AccountStore, EndpointChangeRefetchesOnlyWhenSignedIn) {
  Fixture f;
  f.store->activate();
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state == AuthState::signed_out(); }));
  // Taken before the change, so that waiting for a higher number proves the store has handled the
  // notification. Without this, the missing fetch below could just mean that nothing had been
  // delivered yet.
  const auto delivered = f.store->notifications_delivered();
  f.server->set_endpoint(server::ServerEndpoint::local());
  ASSERT_TRUE(f.until([&] { return f.store->notifications_delivered() > delivered; }));
  EXPECT_EQ(f.script->seen(), (std::vector<std::string>{"validate_saved:startup"}));

  Fixture g;
  g.restore_saved_session();
  g.server->set_endpoint(server::ServerEndpoint::local());
  // seen() is never empty here, as the restore has already left two calls, so back() is valid each
  // time the predicate runs.
  ASSERT_TRUE(g.until([&] { return g.script->seen().back() == "status:retry:old-token"; }));
  const auto started = g.log.with_message("Started Quimbral account status fetch");
  // The restore cleared the log, so the single event is the refetch and not the first fetch.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].value("endpoint_source"), "debug-local");
}

TEST(AccountStore, SiteLinksOpenThePricingAndAccountPages) {
  Fixture f;
  f.store->open_upgrade_link();
  f.store->open_manage_billing_link();
  // Both pages are opened within the calls themselves; main is never pumped in this test.
  EXPECT_EQ(f.opener->opened, (std::vector<std::string>{f.site.url("/pricing"), f.site.url("/account")}));
  const auto pricing = f.log.with_message("Opened Quimbral pricing page");
  ASSERT_EQ(pricing.size(), 1u);
  EXPECT_EQ(pricing[0].value("destination"), "pricing");
  EXPECT_EQ(pricing[0].value("url"), f.site.url("/pricing"));
  EXPECT_EQ(f.user_events(), (std::vector<std::string>{"Opened Quimbral pricing page.", "Opened Quimbral account page."}));
}

}  // namespace
}  // namespace qm::account

namespace qm::account {
namespace {

// No browser took the sign-in page: the log says so instead of claiming it opened, the card
// shows the address with a Copy button, and the flow still waits for the callback, which signs in.
TEST(AccountStore, WithoutABrowserTheSignInShowsItsAddressToCopy) {
  Fixture f;
  // The opener still records the address when it answers false, which lets the test read the port
  // and state as usual.
  f.opener->answer = false;
  f.store->activate();
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state == AuthState::signed_out(); }));
  f.log.clear();
  f.store->sign_in();
  ASSERT_TRUE(f.until([&] { return !f.opener->opened.empty(); }));
  // Lets the store finish handling the failed opening before the log and the snapshot are
  // compared.
  f.main.run_all();
  EXPECT_EQ(f.user_events(),
            (std::vector<std::string>{"Opening Quimbral sign-in in browser.",
                                      "No browser opened the Quimbral sign-in page; its address is shown to copy."}));
  EXPECT_TRUE(f.log.with_message("Opened Quimbral sign-in URL").empty());
  const AccountSnapshot shown = f.store->snapshot();
  EXPECT_EQ(shown.card.action, AccountCardAction::CopySignInUrl);
  ASSERT_EQ(shown.card.lines.size(), 2u);
  EXPECT_EQ(shown.card.lines.back(), f.opener->opened.back());
  EXPECT_EQ(shown.unopened_sign_in_url, f.opener->opened.back());
  EXPECT_EQ(shown.settings.rows.at(0).detail, f.opener->opened.back());

  // Can run on the test thread without pumping main, because the worker makes the exchange and
  // answers the browser on its own thread. The store takes over the session only in the wait that
  // follows.
  const std::string page = browser_callback(f.opened_port(), "token=one-time&state=" + f.opened_state());
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state.is_signed_in(); }));
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_NE(f.store->snapshot().card.action, AccountCardAction::CopySignInUrl);

  // The next sign-in whose browser opens shows no stale address.
  f.opener->answer = true;
  f.store->sign_in();
  // The opener keeps the first address too, so the second page is recognised by the count reaching
  // 2.
  ASSERT_TRUE(f.until([&] { return f.opener->opened.size() == 2; }));
  f.main.run_all();
  // opened.back() is now the second flow's address, so a card still showing the first one would
  // fail here.
  EXPECT_EQ(f.store->snapshot().card.lines.back(), f.opener->opened.back()) << "the new sign-in's own address";
  EXPECT_TRUE(f.store->snapshot().unopened_sign_in_url.empty());
}

// Without a keyring the session could not be kept: the sign-in fails at once with the sentence
// naming the missing service, before any browser opens or any callback is awaited.
TEST(AccountStore, WithoutAKeyringTheSignInFailsAtOnceNamingTheMissingService) {
  Fixture f;
  AccountServices services = f.scripted_services();
  std::atomic<int> checks{0};
  // Added on top of the scripted services, which still count workers and would note any call, so
  // the test can show that nothing went past this check.
  services.check_session_storage = [&checks](const SessionStoreKind&) -> Result<void, platform::KeyringMissing> {
    ++checks;
    return Err{platform::KeyringMissing{platform::KeyringMissing::Kind::NoKeyring}};
  };
  // Replaces the store the fixture built with its in-memory session kind by one that uses the
  // keychain kind and the storage check above.
  f.store = std::make_unique<AccountStore>(f.main, f.pool, f.server, SessionStoreKind{KeychainSessionStore{"quimbral"}},
                                           std::move(services), f.opener, f.site.url(""));
  f.store->sign_in();
  ASSERT_TRUE(f.until([&] { return f.store->state().auth_state.get_if<AuthSignInFailed>() != nullptr; }));
  EXPECT_EQ(f.store->state().auth_state, AuthState::sign_in_failed(platform::kNoSecretServiceText));
  // One sign-in asks the storage check once; the failure is not tried again by itself.
  EXPECT_EQ(checks.load(), 1);
  EXPECT_TRUE(f.opener->opened.empty()) << "no browser page for a session that could not be kept";
  EXPECT_EQ(f.workers_ended.load(), 0) << "no callback listener was started";
  EXPECT_EQ(f.store->snapshot().card.action, AccountCardAction::RetrySignIn);
}

}  // namespace
}  // namespace qm::account
