#pragma once
// The service's account status answer for the Free 3/5/30 account of free_account.h.
#include "quimbral/v1/quimbral.pb.h"

namespace qm::testing {

inline ::quimbral::v1::GetAccountStatusResponse free_active_3_5_30_response() {
  ::quimbral::v1::GetAccountStatusResponse response;
  response.set_plan(::quimbral::v1::ACCOUNT_PLAN_FREE);
  response.set_status(::quimbral::v1::SUBSCRIPTION_STATUS_ACTIVE);
  response.set_context_lookups_remaining(3);
  response.set_context_refill_amount(5);
  response.set_context_refill_cap(30);
  return response;
}

}  // namespace qm::testing
