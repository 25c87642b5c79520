#pragma once
// The feedback availability call as its callers see it: the allowance as the service sent it, or
// the failure record. The call blocks its caller (a background task, never the UI thread)
// through the retry rule and logs its start and outcome.
#include <string>

#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/server_client.h"
#include "server/server_client_error.h"

namespace quimbral::v1 {
class FeedbackAvailability;
}

namespace qm::server {

// The allowance as sent, unchecked; an absent retry time stays absent.
[[nodiscard]] FeedbackAvailability feedback_availability_from_proto(const quimbral::v1::FeedbackAvailability& message);

[[nodiscard]] Result<FeedbackAvailability, ServerClientError> fetch_feedback_availability(const ServerClient& client,
                                                                                          std::string session_token);

}  // namespace qm::server
