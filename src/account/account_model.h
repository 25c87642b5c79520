#pragma once
// What the service reported about the signed-in account (`AccountSummary`) and the status of
// obtaining it (`AccountStatus`), with the texts the titlebar, the pages and the diagnostics
// show. Plain values; every function is pure. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::account {

enum class AccountPlan : std::uint8_t { Free, Pro };
enum class SubscriptionStatus : std::uint8_t { Active, Trialing, PastDue, Unpaid, Canceled, None };
enum class BillingInterval : std::uint8_t { Month, Year };

// "Free Plan" / "Quimbral Pro".
[[nodiscard]] std::string_view plan_label(AccountPlan plan);

// Only the conversion of the service's answer makes one, so every value here is a known one and
// no count is negative.
struct AccountSummary {
  AccountPlan plan = AccountPlan::Free;
  SubscriptionStatus subscription_status = SubscriptionStatus::None;
  std::optional<BillingInterval> billing_interval;
  bool cancel_at_period_end = false;
  std::optional<std::string> current_period_end;  // exactly as the service sent it
  std::optional<std::uint32_t> context_lookups_remaining;
  std::uint32_t context_refill_amount = 0;
  std::uint32_t context_refill_cap = 0;

  [[nodiscard]] std::string_view plan_label() const { return account::plan_label(plan); }
  // Past due or unpaid.
  [[nodiscard]] bool has_payment_problem() const;
  // The body lines about the allowance and the subscription, in display order.
  [[nodiscard]] std::vector<std::string> caption_lines() const;
  // The caption lines joined with " · ".
  [[nodiscard]] std::string caption() const;
  // "plan=Free Plan, subscription=active, billing_interval=month, ..." for the diagnostics copy.
  [[nodiscard]] std::string diagnostic_summary() const;

  bool operator==(const AccountSummary&) const = default;
};

struct AccountStatusSignedOut {
  bool operator==(const AccountStatusSignedOut&) const = default;
};
struct AccountStatusLoading {
  bool operator==(const AccountStatusLoading&) const = default;
};
struct AccountStatusUnavailable {
  std::string message;  // the user text of the failed fetch
  bool operator==(const AccountStatusUnavailable&) const = default;
};
struct AccountStatusReady {
  AccountSummary summary;
  bool operator==(const AccountStatusReady&) const = default;
};

// Compared by value: same alternative and equal payloads.
class AccountStatus {
 public:
  using Value = std::variant<AccountStatusSignedOut, AccountStatusLoading, AccountStatusUnavailable, AccountStatusReady>;

  AccountStatus() = default;
  AccountStatus(Value value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose

  [[nodiscard]] static AccountStatus signed_out() { return AccountStatus(Value(AccountStatusSignedOut{})); }
  [[nodiscard]] static AccountStatus loading() { return AccountStatus(Value(AccountStatusLoading{})); }
  [[nodiscard]] static AccountStatus unavailable(std::string message) {
    return AccountStatus(Value(AccountStatusUnavailable{std::move(message)}));
  }
  [[nodiscard]] static AccountStatus ready(AccountSummary summary) {
    return AccountStatus(Value(AccountStatusReady{std::move(summary)}));
  }

  [[nodiscard]] const Value& value() const { return value_; }
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  // The log label: "Signed out", "Loading", "Unavailable", or the plan label when ready.
  [[nodiscard]] std::string_view label() const;
  // "signed_out", "loading", "unavailable, message={}", or the summary's diagnostic summary.
  [[nodiscard]] std::string diagnostic_summary() const;

  bool operator==(const AccountStatus&) const = default;

 private:
  Value value_;
};

}  // namespace qm::account
