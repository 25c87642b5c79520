#pragma once
// The plain values of the account status and feedback availability calls. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::server {

// Why the account status is fetched; it only labels the logs.
enum class AccountStatusFetchReason : std::uint8_t { SavedSession, SignIn, Retry };
// "saved-session", "sign-in", "retry".
[[nodiscard]] inline std::string_view label(AccountStatusFetchReason reason) {
  switch (reason) {
    case AccountStatusFetchReason::SavedSession: return "saved-session";
    case AccountStatusFetchReason::SignIn: return "sign-in";
    case AccountStatusFetchReason::Retry: return "retry";
  }
  return "retry";
}

// The service's feedback allowance, unchecked.
struct FeedbackAvailability {
  bool can_submit = false;
  std::uint32_t remaining_24h = 0;
  std::optional<std::string> retry_after;  // exactly as the service sent it
  bool operator==(const FeedbackAvailability&) const = default;
};

}  // namespace qm::server
