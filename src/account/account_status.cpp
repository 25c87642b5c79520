/*
 * Turns the service's raw account answer into a checked AccountSummary and wraps the blocking
 * client call that obtains it. fetch_account_status passes a successful answer through
 * account_summary_from_answer, so a failed call and a refused answer reach the caller as the same
 * error type and share one warning line. The conversion has no side effects and can be used on its
 * own. Apart from the log names, nothing is kept between calls.
 */
#include "account/account_status.h"

#include <chrono>
#include <fmt/format.h>
#include <limits>

#include "log/log.h"

namespace qm::account {
namespace {

using server::ServerClientError;

constexpr const char* kAccountStatusLog = "quimbral_desktop_vexa::server::client";
constexpr const char* kStatusOperation = "server_account_status_fetch";

// The clamp guards the unsigned conversion: a difference of -1 would otherwise be logged as
// 18446744073709551615.
std::uint64_t status_elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Puts the name and the refused value in the error text: a context_refill_cap of -3 reads
// "context_refill_cap must not be negative: -3."
ServerClientError negative(std::string_view field, std::int64_t value) {
  return ServerClientError::contract(fmt::format("{} must not be negative: {}.", field, value));
}

}  // namespace

// Returns at the first refusal, so a partly filled summary never reaches the caller. For example,
// plan 2, status 3 and interval 2 give Pro, PastDue and Year.
Result<AccountSummary, ServerClientError> account_summary_from_answer(const server::AccountStatusAnswer& answer) {
  AccountSummary summary;
  // Zero is reported as missing and any other unknown number as unsupported, so 9 gives
  // "Unsupported account plan: 9." A plan without a case here makes the whole answer fail, not
  // just this field.
  switch (answer.plan) {
    case 0: return Err{ServerClientError::contract("Account status is missing a plan.")};
    case 1: summary.plan = AccountPlan::Free; break;
    case 2: summary.plan = AccountPlan::Pro; break;
    default: return Err{ServerClientError::contract(fmt::format("Unsupported account plan: {}.", answer.plan))};
  }
  switch (answer.status) {
    case 0: return Err{ServerClientError::contract("Account status is missing a subscription status.")};
    case 1: summary.subscription_status = SubscriptionStatus::Active; break;
    case 2: summary.subscription_status = SubscriptionStatus::Trialing; break;
    case 3: summary.subscription_status = SubscriptionStatus::PastDue; break;
    case 4: summary.subscription_status = SubscriptionStatus::Unpaid; break;
    case 5: summary.subscription_status = SubscriptionStatus::Canceled; break;
    case 6: summary.subscription_status = SubscriptionStatus::None; break;
    default:
      return Err{
          ServerClientError::contract(fmt::format("Unsupported account subscription status: {}.", answer.status))};
  }
  // An absent interval is accepted and leaves the summary's field at its default; an interval that
  // is present but 0 is refused.
  if (answer.billing_interval) {
    switch (const std::int32_t interval = *answer.billing_interval) {
      case 0: return Err{ServerClientError::contract("Account status has an unspecified billing interval.")};
      case 1: summary.billing_interval = BillingInterval::Month; break;
      case 2: summary.billing_interval = BillingInterval::Year; break;
      default: return Err{ServerClientError::contract(fmt::format("Unsupported billing interval: {}.", interval))};
    }
  }
  // Absent and 0 differ here: absent leaves the summary's field untouched, while 0 is stored as a
  // count. The sign check has to come before the cast, which would turn -1 into 4294967295.
  if (answer.context_lookups_remaining) {
    if (*answer.context_lookups_remaining < 0) {
      return Err{negative("context_lookups_remaining", *answer.context_lookups_remaining)};
    }
    summary.context_lookups_remaining = static_cast<std::uint32_t>(*answer.context_lookups_remaining);
  }
  // These two counts are not optional, so they are checked for every answer that gets this far.
  if (answer.context_refill_amount < 0) return Err{negative("context_refill_amount", answer.context_refill_amount)};
  if (answer.context_refill_cap < 0) return Err{negative("context_refill_cap", answer.context_refill_cap)};
  summary.context_refill_amount = static_cast<std::uint32_t>(answer.context_refill_amount);
  summary.context_refill_cap = static_cast<std::uint32_t>(answer.context_refill_cap);
  summary.cancel_at_period_end = answer.cancel_at_period_end;
  summary.current_period_end = answer.current_period_end;
  return summary;
}

Result<AccountSummary, ServerClientError> fetch_account_status(const server::ServerClient& client,
                                                               std::string session_token,
                                                               server::AccountStatusFetchReason reason) {
  // Taken before the call, so elapsed_ms covers the client's retries as well as the conversion of
  // the answer.
  const auto start = std::chrono::steady_clock::now();
  const std::string endpoint = client.endpoint().url;
  log::info(kAccountStatusLog, "Fetching Quimbral account status",
            {{"operation", kStatusOperation}, {"reason", label(reason)}, {"endpoint", endpoint},
             {"endpoint_source", label(client.endpoint().source)}});
  auto answer = client.fetch_account_status(std::move(session_token), reason);
  // The conversion runs only on a successful call. An answer it refuses is therefore logged below
  // as a failed fetch, although the service did reply.
  Result<AccountSummary, ServerClientError> result =
      answer ? account_summary_from_answer(answer.value()) : Err{std::move(answer).error()};
  if (result) {
    log::info(kAccountStatusLog, "Fetched Quimbral account status",
              {{"operation", kStatusOperation}, {"reason", label(reason)}, {"endpoint", endpoint},
               {"plan", result->plan_label()}, {"elapsed_ms", status_elapsed_ms(start)}});
  } else {
    log::warn(kAccountStatusLog, "Quimbral account status fetch failed",
              {{"operation", kStatusOperation}, {"reason", label(reason)}, {"endpoint", endpoint},
               {"error", result.error().display()}, {"retryable", result.error().retryable},
               {"elapsed_ms", status_elapsed_ms(start)}});
  }
  return result;
}

}  // namespace qm::account
