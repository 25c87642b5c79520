/*
 * Builds the account snapshots and recent-word rows that page tests draw from, with no account
 * service involved. The signed-in fixtures fill in only a summary; one helper pairs it with a
 * fixed user and hands both to AccountSnapshot::compute. The rows a test sees therefore come from
 * that derivation, not from text written here.
 */
#pragma once
// Account and history values as the account and history areas hand them to the pages:
// signed out, a Free plan with its allowance, and Pro; a full recent list.
#include <string>
#include <vector>

#include "account/account_snapshot.h"
#include "scripted_source.h"
#include "ui/home_page/home_page.h"

namespace qm::ui::testing {

inline account::AccountSnapshot signed_out() {
  return account::AccountSnapshot::compute(account::AuthState::signed_out(), account::AccountStatus::signed_out());
}

inline account::AccountSnapshot signed_in_with(account::AccountSummary summary) {
  return account::AccountSnapshot::compute(account::AuthState::signed_in({"u-1", "Ada Lovelace", "ada@example.com"}),
                                           account::AccountStatus::ready(std::move(summary)));
}

inline account::AccountSnapshot free_account() {
  account::AccountSummary summary;
  summary.plan = account::AccountPlan::Free;
  summary.subscription_status = account::SubscriptionStatus::Active;
  // These three numbers come back in the plan row the Settings page test expects: 12 lookups left,
  // then 5 per day, kept up to 20. Change them together with that text.
  summary.context_lookups_remaining = 12;
  summary.context_refill_amount = 5;
  summary.context_refill_cap = 20;
  return signed_in_with(summary);
}

inline account::AccountSnapshot pro_account(account::SubscriptionStatus status = account::SubscriptionStatus::Active) {
  account::AccountSummary summary;
  summary.plan = account::AccountPlan::Pro;
  summary.subscription_status = status;
  summary.billing_interval = account::BillingInterval::Month;
  return signed_in_with(summary);
}

inline std::vector<RecentWordView> five_recent_words() {
  // The ids fall but have gaps (41, 40, 38, 37, 12), so a row's id can't be taken for its
  // position.
  return {{41, "ephemeral", "lasting a very short time", "English to Russian", "Just now"},
          {40, "serendipity", "a happy accident", "English to Russian", "4m ago"},
          {38, "Weltschmerz", "world-weariness", "German to English", "2h ago"},
          {37, "lumière", "light", "French to English", "Dec 12"},
          {12, "ubiquitous", "Dictionary result saved.", "English to Russian", "Mar 3, 2025"}};
}

}  // namespace qm::ui::testing
