/*
 * Connects the general client interface to the gRPC calls linked in here. A ServerClient is
 * created over one shared backend, which makes a calls object for each endpoint and set of
 * options; that object forwards its requests to the free call functions, passing a client handle
 * to itself so that they work on its own shared state.
 */
#include "server/grpc_backend.h"

#include "server/client_internal.h"
#include "server/feedback_submit.h"
#include "server/server_calls.h"

namespace qm::server {
namespace {

class DirectCalls final : public detail::GrpcServiceCalls {
 public:
  using GrpcServiceCalls::GrpcServiceCalls;
  Result<AccountStatusAnswer, ServerClientError> fetch_account_status(std::string session_token,
                                                                      AccountStatusFetchReason reason) override {
    // The reason travels as its text label, and the raw answer is converted only on success.
    auto answer = get_account_status(handle(), session_token, label(reason));
    if (!answer) return Err{std::move(answer).error()};
    return account_status_answer_from_proto(answer.value());
  }
  Result<FeedbackAvailability, ServerClientError> fetch_feedback_availability(std::string session_token) override {
    // The server:: prefix is needed: unqualified, the name would find this member and hide the
    // free function.
    return server::fetch_feedback_availability(handle(), std::move(session_token));
  }
  Result<FeedbackSubmitOutcome, ServerClientError> submit_feedback(std::string session_token,
                                                                  FeedbackSubmitRequest request) override {
    return server::submit_feedback(handle(), std::move(session_token), std::move(request));
  }
};

class DirectBackend final : public ServiceBackend {
 public:
  std::shared_ptr<ServiceCalls> make_calls(const ServerEndpoint& endpoint, const ClientOptions& options) override {
    // The object has to be owned by a shared_ptr, because handle() calls shared_from_this().
    return std::make_shared<DirectCalls>(endpoint, options);
  }
};

}  // namespace

std::shared_ptr<ServiceBackend> grpc_backend() {
  // Built on first use; C++ makes this initialization thread-safe, and later calls share the same
  // backend.
  static const std::shared_ptr<ServiceBackend> backend = std::make_shared<DirectBackend>();
  return backend;
}

Result<ServerClient, ServerClientError> ServerClient::create(ServerEndpoint endpoint) {
  return create(std::move(endpoint), ClientOptions{});
}

Result<ServerClient, ServerClientError> ServerClient::create(ServerEndpoint endpoint, const ClientOptions& options) {
  return create_on(grpc_backend(), std::move(endpoint), options);
}

Result<ServerClient, ServerClientError> ServerClient::create_with_deadlines(ServerEndpoint endpoint,
                                                                           AiStreamDeadlines deadlines) {
  // Only the stream deadlines differ from the default options.
  ClientOptions options;
  options.stream_deadlines = deadlines;
  return create(std::move(endpoint), options);
}

}  // namespace qm::server
