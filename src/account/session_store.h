#pragma once
// The saved session: the token in the keychain (or the in-memory store), written after a
// sign-in, removed at sign-out, and checked against the service's web site at start. Every
// operation blocks (the keychain, at most 30 s of network): run it on a background task. The
// token is never written to a log line or put into a text for the user.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account/credential_store.h"
#include "account/session_store_kind.h"
#include "qm/result.h"

namespace qm::account {

inline constexpr const char* kSessionAccount = "session-token";
inline constexpr const char* kSessionCheckPath = "/api/auth/get-session";

struct AuthUser {
  std::string id;
  std::string name;
  std::string email;
  bool operator==(const AuthUser&) const = default;
};

struct AuthSession {
  std::string token;
  AuthUser user;
  bool operator==(const AuthSession&) const = default;
};

// The keychain's own error text of a failed opening, store or clear.
struct AuthSessionError {
  std::string message;
  [[nodiscard]] std::string display() const { return "Keyring error: " + message; }
  bool operator==(const AuthSessionError&) const = default;
};

struct SessionSignedOut {
  bool operator==(const SessionSignedOut&) const = default;
};
struct SessionValid {
  AuthSession session;
  bool operator==(const SessionValid&) const = default;
};
// No verdict: `message` is for the user; `token` is the saved token when it was read but could not
// be confirmed (the caller keeps it), none when the store failed.
struct SessionUnavailable {
  std::string message;
  std::optional<std::string> token;
  bool operator==(const SessionUnavailable&) const = default;
};
using AuthSessionValidationOutcome = std::variant<SessionSignedOut, SessionValid, SessionUnavailable>;

enum class SessionValidationReason { Startup, Retry };
[[nodiscard]] std::string_view label(SessionValidationReason reason);  // "startup" / "retry"

// Where the session check and the other site calls go, and which credential store serves them
// (none: the process-wide one that the store kind installs on first use).
struct SessionSite {
  std::string origin;  // e.g. "https://quimbral.app"; no trailing slash needed
  std::shared_ptr<CredentialStore> credentials;
};

// Loads the saved token (the harness token of the in-memory kind wins) and checks it.
[[nodiscard]] AuthSessionValidationOutcome validate_saved_session(SessionValidationReason reason,
                                                                  const SessionStoreKind& kind, const SessionSite& site);
// Checks `token` with the site. Only 401, 403 and a 200 without a user reject it (and remove the
// saved one); every other answer, and no answer, leaves it and reports the service unavailable.
[[nodiscard]] AuthSessionValidationOutcome validate_session_token(SessionValidationReason reason, std::string token,
                                                                  const SessionStoreKind& kind, const SessionSite& site);
[[nodiscard]] Result<AuthSession, AuthSessionError> store_signed_in_session(AuthSession session,
                                                                            const SessionStoreKind& kind,
                                                                            const SessionSite& site);
[[nodiscard]] Result<void, AuthSessionError> clear_saved_session(const SessionStoreKind& kind, const SessionSite& site);

// The body of the session check: the user, none when "user" is absent or null, or an error text
// when it is not a valid answer (not an object, a duplicate key, a wrong type, a missing field).
[[nodiscard]] Result<std::optional<AuthUser>, std::string> parse_session_response(std::string_view body);

}  // namespace qm::account
