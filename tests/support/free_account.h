#pragma once
// The account most tests sign in with: the Free plan, active, with 3 context lookups left that
// refill by 5 up to 30, as the summary the account store keeps (free_account_response.h has the
// service's answer for it).
#include "account/account_model.h"

namespace qm::testing {

inline account::AccountSummary free_active_3_5_30() {
  account::AccountSummary summary;
  summary.plan = account::AccountPlan::Free;
  summary.subscription_status = account::SubscriptionStatus::Active;
  summary.context_lookups_remaining = 3;
  summary.context_refill_amount = 5;
  summary.context_refill_cap = 30;
  return summary;
}

}  // namespace qm::testing
