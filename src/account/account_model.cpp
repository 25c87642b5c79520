/*
 * Turns the account's plan, subscription and allowance into the texts shown to the user and copied
 * for diagnostics. `caption_lines` chooses the lines, `caption` joins them into one, and
 * `AccountStatus` passes on to its summary when ready and otherwise answers with a word for its
 * own alternative.
 */
#include "account/account_model.h"

#include <fmt/format.h>

namespace qm::account {
namespace {

std::string_view subscription_word(SubscriptionStatus status) {
  switch (status) {
    case SubscriptionStatus::Active: return "active";
    case SubscriptionStatus::Trialing: return "trialing";
    case SubscriptionStatus::PastDue: return "past_due";
    case SubscriptionStatus::Unpaid: return "unpaid";
    case SubscriptionStatus::Canceled: return "canceled";
    case SubscriptionStatus::None: return "none";
  }
  // Reached just for a value outside the enumeration: with no default in the switch, a compiler
  // can warn about a missing enumerator.
  return "none";
}

std::string welcome_line(std::uint32_t remaining) { return fmt::format("{} welcome lookups left", remaining); }

// An absent count is not zero: it gives the single "unavailable" line, while 0 reads "0 welcome
// lookups left". With 12 remaining, a refill of 5 and a cap of 20, the lines are "12 welcome
// lookups left" and "then 5 free per day (keeps up to 20)".
std::vector<std::string> allowance_lines(const AccountSummary& summary) {
  if (!summary.context_lookups_remaining) return {"Context status unavailable"};
  return {welcome_line(*summary.context_lookups_remaining),
          fmt::format("then {} free per day (keeps up to {})", summary.context_refill_amount,
                      summary.context_refill_cap)};
}

}  // namespace

// The views point at string literals, so they stay valid after the summary is gone.
std::string_view plan_label(AccountPlan plan) {
  switch (plan) {
    case AccountPlan::Free: return "Free Plan";
    case AccountPlan::Pro: return "Quimbral Pro";
  }
  return "Free Plan";
}

bool AccountSummary::has_payment_problem() const {
  return subscription_status == SubscriptionStatus::PastDue || subscription_status == SubscriptionStatus::Unpaid;
}

std::vector<std::string> AccountSummary::caption_lines() const {
  // A pending cancellation with a known end comes before every status, even a payment problem.
  // Without the end text, the status decides.
  if (cancel_at_period_end && current_period_end) return {"Cancels on " + *current_period_end};
  switch (subscription_status) {
    case SubscriptionStatus::Active:
      if (plan == AccountPlan::Pro) return {"Unlimited Context"};
      return allowance_lines(*this);
    case SubscriptionStatus::Trialing: return {"Trial", "Unlimited Context"};
    case SubscriptionStatus::PastDue: return {"Payment past due"};
    case SubscriptionStatus::Unpaid: return {"Payment unpaid"};
    // A canceled subscription shows what is left of the welcome lookups but not the daily refill.
    case SubscriptionStatus::Canceled:
      if (context_lookups_remaining) return {"Canceled", welcome_line(*context_lookups_remaining)};
      return {"Context status unavailable"};
    case SubscriptionStatus::None: return allowance_lines(*this);
  }
  return allowance_lines(*this);
}

std::string AccountSummary::caption() const {
  std::string joined;
  for (const auto& line : caption_lines()) {
    // The separator goes in only once something precedes it, so a single line stays bare and the
    // trial's two lines become "Trial · Unlimited Context".
    if (!joined.empty()) joined += " \u00b7 ";
    joined += line;
  }
  return joined;
}

// Absent values are spelled out, "none" for the interval and the period end and "unknown" for the
// count, so an unknown count can't be read as 0.
std::string AccountSummary::diagnostic_summary() const {
  std::string_view interval = "none";
  if (billing_interval) interval = *billing_interval == BillingInterval::Month ? "month" : "year";
  return fmt::format(
      "plan={}, subscription={}, billing_interval={}, cancel_at_period_end={}, period_end={}, context_remaining={}, "
      "context_refill={}/day up to {}",
      plan_label(), subscription_word(subscription_status), interval, cancel_at_period_end ? "true" : "false",
      current_period_end.value_or("none"),
      context_lookups_remaining ? std::to_string(*context_lookups_remaining) : std::string("unknown"),
      context_refill_amount, context_refill_cap);
}

std::string_view AccountStatus::label() const {
  if (const auto* ready = get_if<AccountStatusReady>()) return ready->summary.plan_label();
  if (get_if<AccountStatusLoading>()) return "Loading";
  if (get_if<AccountStatusUnavailable>()) return "Unavailable";
  return "Signed out";
}

std::string AccountStatus::diagnostic_summary() const {
  if (const auto* ready = get_if<AccountStatusReady>()) return ready->summary.diagnostic_summary();
  if (const auto* unavailable = get_if<AccountStatusUnavailable>()) return "unavailable, message=" + unavailable->message;
  if (get_if<AccountStatusLoading>()) return "loading";
  return "signed_out";
}

}  // namespace qm::account
