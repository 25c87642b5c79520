#pragma once
// The service's calls in their wire form, for the code that converts their answers (the account
// status, the feedback allowance) and for tests. Each blocks its caller; the repeatable ones
// follow the retry rule. Include only where the protocol messages are needed: they pull in the
// generated protocol library.
#include <string>
#include <string_view>

#include "quimbral/v1/quimbral.pb.h"
#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/ai_lookup.h"
#include "server/server_client.h"

namespace qm::server {

namespace v1 = ::quimbral::v1;

// The wire request of an AI lookup, or the Contract error that refuses it (a language code that is
// empty or not supported, blank selected text, a screen-context request without any context).
[[nodiscard]] Result<v1::DefineRequest, ServerClientError> ai_lookup_request_to_proto(AiLookupRequest request);

// GetAccountStatus with the retry rule ("account-status-retry" / "account-status-final"); `reason`
// ("saved-session", "sign-in", "retry") only labels the retry events. The error carries no counts.
[[nodiscard]] Result<v1::GetAccountStatusResponse, ServerClientError> get_account_status(
    const ServerClient& client, std::string_view session_token, std::string_view reason);

// The answer's fields as sent, unchecked (the enumerations as their numbers).
[[nodiscard]] AccountStatusAnswer account_status_answer_from_proto(const v1::GetAccountStatusResponse& response);

// GetFeedbackAvailability with the retry rule ("feedback-availability-retry" / "-final").
[[nodiscard]] Result<v1::GetFeedbackAvailabilityResponse, ServerClientError> get_feedback_availability(
    const ServerClient& client, std::string_view session_token);

// SubmitFeedback: the one attempt. Never retried, and a failure never resets the cached channel.
[[nodiscard]] Result<v1::SubmitFeedbackResponse, ServerClientError> submit_feedback_once(
    const ServerClient& client, std::string_view session_token, const v1::SubmitFeedbackRequest& request);

}  // namespace qm::server
