#pragma once
// The saved session: the token in the keychain (or the in-memory store), written after a
// sign-in, removed at sign-out, and checked against the service's web site at start. Every
// operation blocks (the keychain, at most 30 s of network): run it on a background task. The
// token is never written to a log line or put into a text for the user.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account/auth_session.h"
#include "account/credential_store.h"
#include "account/session_store_kind.h"
#include "qm/result.h"

namespace qm::account {

inline constexpr const char* kSessionAccount = "session-token";
inline constexpr const char* kSessionCheckPath = "/api/auth/get-session";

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
// Whether a signed-in session could be kept at all: always for the in-memory kind; for the
// keychain, whether the desktop has a keyring. Asked before the browser sign-in starts, so that
// without a keyring the sign-in fails at once, naming what is missing.
[[nodiscard]] Result<void, platform::KeyringMissing> check_session_storage(const SessionStoreKind& kind,
                                                                          const SessionSite& site);

// Why the session check's answer is no valid answer; the message goes to the log only.
struct SessionResponseError {
  enum class Kind : std::uint8_t {
    Unread,          // the body could not be read to its end: `detail` is the transfer's text
    NotJson,         // "the answer is not JSON"
    NotObject,       // "the answer is not a JSON object"
    RepeatedKey,     // "the answer repeats a key"
    UserNotObject,   // "\"user\" is not an object"
    MissingField,    // "\"user\" has no \"{detail}\""
    FieldNotString,  // "\"user.{detail}\" is not a string"
  };
  Kind kind = Kind::NotJson;
  std::string detail;  // Unread: the transfer's text; MissingField, FieldNotString: the field's name
  [[nodiscard]] std::string message() const;
};

// The body of the session check: the user, none when "user" is absent or null, or why it is not
// a valid answer (not an object, a duplicate key, a wrong type, a missing field).
[[nodiscard]] Result<std::optional<AuthUser>, SessionResponseError> parse_session_response(std::string_view body);

}  // namespace qm::account
