#pragma once
// The feedback calls as their callers see them. The availability: the allowance as the service
// sent it, fetched through the retry rule. The submission: what goes out, the service's receipt,
// and the call; a submission is sent exactly once: never retried, and its failure leaves the
// client's cached channel as it was. Both log their start and outcome. Any thread but the UI
// thread (the calls block).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/feedback_submit_types.h"
#include "server/server_client.h"
#include "server/server_client_error.h"

namespace quimbral::v1 {
class FeedbackAvailability;
class SubmitFeedbackRequest;
}

namespace qm::server {

// The allowance as sent, unchecked; an absent retry time stays absent.
[[nodiscard]] FeedbackAvailability feedback_availability_from_proto(const quimbral::v1::FeedbackAvailability& message);

// An answer without availability is the Contract error "feedback response is missing availability".
[[nodiscard]] Result<FeedbackAvailability, ServerClientError> fetch_feedback_availability(const ServerClient& client,
                                                                                          std::string session_token);

// Every field moved into the message field of the same meaning; absent ones stay absent.
[[nodiscard]] quimbral::v1::SubmitFeedbackRequest submit_feedback_request_to_proto(FeedbackSubmitRequest request);

// Logs the message's length in characters and the screenshot's in bytes, never their contents.
// An answer without availability is the Contract error "feedback response is missing availability".
[[nodiscard]] Result<FeedbackSubmitOutcome, ServerClientError> submit_feedback(const ServerClient& client,
                                                                              std::string session_token,
                                                                              FeedbackSubmitRequest request);

}  // namespace qm::server
