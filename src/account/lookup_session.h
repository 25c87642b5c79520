#pragma once
// What a lookup asks of the account: the saved session's token for the AI call, and the browser
// sign-in its overlay's Sign In starts. The account store implements it; tests script it.
// Main thread only.
#include <optional>
#include <string>

namespace qm::account {

class LookupSession {
 public:
  virtual ~LookupSession() = default;
  // The signed-in session's token; none when signed out.
  [[nodiscard]] virtual const std::optional<std::string>& session_token() const = 0;
  // Starts the browser sign-in hand-off; nothing comes back to the caller.
  virtual void sign_in() = 0;
};

}  // namespace qm::account
