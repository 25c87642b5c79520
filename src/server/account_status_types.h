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

// The service's account status answer, unchecked: the enumerations as the numbers sent (the
// account area makes them into its summary, refusing what it does not know), an absent optional
// stays absent.
struct AccountStatusAnswer {
  std::int32_t plan = 0;
  std::int32_t status = 0;
  std::optional<std::int32_t> billing_interval;
  bool cancel_at_period_end = false;
  std::optional<std::string> current_period_end;
  std::optional<std::int32_t> context_lookups_remaining;
  std::int32_t context_refill_amount = 0;
  std::int32_t context_refill_cap = 0;
  bool operator==(const AccountStatusAnswer&) const = default;
};

// The service's feedback allowance, unchecked.
struct FeedbackAvailability {
  bool can_submit = false;
  std::uint32_t remaining_24h = 0;
  std::optional<std::string> retry_after;  // exactly as the service sent it
  bool operator==(const FeedbackAvailability&) const = default;
};

}  // namespace qm::server
