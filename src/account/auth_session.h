#pragma once
// The signed-in user and the session a sign-in produces. Plain values; any thread. The token
// never goes into a log line or a user text.
#include <string>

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

}  // namespace qm::account
