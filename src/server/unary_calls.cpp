// The unary calls of the service: the account status and the feedback allowance (both under the
// retry rule) and the feedback submission (sent once).
#include "log/log.h"
#include "server/client_internal.h"
#include "server/server_calls.h"

namespace qm::server {
namespace {

constexpr RetryLabels kAccountStatusLabels{"account-status-retry", "account-status-final",
                                           "Retrying Quimbral account status fetch", "server_account_status_fetch"};
constexpr RetryLabels kFeedbackAvailabilityLabels{"feedback-availability-retry", "feedback-availability-final",
                                                  "Retrying feedback availability fetch", "server_feedback_availability"};

using Stub = v1::QuimbralService::Stub;

// One unary attempt: the channel, the metadata, the call and its status.
template <class Response, class Request, class Prepare>
Result<Response, ServerClientError> unary_once(const ServerClient& client, ServerOperation operation,
                                               std::string_view token, const Request& request, Prepare prepare) {
  detail::ClientShared* found = detail::grpc_shared(client);
  if (!found) return Err{ServerClientError::runtime("the client has no gRPC runtime")};
  detail::ClientShared& shared = *found;
  auto connection = detail::lease_connection(shared);
  if (!connection) return Err{std::move(connection).error()};
  auto channel = detail::obtain_channel(shared, *connection.value(), nullptr);
  if (!channel) return Err{std::move(channel).error()};
  grpc::ClientContext context;
  if (auto prepared = detail::prepare_context(context, token); !prepared) return Err{std::move(prepared).error()};
  auto stub = v1::QuimbralService::NewStub(channel.value());
  auto call = prepare(*stub, &context, request, connection.value()->runtime.queue());
  call->StartCall();
  Response response;
  grpc::Status status;
  detail::OperationWaiter waiter;
  waiter.arm();
  call->Finish(&response, &status, waiter.tag());
  waiter.wait_done();
  if (detail::status_code(status) != 0) return Err{detail::grpc_error(operation, status, token)};
  return response;
}

}  // namespace

AccountStatusAnswer account_status_answer_from_proto(const v1::GetAccountStatusResponse& response) {
  AccountStatusAnswer answer;
  answer.plan = static_cast<std::int32_t>(response.plan());
  answer.status = static_cast<std::int32_t>(response.status());
  if (response.has_billing_interval()) answer.billing_interval = static_cast<std::int32_t>(response.billing_interval());
  answer.cancel_at_period_end = response.cancel_at_period_end();
  if (response.has_current_period_end()) answer.current_period_end = response.current_period_end();
  if (response.has_context_lookups_remaining()) answer.context_lookups_remaining = response.context_lookups_remaining();
  answer.context_refill_amount = response.context_refill_amount();
  answer.context_refill_cap = response.context_refill_cap();
  return answer;
}

Result<v1::GetAccountStatusResponse, ServerClientError> get_account_status(const ServerClient& client,
                                                                          std::string_view session_token,
                                                                          std::string_view reason) {
  return detail::run_with_retry<v1::GetAccountStatusResponse>(
      client, kAccountStatusLabels, std::pair<std::string_view, std::string>{"reason", std::string(reason)}, [&] {
        return unary_once<v1::GetAccountStatusResponse>(
            client, ServerOperation::GetAccountStatus, session_token, v1::GetAccountStatusRequest{},
            [](Stub& stub, grpc::ClientContext* context, const v1::GetAccountStatusRequest& request,
               grpc::CompletionQueue* queue) { return stub.PrepareAsyncGetAccountStatus(context, request, queue); });
      });
}

Result<v1::GetFeedbackAvailabilityResponse, ServerClientError> get_feedback_availability(
    const ServerClient& client, std::string_view session_token) {
  return detail::run_with_retry<v1::GetFeedbackAvailabilityResponse>(
      client, kFeedbackAvailabilityLabels, std::nullopt, [&] {
        return unary_once<v1::GetFeedbackAvailabilityResponse>(
            client, ServerOperation::GetFeedbackAvailability, session_token, v1::GetFeedbackAvailabilityRequest{},
            [](Stub& stub, grpc::ClientContext* context, const v1::GetFeedbackAvailabilityRequest& request,
               grpc::CompletionQueue* queue) {
              return stub.PrepareAsyncGetFeedbackAvailability(context, request, queue);
            });
      });
}

Result<v1::SubmitFeedbackResponse, ServerClientError> submit_feedback_once(const ServerClient& client,
                                                                     std::string_view session_token,
                                                                     const v1::SubmitFeedbackRequest& request) {
  return unary_once<v1::SubmitFeedbackResponse>(
      client, ServerOperation::SubmitFeedback, session_token, request,
      [](Stub& stub, grpc::ClientContext* context, const v1::SubmitFeedbackRequest& r, grpc::CompletionQueue* queue) {
        return stub.PrepareAsyncSubmitFeedback(context, r, queue);
      });
}

}  // namespace qm::server
