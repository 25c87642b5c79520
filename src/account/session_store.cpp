/*
 * Loads, checks, saves and removes the one session token kept under a keychain service name.
 * Validation takes the token from the store kind or the credential store, sends it as a bearer
 * token in a GET to the site, and sorts the answer into signed out, valid or unavailable. A
 * rejected token, or an answer naming no user, leads to removal of the saved one; network trouble,
 * other statuses and malformed answers keep it for a later try. Saving and removing go through the
 * same credential store, chosen by open_entry, and each step is logged with its operation and
 * service but without the token.
 */
#include "account/session_store.h"

#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/auth_state.h"
#include "log/log.h"
#include "server/server_client.h"

namespace qm::account {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "quimbral_desktop_vexa::account::session";
constexpr long kTimeoutMs = 30'000;
// 10 MiB, or 10,485,760 bytes. It is enforced twice: by curl on an announced length, and by
// collect_body on the bytes that arrive.
constexpr std::size_t kMaxBody = 10 * 1024 * 1024;

constexpr const char* kCouldNotReach = "Could not reach Quimbral account services";
constexpr const char* kCouldNotVerify = "Could not verify the saved Quimbral session";

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Kinds other than the keychain one have no service name of their own, so the default serves as
// the key in their store too.
std::string service_name(const SessionStoreKind& kind) {
  if (const auto* keychain = std::get_if<KeychainSessionStore>(&kind.kind)) return keychain->service;
  return kDefaultKeychainService;
}

// The site's own store, else the process-wide one (never null).
std::shared_ptr<CredentialStore> open_entry(const SessionStoreKind& kind, const SessionSite& site) {
  if (site.credentials) return site.credentials;
  return default_credential_store(kind);
}

// Without `since` the event has no elapsed_ms field; the first line of an operation is logged that
// way, as nothing has been timed yet.
void log_keychain(qm::log::Level level, std::string_view message, std::string_view operation,
                  const std::string& service, std::optional<Clock::time_point> since,
                  std::optional<std::string> error = std::nullopt) {
  qm::log::Event event{level, kTarget, std::string(message), {}};
  event.fields.emplace_back("operation", operation);
  event.fields.emplace_back("service", service);
  event.fields.emplace_back("account", kSessionAccount);
  if (since) event.fields.emplace_back("elapsed_ms", elapsed_ms(*since));
  if (error) event.fields.emplace_back("error", *error);
  qm::log::write_event(std::move(event));
}

// Has three shapes. Completed: status and body are valid. Not completed with status 0: no usable
// answer, see `error`. Not completed with another status: the server answered, but its body went
// past the cap, so the status can be judged and the body cannot.
struct HttpAnswer {
  bool completed = false;
  long status = 0;
  std::string body;
  std::string error;  // when not completed
};

// curl's write callback, called once per piece of the body. Returning a number other than the
// bytes offered makes curl stop with CURLE_WRITE_ERROR. With 10,485,000 bytes held, a piece of
// 1,000 would make 10,486,000, over the cap, so 0 is returned and the piece is not stored; a body
// of exactly 10,485,760 bytes still passes.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<HttpAnswer*>(user);
  const size_t bytes = size * count;
  if (answer->body.size() + bytes > kMaxBody) return 0;  // a longer body is a read failure
  answer->body.append(data, bytes);
  return bytes;
}

// A fresh client for one GET with a bearer token: 30 s for the whole request, 10 MiB of body.
HttpAnswer get_with_bearer(const std::string& url, const std::string& token) {
  // curl's global setup must precede the first handle. call_once lets one thread do it while
  // others arriving at the same time wait for it to finish.
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpAnswer answer;
  // Checked before any curl object exists, so this early return has nothing to free. Status stays
  // 0, and the caller handles it like an unreachable server.
  auto bearer = server::bearer_metadata_value(token);
  if (!bearer) {
    answer.error = "the session token cannot form a header value";
    return answer;
  }
  CURL* handle = curl_easy_init();
  if (!handle) {
    answer.error = "the HTTPS client could not be created";
    return answer;
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string header_line = "Authorization: " + bearer.value();
  // curl does not copy the header list, so it must stay alive until the request is over; it is
  // freed after curl_easy_perform.
  curl_slist* headers = curl_slist_append(nullptr, header_line.c_str());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  // Keeps curl from using signals for its timeouts, which would be unsound in a process with
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // the token goes to the origin only
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  // Acts when the server announces the length. An answer without one, such as a chunked one, is
  // stopped by collect_body.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) {
    answer.completed = true;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  } else {
    // curl may leave the buffer empty for some errors; the general text for the code is used then.
    answer.error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    // A body past the cap was read, not cut short by the network.
    if (code == CURLE_WRITE_ERROR || code == CURLE_FILESIZE_EXCEEDED) {
      // The status is fetched for an oversized body alone. Other failures leave it at 0 even if
      // headers had arrived, and validate_session_token relies on that: 0 means "could not reach",
      // while an oversized 401 still counts as a rejection.
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
      answer.error = "the answer is longer than 10 MiB";
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return answer;
}

void log_validation(qm::log::Level level, std::string_view message, SessionValidationReason reason,
                    Clock::time_point since, std::vector<qm::log::Field> extra = {}) {
  qm::log::Event event{level, kTarget, std::string(message), {}};
  event.fields.emplace_back("operation", "auth_session_validate");
  event.fields.emplace_back("reason", label(reason));
  event.fields.emplace_back("elapsed_ms", elapsed_ms(since));
  for (auto& field : extra) event.fields.push_back(std::move(field));
  qm::log::write_event(std::move(event));
}

// Used once the server has disowned the token. If the removal fails, the outcome is Unavailable
// with no token, so that the caller is not handed a rejected token to keep.
AuthSessionValidationOutcome clear_invalid_session_or_unavailable(const SessionStoreKind& kind, const SessionSite& site) {
  auto cleared = clear_saved_session(kind, site);
  if (cleared) return SessionSignedOut{};
  qm::log::warn(kTarget, "Invalid Quimbral session could not be removed",
                {{"operation", "auth_session_clear"}, {"error", cleared.error().message}});
  return SessionUnavailable{"Could not remove the saved Quimbral session", std::nullopt};
}

// Duplicate keys make an answer malformed; the JSON reader would keep the last one silently.
bool has_duplicate_keys(std::string_view body) {
  // A stack with one set of seen keys per open object, innermost last. {"id":1,"user":{"id":2}} is
  // fine, because the two "id" keys fall into different sets; {"id":1,"id":2} is a duplicate,
  // because the second insert fails.
  std::vector<std::set<std::string>> objects;
  bool duplicate = false;
  auto check = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start: objects.emplace_back(); break;
      case nlohmann::json::parse_event_t::object_end:
        if (!objects.empty()) objects.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!objects.empty() && !objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      case nlohmann::json::parse_event_t::array_start:
      case nlohmann::json::parse_event_t::array_end:
      case nlohmann::json::parse_event_t::value: break;
    }
    // Returning true keeps the element and lets the walk go on; the parsed value itself is not
    // used, just the flag set along the way.
    return true;
  };
  [[maybe_unused]] const nlohmann::json walked = nlohmann::json::parse(body.begin(), body.end(), check, false);
  return duplicate;
}

}  // namespace


// `detail` means different things by kind: a whole sentence for Unread, but the bare field name
// for MissingField and FieldNotString. With "name", the latter gives "user.name" is not a string.
std::string SessionResponseError::message() const {
  switch (kind) {
    case Kind::Unread: return detail;
    case Kind::NotJson: return "the answer is not JSON";
    case Kind::NotObject: return "the answer is not a JSON object";
    case Kind::RepeatedKey: return "the answer repeats a key";
    case Kind::UserNotObject: return "\"user\" is not an object";
    case Kind::MissingField: return fmt::format("\"user\" has no \"{}\"", detail);
    case Kind::FieldNotString: return fmt::format("\"user.{}\" is not a string", detail);
  }
  return detail;
}

// Separates "no user" from "malformed", because the caller acts on them in opposite ways: an empty
// optional gets the saved session removed, an error keeps it.
Result<std::optional<AuthUser>, SessionResponseError> parse_session_response(std::string_view body) {
  using Kind = SessionResponseError::Kind;
  const auto malformed = [](Kind kind, std::string detail = {}) { return Err{SessionResponseError{kind, std::move(detail)}}; };
  const nlohmann::json parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return malformed(Kind::NotJson);
  if (!parsed.is_object()) return malformed(Kind::NotObject);
  // Comes after the plain parse, so the second walk over the body sees valid JSON. Repeats count
  // at any depth, also outside "user".
  if (has_duplicate_keys(body)) return malformed(Kind::RepeatedKey);
  const auto user = parsed.find("user");
  // An absent "user" and a null one mean the same: the server knows no user for this token. Any
  // other type that is not an object is an error instead.
  if (user == parsed.end() || user->is_null()) return std::optional<AuthUser>{};
  if (!user->is_object()) return malformed(Kind::UserNotObject);
  AuthUser result;
  // Fields are checked in this order and the first problem is returned:
  // {"user":{"id":"7","name":5}} reports "name" as not a string, and the absent "email" is not
  // reached. Empty strings and unknown extra fields are accepted.
  for (auto [key, into] : {std::pair<const char*, std::string*>{"id", &result.id}, {"name", &result.name},
                           {"email", &result.email}}) {
    const auto field = user->find(key);
    if (field == user->end()) return malformed(Kind::MissingField, key);
    if (!field->is_string()) return malformed(Kind::FieldNotString, key);
    *into = field->get<std::string>();
  }
  return std::optional<AuthUser>{std::move(result)};
}

// First half of validation: finding the token. It blocks on the credential store and then on the
// network, so it does not belong on the UI thread.
AuthSessionValidationOutcome validate_saved_session(SessionValidationReason reason, const SessionStoreKind& kind,
                                                    const SessionSite& site) {
  const auto* memory = std::get_if<MemorySessionStore>(&kind.kind);
  std::optional<std::string> token;
  // For the log line below: "missing" unless a token is found ("available") or the store cannot be
  // read ("unavailable").
  std::string_view state = "missing";
  std::optional<std::string> unavailable;
  const std::string service = service_name(kind);
  // A token carried by the in-memory kind wins and the credential store is not read. An in-memory
  // kind without a token goes through the store like any other.
  if (memory && memory->token) {
    qm::log::info(kTarget, "Session token taken from the harness environment",
                  {{"operation", "auth_session_keyring_load"}, {"source", "environment"}});
    token = *memory->token;
    state = "available";
  } else {
    const auto started = Clock::now();
    log_keychain(qm::log::Level::Debug, "Keyring session token load started", "auth_session_keyring_load", service,
                 std::nullopt);
    const std::shared_ptr<CredentialStore> store = open_entry(kind, site);
    {
      log_keychain(qm::log::Level::Debug, "Keyring session token entry opened", "auth_session_keyring_load", service, started);
      log_keychain(qm::log::Level::Debug, "Keyring session token read password started", "auth_session_keyring_load",
                   service, started);
      const CredentialRead read = store->read(service, kSessionAccount);
      switch (read.status) {
        case CredentialStatus::Found:
          log_keychain(qm::log::Level::Debug, "Keyring session token loaded", "auth_session_keyring_load", service, started);
          token = read.secret;
          state = "available";
          break;
        // Not an error: `token` stays empty, so the function ends in SessionSignedOut without a
        // request.
        case CredentialStatus::Missing:
          log_keychain(qm::log::Level::Debug, "Keyring session token missing", "auth_session_keyring_load", service, started);
          break;
        case CredentialStatus::Failed:
          log_keychain(qm::log::Level::Warn, "Failed to read token from keyring", "auth_session_keyring_load", service,
                       started, read.error);
          unavailable = "Could not read the saved Quimbral session";
          state = "unavailable";
          break;
        case CredentialStatus::Unreachable:
          // No keyring on the bus: the entry cannot be opened at all.
          log_keychain(qm::log::Level::Warn, "Failed to open token keyring entry", "auth_session_keyring_load", service,
                       started, read.error);
          unavailable = std::string(kKeyringInaccessibleText);
          state = "unavailable";
          break;
      }
    }
  }
  qm::log::info(kTarget, "Loaded saved Quimbral session token state",
                {{"operation", "auth_session_load"}, {"reason", label(reason)}, {"session_token_state", state}});
  // Must be tested before `token`: a store that could not be read also leaves the token empty, and
  // would otherwise look like a plain sign-out. No token was read, so none is passed on.
  if (unavailable) return SessionUnavailable{*unavailable, std::nullopt};
  if (!token) return SessionSignedOut{};
  return validate_session_token(reason, std::move(*token), kind, site);
}

// Second half of validation, also usable with a token already at hand. The checks run from no
// answer, through the status, to the body, and each returns its outcome. The token is moved out
// only in the return statements, after the log lines that still need it.
AuthSessionValidationOutcome validate_session_token(SessionValidationReason reason, std::string token,
                                                    const SessionStoreKind& kind, const SessionSite& site) {
  const auto started = Clock::now();
  std::string origin = site.origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  const HttpAnswer answer = get_with_bearer(origin + kSessionCheckPath, token);
  // Both conditions are needed: an oversized answer is not completed either, but has a status and
  // is judged by it below.
  if (!answer.completed && answer.status == 0) {
    log_validation(qm::log::Level::Warn, "Saved Quimbral session could not be validated", reason, started,
                   {{"error", server::service_text_excerpt(answer.error, token)}});
    return SessionUnavailable{kCouldNotReach, std::move(token)};
  }
  // The server's explicit refusal of the token. The body plays no part, so one that is oversized
  // or not JSON changes nothing here.
  if (answer.status == 401 || answer.status == 403) {
    log_validation(qm::log::Level::Warn, "Saved Quimbral session is invalid", reason, started, {{"status", answer.status}});
    return clear_invalid_session_or_unavailable(kind, site);
  }
  // Redirects land here too, since they are not followed: a 302 keeps the token and reports the
  // service as out of reach.
  if (answer.status < 200 || answer.status > 299) {
    // An outage or a refusal that says nothing about the session: keep the token.
    log_validation(qm::log::Level::Warn, "Saved Quimbral session could not be validated", reason, started,
                   {{"status", answer.status}, {"error", server::service_text_excerpt(answer.body, token)}});
    return SessionUnavailable{kCouldNotReach, std::move(token)};
  }
  // A body cut short is malformed as much as one that parses to no answer.
  auto parsed = answer.completed ? parse_session_response(answer.body)
                                 : Result<std::optional<AuthUser>, SessionResponseError>(
                                       Err{SessionResponseError{.kind = SessionResponseError::Kind::Unread,
                                                                .detail = answer.error}});
  // Reached with a 2xx status whose body is unusable. That proves nothing about the token, so it
  // is kept, with a text that differs from the one for an unreachable service.
  if (!parsed) {
    log_validation(qm::log::Level::Warn, "Saved Quimbral session response was malformed", reason, started,
                   {{"error", server::service_text_excerpt(parsed.error().message(), token)}});
    return SessionUnavailable{kCouldNotVerify, std::move(token)};
  }
  // A well-formed 2xx answer without a user counts as a rejection, just like a 401, and removes
  // the saved token.
  if (!parsed.value()) {
    log_validation(qm::log::Level::Warn, "Saved Quimbral session response did not include a user", reason, started);
    return clear_invalid_session_or_unavailable(kind, site);
  }
  AuthUser user = std::move(*parsed.value());
  log_validation(qm::log::Level::Info, "Saved Quimbral session validated", reason, started, {{"user_id", user.id}});
  return SessionValid{AuthSession{std::move(token), std::move(user)}};
}

// Asks whether a session could be kept, without writing anything. The in-memory kind passes at
// once, without its store being opened or created.
Result<void, platform::KeyringMissing> check_session_storage(const SessionStoreKind& kind, const SessionSite& site) {
  if (std::holds_alternative<MemorySessionStore>(kind.kind)) return {};
  auto there = open_entry(kind, site)->reachable();
  if (!there) {
    log_keychain(qm::log::Level::Warn, "No keyring to keep the Quimbral session", "auth_session_keyring_store",
                 service_name(kind), std::nullopt, there.error().message());
  }
  return there;
}

// Takes the session by value and hands it back once the token is written, so a caller gets a
// session only if it was saved. On failure just the error text comes back. The token alone goes
// into the store; the user's data is not saved and comes from the server again at the next
// validation.
Result<AuthSession, AuthSessionError> store_signed_in_session(AuthSession session, const SessionStoreKind& kind,
                                                              const SessionSite& site) {
  const auto started = Clock::now();
  const std::string service = service_name(kind);
  log_keychain(qm::log::Level::Debug, "Keyring session token store started", "auth_session_keyring_store", service,
               std::nullopt);
  const std::shared_ptr<CredentialStore> store = open_entry(kind, site);
  log_keychain(qm::log::Level::Debug, "Keyring session token entry opened", "auth_session_keyring_store", service, started);
  log_keychain(qm::log::Level::Debug, "Keyring session token write password started", "auth_session_keyring_store",
               service, started);
  auto written = store->write(service, kSessionAccount, session.token);
  if (!written) {
    const std::string error = written.error().message();
    log_keychain(qm::log::Level::Warn, "Keyring session token store failed", "auth_session_keyring_store", service,
                 started, error);
    return Err{AuthSessionError{error}};
  }
  log_keychain(qm::log::Level::Debug, "Keyring session token stored", "auth_session_keyring_store", service, started);
  qm::log::info(kTarget, "Saved Quimbral session token",
                {{"operation", "auth_session_store"}, {"user_id", session.user.id}, {"elapsed_ms", elapsed_ms(started)}});
  return session;
}

// Succeeds when no token is left in the store, whether it was deleted now or was not there before,
// so it can be repeated. This also lets a rejected token that came from the store kind, and was
// never saved, end as signed out.
Result<void, AuthSessionError> clear_saved_session(const SessionStoreKind& kind, const SessionSite& site) {
  const auto started = Clock::now();
  const std::string service = service_name(kind);
  log_keychain(qm::log::Level::Debug, "Keyring session token delete started", "auth_session_keyring_delete", service,
               std::nullopt);
  const std::shared_ptr<CredentialStore> store = open_entry(kind, site);
  log_keychain(qm::log::Level::Debug, "Keyring session token entry opened", "auth_session_keyring_delete", service, started);
  log_keychain(qm::log::Level::Debug, "Keyring session token delete credential started", "auth_session_keyring_delete",
               service, started);
  const CredentialRemoval removal = store->remove(service, kSessionAccount);
  switch (removal.status) {
    case CredentialStatus::Found:
      log_keychain(qm::log::Level::Debug, "Keyring session token deleted", "auth_session_keyring_delete", service, started);
      break;
    case CredentialStatus::Missing:
      log_keychain(qm::log::Level::Debug, "Keyring session token already missing during delete",
                   "auth_session_keyring_delete", service, started);
      break;
    // Both mean that the token may still be saved, so the caller must not report the session as
    // removed.
    case CredentialStatus::Failed:
    case CredentialStatus::Unreachable:
      log_keychain(qm::log::Level::Warn, "Failed to delete token from keyring", "auth_session_keyring_delete", service,
                   started, removal.error);
      return Err{AuthSessionError{removal.error}};
  }
  qm::log::info(kTarget, "Cleared saved Quimbral session",
                {{"operation", "auth_session_clear"}, {"elapsed_ms", elapsed_ms(started)}});
  return {};
}

}  // namespace qm::account
