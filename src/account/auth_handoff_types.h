#pragma once
// What the browser sign-in hand-off hands back: its error, and the events its worker sends to
// the account store. Plain values; any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "account/auth_session.h"
#include "qm/result.h"

namespace qm::account {

enum class AuthHandoffErrorKind : std::uint8_t {
  Cancelled,       // the cancel flag was set while waiting
  CallbackServer,  // a local socket operation failed
  TimedOut,        // no valid callback within the waiting time
  ChannelClosed,   // nobody reads the worker's events any more
  TokenExchange,   // no token, or the exchange refused or answered nonsense
  Request,         // the exchange request could not be completed
  NoKeyring,       // the desktop has no keyring to keep the session in; checked before the browser
};

struct AuthHandoffError {
  AuthHandoffErrorKind kind = AuthHandoffErrorKind::Cancelled;
  std::string message;  // the detail of CallbackServer, TokenExchange and Request

  [[nodiscard]] static AuthHandoffError cancelled() { return {AuthHandoffErrorKind::Cancelled, {}}; }
  [[nodiscard]] static AuthHandoffError callback_server(std::string m) { return {AuthHandoffErrorKind::CallbackServer, std::move(m)}; }
  [[nodiscard]] static AuthHandoffError timed_out() { return {AuthHandoffErrorKind::TimedOut, {}}; }
  [[nodiscard]] static AuthHandoffError channel_closed() { return {AuthHandoffErrorKind::ChannelClosed, {}}; }
  [[nodiscard]] static AuthHandoffError token_exchange(std::string m) { return {AuthHandoffErrorKind::TokenExchange, std::move(m)}; }
  [[nodiscard]] static AuthHandoffError request(std::string m) { return {AuthHandoffErrorKind::Request, std::move(m)}; }
  [[nodiscard]] static AuthHandoffError no_keyring(std::string m) { return {AuthHandoffErrorKind::NoKeyring, std::move(m)}; }

  // "Sign-in was cancelled", "Failed to start callback server: {}", "Sign-in timed out",
  // "Callback channel closed", "Token exchange failed: {}", "Auth request failed: {}", and the
  // missing keyring's own sentence.
  [[nodiscard]] std::string display() const;
  bool operator==(const AuthHandoffError&) const = default;
};

inline std::string AuthHandoffError::display() const {
  switch (kind) {
    case AuthHandoffErrorKind::Cancelled: return "Sign-in was cancelled";
    case AuthHandoffErrorKind::CallbackServer: return "Failed to start callback server: " + message;
    case AuthHandoffErrorKind::TimedOut: return "Sign-in timed out";
    case AuthHandoffErrorKind::ChannelClosed: return "Callback channel closed";
    case AuthHandoffErrorKind::TokenExchange: return "Token exchange failed: " + message;
    case AuthHandoffErrorKind::Request: return "Auth request failed: " + message;
    case AuthHandoffErrorKind::NoKeyring: return message;
  }
  return message;
}

using AuthHandoffResult = Result<AuthSession, AuthHandoffError>;

// Shared by the account state (which sets it to abandon the flow) and the worker (which reads it).
using AuthHandoffCancelFlag = std::shared_ptr<std::atomic<bool>>;

// The sign-in page to open; sent at most once, before waiting.
struct AuthHandoffOpenUrl {
  std::uint64_t flow_id = 0;
  std::string url;
};
// The outcome; sent once, last.
struct AuthHandoffFinished {
  std::uint64_t flow_id = 0;
  AuthHandoffResult result;
};
using AuthHandoffWorkerEvent = std::variant<AuthHandoffOpenUrl, AuthHandoffFinished>;

}  // namespace qm::account
