#pragma once
// The signed-in user and the session a sign-in produces. Plain values; any thread. The token
// never goes into a log line or a user text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm::account {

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

// A failed opening, store or clear of the saved item; `message` is the store's own text.
struct AuthSessionError {
  std::string message;
  // "Keyring error: {}".
  [[nodiscard]] std::string display() const { return "Keyring error: " + message; }
  bool operator==(const AuthSessionError&) const = default;
};

enum class SessionValidationReason : std::uint8_t { Startup, Retry };
// "startup" / "retry".
[[nodiscard]] inline std::string_view label(SessionValidationReason reason) {
  return reason == SessionValidationReason::Startup ? "startup" : "retry";
}

// No usable session: nothing saved, or the saved token was rejected and removed.
struct SessionSignedOut {
  bool operator==(const SessionSignedOut&) const = default;
};
struct SessionValid {
  AuthSession session;
  bool operator==(const SessionValid&) const = default;
};
// No verdict; `token` is the saved token to keep when it was read but could not be confirmed.
struct SessionUnavailable {
  std::string message;
  std::optional<std::string> token;
  bool operator==(const SessionUnavailable&) const = default;
};
using AuthSessionValidationOutcome =
    std::variant<SessionSignedOut, SessionValid, SessionUnavailable>;

}  // namespace qm::account
