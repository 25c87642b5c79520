/*
 * Drives the account's sign-in, sign-out, saved-session check and status fetch from the main
 * thread. Each operation asks the account state for an id, runs its blocking service call in the
 * background, and returns through a finish method that hands the id and result to the state and
 * acts on the kind it gets back. A sign-in passes through two such steps, the browser handoff and
 * then storing the session, under one flow id. Storing, clearing and validating share a single
 * task slot, so starting one replaces another. An Ignored result must leave the slots alone,
 * because they may already belong to a newer operation.
 */
#include "account/account_store.h"

#include "log/log.h"

namespace qm::account {
namespace {

constexpr const char* kAccountStoreLog = "quimbral_desktop_vexa::account::store";

// The path brings its own leading slash, so the origin has to come without a trailing one.
void open_site_page(platform::UrlOpener& opener, std::string_view site_origin, std::string_view path,
                    std::string_view destination, const char* message, const char* user_event) {
  const std::string url = std::string(site_origin) + std::string(path);
  opener.open_url(url);
  log::info(kAccountStoreLog, message,
            {{"operation", "external_link_open"}, {"destination", destination}, {"url", url}, {"user_event", user_event}});
}

}  // namespace

void open_upgrade_link(platform::UrlOpener& opener, std::string_view site_origin) {
  open_site_page(opener, site_origin, "/pricing", "pricing", "Opened Quimbral pricing page",
                 "Opened Quimbral pricing page.");
}

void open_manage_billing_link(platform::UrlOpener& opener, std::string_view site_origin) {
  open_site_page(opener, site_origin, "/account", "account", "Opened Quimbral account page",
                 "Opened Quimbral account page.");
}

// Starts no work; that waits for activate(). The background executor is kept by reference and has
// to outlive the store, while the main one goes to Observable and is reached later through
// main_executor().
AccountStore::AccountStore(core::Executor& main, core::Executor& background,
                           std::shared_ptr<server::ServerStore> server, SessionStoreKind session_store,
                           AccountServices services, std::shared_ptr<platform::UrlOpener> url_opener,
                           std::string site_origin)
    : Observable(main),
      background_(background),
      session_store_(std::move(session_store)),
      server_store_(std::move(server)),
      services_(std::move(services)),
      url_opener_(std::move(url_opener)),
      site_origin_(std::move(site_origin)) {}

// The sign-in worker is posted straight to the background executor, so destroying the task slots
// does not reach it; the shared flag is the only way to tell it to stop.
AccountStore::~AccountStore() {
  // A worker still waiting for the browser stops within one poll; its later events go nowhere.
  if (state_.handoff_cancel) state_.handoff_cancel->store(true);
}

// The observer captures this, so its subscription must not outlive the store. Being the last
// member declared, endpoint_observation_ is destroyed first, before the state and slots its
// callback uses.
void AccountStore::activate() {
  start_auth_session_validation(SessionValidationReason::Startup);
  if (server_store_) endpoint_observation_ = server_store_->observe([this] { on_server_endpoint_changed(); });
}

// The two steps belong together: clearing the id makes a late result stale, and emptying the slot
// cancels the task. With the slot alone emptied, the state would go on naming a check whose result
// never arrives.
void AccountStore::drop_status_fetch() {
  state_.active_status_check_id.reset();
  status_task_ = {};
}

// Clears the session and status slots first, so no earlier validation, store or fetch reports into
// the new attempt. The worker then talks to the main thread only through the channel, whose events
// either open the address or finish the flow.
void AccountStore::sign_in() {
  session_task_ = {};
  drop_status_fetch();
  // Plain names, not a structured binding: the lambdas below capture them, which clang before 16
  // refuses for bindings (the fuzz build uses Debian 12's clang 14).
  SignInStart start = state_.start_sign_in();
  const std::uint64_t flow_id = start.flow_id;
  // The state keeps the other reference to this flag, which is how cancel_sign_in and the
  // destructor reach the worker after it has been posted.
  AuthHandoffCancelFlag cancel = std::move(start.cancel);
  auto [sender, receiver] = core::make_channel<AuthHandoffWorkerEvent>();
  // The worker is in no slot: it ends by itself (finished, timed out, or through the flag).
  background_.post([run = services_.run_auth_handoff_worker, check = services_.check_session_storage,
                    kind = session_store_, flow_id, cancel, sender = std::move(sender)]() mutable {
    // Without a keyring the session could not be kept: fail now, before the browser opens.
    if (check) {
      // A missing keyring is sent as an ordinary finished event, so it takes the same route as any
      // failed handoff, including giving back a session this attempt replaced.
      if (auto storage = check(kind); !storage) {
        (void)sender.send(AuthHandoffFinished{flow_id, Err{AuthHandoffError::no_keyring(storage.error().message())}});
        return;
      }
    }
    // Without a worker function nothing is sent, and the sender goes away with this closure; the
    // flow then ends through the disconnect callback below instead of waiting for ever.
    if (run) run(flow_id, std::move(cancel), std::move(sender));
  });
  // Shared by both callbacks, each of which holds its own copy of the pointer. It lets the closing
  // callback tell a normal end, where the channel closes after the finished event, from a worker
  // that went away without a result.
  auto finished = std::make_shared<bool>(false);
  handoff_task_ = core::listen(
      main_executor(), std::move(receiver),
      [this, flow_id, finished](AuthHandoffWorkerEvent event) {
        if (*finished) return;
        // Opening the address does not end the flow, so finished stays false and the listener
        // keeps waiting for the result.
        if (auto* open = std::get_if<AuthHandoffOpenUrl>(&event)) {
          open_auth_handoff_url(open->flow_id, open->url);
          return;
        }
        *finished = true;
        // std::get throws if the event holds another alternative, so a new kind of worker event
        // needs its own branch above this line.
        finish_auth_handoff(flow_id, std::move(std::get<AuthHandoffFinished>(event).result));
      },
      [this, flow_id, finished] {
        if (!*finished) on_handoff_disconnected(flow_id);
      });
  log::info(kAccountStoreLog, "Started Quimbral sign-in handoff",
            {{"operation", "auth_sign_in_start"}, {"flow_id", flow_id}, {"auth_state", state_.auth_state.label()},
             {"user_event", "Opening Quimbral sign-in in browser."}});
  notify();
}

// Does nothing unless a sign-in is running under an active flow id, so a late or repeated click is
// harmless.
void AccountStore::cancel_sign_in() {
  if (!state_.auth_state.get_if<AuthSigningIn>() || !state_.active_flow_id) return;
  // The worker stops waiting within one poll; the outcome is applied now, so that the page does
  // not wait on a worker stuck elsewhere.
  if (state_.handoff_cancel) state_.handoff_cancel->store(true);
  // The id is passed by value, so the state may clear active_flow_id while handling the call. The
  // worker's own result, if it still comes, then carries an id that is no longer active and is
  // dropped.
  finish_auth_handoff(*state_.active_flow_id, Err{AuthHandoffError::cancelled()});
}

// Runs when the channel closes without a finished event. The state is asked first, because for an
// inactive flow the slots cleared below may belong to a newer sign-in.
void AccountStore::on_handoff_disconnected(std::uint64_t flow_id) {
  if (!state_.finish_auth_handoff_disconnected(flow_id)) return;
  handoff_task_ = {};
  drop_status_fetch();
  log::warn(kAccountStoreLog, "Auth handoff worker disconnected",
            {{"operation", "auth_handoff_worker"}, {"flow_id", flow_id},
             {"user_event", "Quimbral sign-in worker disconnected."}});
  // This path gets no RestoredSession record, so being signed in at this point is the sign that
  // the state gave back the session the attempt had replaced. Its status fetch was dropped above
  // and has to start again.
  if (state_.auth_state.is_signed_in()) start_account_status_fetch(AccountStatusFetchReason::Retry);
  notify();
}

// The flow check comes before any effect, so an address from a superseded sign-in is neither
// stored nor opened. sign_in_url is then set whether or not a browser takes the address;
// unopened_sign_in_url is set only when none does.
void AccountStore::open_auth_handoff_url(std::uint64_t flow_id, const std::string& url) {
  if (!state_.auth_handoff_url_allowed(flow_id)) return;
  state_.sign_in_url = url;
  if (url_opener_ && url_opener_->open_url(url)) {
    log::info(kAccountStoreLog, "Opened Quimbral sign-in URL",
              {{"operation", "auth_handoff_open_url"}, {"flow_id", flow_id},
               {"user_event", "Opened Quimbral sign-in page."}});
  } else {
    // No browser took the address (no opener, or xdg-open could not start): the sign-in panel
    // shows it with a Copy button, and the flow goes on waiting for the callback.
    state_.unopened_sign_in_url = url;
    log::warn(kAccountStoreLog, "Could not open Quimbral sign-in URL in a browser",
              {{"operation", "auth_handoff_open_url"}, {"flow_id", flow_id},
               {"user_event", "No browser opened the Quimbral sign-in page; its address is shown to copy."}});
  }
  notify();
}

// Reached both from the worker's listener and from cancel_sign_in; whichever comes first settles
// the flow, and the state ignores the other. Success is not yet a completed sign-in: the session
// must still be stored, and finish_auth_session_store continues under the same flow id.
void AccountStore::finish_auth_handoff(std::uint64_t flow_id, AuthHandoffResult result) {
  AuthHandoffFinish finish = state_.finish_auth_handoff(flow_id, std::move(result));
  switch (finish.kind) {
    case AuthHandoffFinish::Kind::Ignored: return;
    case AuthHandoffFinish::Kind::StoreSession:
      handoff_task_ = {};
      // The session is filled in for the StoreSession kind only, so it may be dereferenced here
      // but not in the other cases.
      session_task_ = core::spawn(
          background_, main_executor(),
          [store = services_.store_signed_in_session, kind = session_store_,
           session = std::move(*finish.session)](std::stop_token) mutable {
            // An empty service function becomes an ordinary error result, so it ends in the Failed
            // branch of finish_auth_session_store; calling it would throw std::bad_function_call
            // on the background thread.
            return store ? store(std::move(session), kind)
                         : Result<AuthSession, AuthSessionError>(Err{AuthSessionError{"no session storage"}});
          },
          [this, flow_id](Result<AuthSession, AuthSessionError> stored) {
            finish_auth_session_store(flow_id, std::move(stored));
          });
      log::info(kAccountStoreLog, "Quimbral sign-in handoff finished; storing session",
                {{"operation", "auth_handoff_finish"}, {"flow_id", flow_id}, {"auth_state", state_.auth_state.label()},
                 {"user_event", "Saving Quimbral session."}});
      notify();
      return;
    case AuthHandoffFinish::Kind::Cancelled:
      handoff_task_ = {};
      // The drop has to come before the restored session's fetch starts a few lines down; the
      // other way round it would cancel that new fetch.
      drop_status_fetch();
      log::info(kAccountStoreLog, "Quimbral sign-in was cancelled",
                {{"operation", "auth_handoff_finish"}, {"flow_id", flow_id},
                 {"restored_session", finish.restored.has_value()}, {"user_event", "Quimbral sign-in was cancelled."}});
      if (finish.restored) start_account_status_fetch(finish.restored->reason);
      notify();
      return;
    case AuthHandoffFinish::Kind::Failed:
      handoff_task_ = {};
      report_sign_in_failure("Quimbral sign-in failed", "auth_handoff_finish", flow_id, finish.message, finish.restored);
      return;
  }
}

// The second half of a sign-in. The state has already applied the result when the switch runs, so
// the labels logged below describe the new state rather than the one before it.
void AccountStore::finish_auth_session_store(std::uint64_t flow_id, Result<AuthSession, AuthSessionError> result) {
  AuthSessionStoreFinish finish = state_.finish_auth_session_store(flow_id, std::move(result));
  switch (finish.kind) {
    case AuthSessionStoreFinish::Kind::Ignored: return;
    case AuthSessionStoreFinish::Kind::Stored:
      session_task_ = {};
      log::info(kAccountStoreLog, "Quimbral sign-in session stored",
                {{"operation", "auth_session_store_finish"}, {"flow_id", flow_id}, {"user_id", finish.user_id},
                 {"auth_state", state_.auth_state.label()}, {"account_status", state_.account_status.label()},
                 {"user_event", "Signed in as " + finish.email + "."}});
      // Works only after the state has taken in the stored session, since the fetch gets its token
      // from there and not from this result.
      start_account_status_fetch(finish.reason);
      notify();
      return;
    case AuthSessionStoreFinish::Kind::Failed:
      session_task_ = {};
      report_sign_in_failure("Quimbral sign-in session could not be stored", "auth_session_store_finish", flow_id,
                             finish.message, finish.restored);
      return;
  }
}

// Both callers empty their own slot first, as only they know whether the handoff or the store step
// failed. Here the old fetch is dropped before the restored session's fetch starts, so the drop
// cannot cancel the new one.
void AccountStore::report_sign_in_failure(std::string_view line, std::string_view operation, std::uint64_t flow_id,
                                          const std::string& message, const std::optional<RestoredSession>& restored) {
  drop_status_fetch();
  log::warn(kAccountStoreLog, line,
            {{"operation", operation}, {"flow_id", flow_id}, {"error", message},
             {"restored_session", restored.has_value()}, {"user_event", "Quimbral sign-in failed: " + message}});
  if (restored) start_account_status_fetch(restored->reason);
  notify();
}

// Stops listening to a running sign-in and drops the status fetch before asking the state for the
// new id. Assigning session_task_ also replaces a store or validation still in that slot, so its
// result cannot arrive in the middle of the sign-out.
void AccountStore::sign_out() {
  handoff_task_ = {};
  drop_status_fetch();
  const std::uint64_t check_id = state_.start_sign_out();
  session_task_ = core::spawn(
      background_, main_executor(),
      [clear = services_.clear_saved_session, kind = session_store_](std::stop_token) {
        return clear ? clear(kind) : Result<void, AuthSessionError>(Err{AuthSessionError{"no session storage"}});
      },
      [this, check_id](Result<void, AuthSessionError> cleared) {
        finish_auth_session_clear(check_id, std::move(cleared));
      });
  log::info(kAccountStoreLog, "Started Quimbral sign-out",
            {{"operation", "auth_sign_out"}, {"check_id", check_id}, {"auth_state", state_.auth_state.label()},
             {"account_status", state_.account_status.label()}, {"user_event", "Signing out of Quimbral."}});
  notify();
}

// Cleared and Failed empty the same slots and both notify; they differ only in what is logged.
// What the account looks like after a failure is decided inside the state call, before the switch.
void AccountStore::finish_auth_session_clear(std::uint64_t check_id, Result<void, AuthSessionError> result) {
  AuthSessionClearFinish finish = state_.finish_auth_session_clear(check_id, std::move(result));
  switch (finish.kind) {
    case AuthSessionClearFinish::Kind::Ignored: return;
    case AuthSessionClearFinish::Kind::Cleared:
      session_task_ = {};
      drop_status_fetch();
      log::info(kAccountStoreLog, "Signed out of Quimbral",
                {{"operation", "auth_session_clear_finish"}, {"check_id", check_id},
                 {"auth_state", state_.auth_state.label()}, {"user_event", "Signed out of Quimbral."}});
      notify();
      return;
    case AuthSessionClearFinish::Kind::Failed:
      session_task_ = {};
      drop_status_fetch();
      log::warn(kAccountStoreLog, "Quimbral sign-out failed",
                {{"operation", "auth_session_clear_finish"}, {"check_id", check_id}, {"error", finish.message},
                 {"user_event", "Quimbral sign-out failed: " + finish.message}});
      notify();
      return;
  }
}

// Checks a session without opening the browser, at start-up and on Retry. It notifies by itself,
// so callers need not do so again.
void AccountStore::start_auth_session_validation(SessionValidationReason reason) {
  drop_status_fetch();
  AuthSessionValidationRequest request = state_.start_auth_session_validation();
  const bool has_cached_session = request.cached_token.has_value();
  const std::uint64_t check_id = request.check_id;
  session_task_ = core::spawn(
      background_, main_executor(),
      [saved = services_.validate_saved_session, token = services_.validate_session_token, kind = session_store_,
       cached = std::move(request.cached_token), reason](std::stop_token) mutable -> AuthSessionValidationOutcome {
        // A token held in memory is checked directly, and the saved session is read only when
        // there is none. A cached token without its service function does not fall back to the
        // saved one; it ends as unavailable. The move happens only on the branch that returns, so
        // the last line can still hand the token back with the outcome.
        if (cached && token) return token(reason, std::move(*cached), kind);
        if (!cached && saved) return saved(reason, kind);
        return SessionUnavailable{"Could not access the system keyring", std::move(cached)};
      },
      [this, check_id, reason](AuthSessionValidationOutcome outcome) {
        finish_auth_session_validation(check_id, reason, std::move(outcome));
      });
  log::info(kAccountStoreLog, "Started Quimbral saved-session validation",
            {{"operation", "auth_session_validate_start"}, {"check_id", check_id}, {"reason", label(reason)},
             {"has_cached_session", has_cached_session}, {"user_event", "Checking saved Quimbral session."}});
  notify();
}

// The reason serves only the log; the id alone decides whether the outcome still counts.
void AccountStore::finish_auth_session_validation(std::uint64_t check_id, SessionValidationReason reason,
                                                  AuthSessionValidationOutcome outcome) {
  AuthSessionValidationFinish finish = state_.finish_auth_session_validation(check_id, std::move(outcome));
  // Each applied outcome fills in its own text, so that one log line and one notify after the
  // switch serve all three. An ignored outcome returns before either.
  std::string user_event;
  switch (finish.kind) {
    case AuthSessionValidationFinish::Kind::Ignored: return;
    case AuthSessionValidationFinish::Kind::SignedOut:
      session_task_ = {};
      drop_status_fetch();
      user_event = "No saved Quimbral session.";
      break;
    case AuthSessionValidationFinish::Kind::Restored:
      session_task_ = {};
      // No drop is needed first, unlike in the other two cases: the start call either replaces the
      // task in the status slot or, without a token, drops it.
      start_account_status_fetch(finish.reason);
      user_event = "Restored Quimbral session for " + finish.email + ".";
      break;
    case AuthSessionValidationFinish::Kind::Unavailable:
      session_task_ = {};
      drop_status_fetch();
      user_event = "Quimbral session unavailable: " + finish.message;
      break;
  }
  log::info(kAccountStoreLog, "Finished Quimbral saved-session validation",
            {{"operation", "auth_session_validate_finish"}, {"check_id", check_id}, {"reason", label(reason)},
             {"auth_state", state_.auth_state.label()}, {"account_status", state_.account_status.label()},
             {"has_cached_session", state_.session_token.has_value()}, {"user_event", user_event}});
  notify();
}

// The state decides whether a fetch is possible and supplies the token and id together. Without a
// token any older fetch is dropped as well, so no earlier result can show up for an account that
// has no session.
void AccountStore::start_account_status_fetch(AccountStatusFetchReason reason) {
  auto request = state_.start_account_status_fetch(reason);
  if (!request) {
    drop_status_fetch();
    log::debug(kAccountStoreLog, "Skipped account status fetch without a session token",
               {{"operation", "account_status_fetch_start"}, {"reason", server::label(reason)}});
    return;
  }
  // A copy of the current client: a later endpoint switch does not move this fetch.
  const server::ServerClient client = server_store_->client();
  const std::uint64_t check_id = request->check_id;
  log::info(kAccountStoreLog, "Started Quimbral account status fetch",
            {{"operation", "account_status_fetch_start"}, {"check_id", check_id}, {"reason", server::label(reason)},
             {"endpoint", client.endpoint().url}, {"endpoint_source", server::label(client.endpoint().source)},
             {"user_event", "Loading Quimbral account status."}});
  // Filling the slot cancels a fetch that is still there. The token is moved into the closure, so
  // request->session_token must not be read after this statement.
  status_task_ = core::spawn(
      background_, main_executor(),
      [fetch = services_.fetch_account_status, client, token = std::move(request->session_token),
       reason](std::stop_token) mutable -> Result<AccountSummary, server::ServerClientError> {
        if (!fetch) return Err{server::ServerClientError::runtime("no account status call")};
        return fetch(client, std::move(token), reason);
      },
      [this, check_id, reason](Result<AccountSummary, server::ServerClientError> result) {
        finish_account_status_fetch(check_id, reason, std::move(result));
      });
}

// Touches the status slot only, leaving a running session task alone. As in the other finish
// methods, an ignored result returns without notifying, since nothing has changed for observers.
void AccountStore::finish_account_status_fetch(std::uint64_t check_id, AccountStatusFetchReason reason,
                                               Result<AccountSummary, server::ServerClientError> result) {
  AccountStatusFetchFinish finish = state_.finish_account_status_fetch(check_id, std::move(result));
  switch (finish.kind) {
    case AccountStatusFetchFinish::Kind::Ignored: return;
    case AccountStatusFetchFinish::Kind::Loaded:
      status_task_ = {};
      log::info(kAccountStoreLog, "Quimbral account status loaded",
                {{"operation", "account_status_fetch_finish"}, {"check_id", check_id},
                 {"reason", server::label(reason)}, {"account_status", state_.account_status.label()},
                 {"user_event", "Loaded Quimbral account status: " + finish.plan_label}});
      notify();
      return;
    case AccountStatusFetchFinish::Kind::Failed:
      status_task_ = {};
      log::warn(kAccountStoreLog, "Quimbral account status fetch failed",
                {{"operation", "account_status_fetch_finish"}, {"check_id", check_id},
                 {"reason", server::label(reason)}, {"error", finish.message}, {"retryable", finish.retryable},
                 {"user_event", "Quimbral account status unavailable: " + finish.message}});
      notify();
      return;
  }
}

// A result from the previous endpoint must not be applied, so the fetch is dropped even when no
// new one follows. If a sign-in or validation is still running, no fetch starts here; its own
// finish method starts one later, with the client that is current by then.
void AccountStore::on_server_endpoint_changed() {
  drop_status_fetch();
  if (state_.session_token && state_.auth_state.is_signed_in()) {
    start_account_status_fetch(AccountStatusFetchReason::Retry);
  }
  notify();
}

// Both conditions are needed: a token alone does not count while the state is not signed in, and
// the session is then validated from the start.
void AccountStore::retry_account_check() {
  if (!state_.session_token || !state_.auth_state.is_signed_in()) {
    start_auth_session_validation(SessionValidationReason::Retry);
    return;
  }
  start_account_status_fetch(AccountStatusFetchReason::Retry);
  // Needed on this path only: starting a fetch does not notify, whereas the validation above does
  // so itself.
  notify();
}

// The account:: qualifier is required, because inside the class the plain name finds this member,
// which takes no arguments. Without an opener the call does nothing.
void AccountStore::open_upgrade_link() {
  if (url_opener_) account::open_upgrade_link(*url_opener_, site_origin_);
}

void AccountStore::open_manage_billing_link() {
  if (url_opener_) account::open_manage_billing_link(*url_opener_, site_origin_);
}

}  // namespace qm::account
