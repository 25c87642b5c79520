#pragma once
// The account status and feedback availability calls as their callers see them: the validated
// account summary or the unchecked feedback allowance, or the failure record. Each call blocks
// its caller (a background task, never the UI thread) through the retry rule and logs its start
// and outcome.
#include <string>

#include "account/account_model.h"
#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/server_client.h"
#include "server/server_client_error.h"

namespace quimbral::v1 {
class FeedbackAvailability;
class GetAccountStatusResponse;
}

namespace qm::server {

// Refuses, in this order, a missing or unknown plan, subscription status or (present) billing
// interval, and a negative count; each refusal is a Contract error that is not retried.
[[nodiscard]] Result<account::AccountSummary, ServerClientError> account_summary_from_proto(
    const quimbral::v1::GetAccountStatusResponse& response);

// The allowance as sent, unchecked; an absent retry time stays absent.
[[nodiscard]] FeedbackAvailability feedback_availability_from_proto(const quimbral::v1::FeedbackAvailability& message);

[[nodiscard]] Result<account::AccountSummary, ServerClientError> fetch_account_status(
    const ServerClient& client, std::string session_token, AccountStatusFetchReason reason);
[[nodiscard]] Result<FeedbackAvailability, ServerClientError> fetch_feedback_availability(const ServerClient& client,
                                                                                          std::string session_token);

}  // namespace qm::server
