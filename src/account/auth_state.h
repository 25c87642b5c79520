#pragma once
// The sign-in state the user sees. Plain values; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "account/auth_session.h"

namespace qm::account {

// The saved session's text when the keychain cannot be reached at all. Signing in stays offered
// with it: the sign-in itself then says what is missing.
inline constexpr std::string_view kKeyringInaccessibleText = "Could not access the system keyring";

struct AuthSignedOut {
  bool operator==(const AuthSignedOut&) const = default;
};
// The saved session is being validated, or the sign-out is clearing it.
struct AuthChecking {
  bool operator==(const AuthChecking&) const = default;
};
struct AuthSigningIn {
  bool operator==(const AuthSigningIn&) const = default;
};
struct AuthSignInFailed {
  std::string message;
  bool operator==(const AuthSignInFailed&) const = default;
};
// The saved session could not be validated or removed.
struct AuthUnavailable {
  std::string message;
  bool operator==(const AuthUnavailable&) const = default;
};
struct AuthSignedIn {
  AuthUser user;  // the token lives in the account state, not here
  bool operator==(const AuthSignedIn&) const = default;
};

// Compared by value: same alternative and equal payloads.
class AuthState {
 public:
  using Value = std::variant<AuthSignedOut, AuthChecking, AuthSigningIn, AuthSignInFailed, AuthUnavailable, AuthSignedIn>;

  AuthState() = default;
  AuthState(Value value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose

  [[nodiscard]] static AuthState signed_out() { return AuthState(Value(AuthSignedOut{})); }
  [[nodiscard]] static AuthState checking() { return AuthState(Value(AuthChecking{})); }
  [[nodiscard]] static AuthState signing_in() { return AuthState(Value(AuthSigningIn{})); }
  [[nodiscard]] static AuthState sign_in_failed(std::string message) {
    return AuthState(Value(AuthSignInFailed{std::move(message)}));
  }
  [[nodiscard]] static AuthState unavailable(std::string message) {
    return AuthState(Value(AuthUnavailable{std::move(message)}));
  }
  [[nodiscard]] static AuthState signed_in(AuthUser user) { return AuthState(Value(AuthSignedIn{std::move(user)})); }

  [[nodiscard]] const Value& value() const { return value_; }
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  [[nodiscard]] bool is_signed_in() const { return get_if<AuthSignedIn>() != nullptr; }
  // "Signed out", "Checking", "Signing in", "Sign-in failed", "Unavailable", "Signed in".
  [[nodiscard]] std::string_view label() const;

  bool operator==(const AuthState&) const = default;

 private:
  Value value_;
};

inline std::string_view AuthState::label() const {
  switch (value_.index()) {
    case 0: return "Signed out";
    case 1: return "Checking";
    case 2: return "Signing in";
    case 3: return "Sign-in failed";
    case 4: return "Unavailable";
    default: return "Signed in";
  }
}

}  // namespace qm::account
