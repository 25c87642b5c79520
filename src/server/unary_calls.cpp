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
  detail::ClientShared& shared = *client.shared();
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
