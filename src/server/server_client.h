#pragma once
// The one client of the maker's gRPC service. Copies are cheap and share one runtime (the pool of
// "quimbral-vexa-server" threads that drive every call's completions) and one cached channel, so a
// channel opened through one copy serves them all and a reset through one copy empties it for all.
// Every call blocks its caller until it ends: call it from a background task, never from the UI
// thread and never from one of the runtime's own threads.
//
// This handle holds no gRPC: its calls go to a `ServiceCalls` (service_calls.h) made by a
// `ServiceBackend`, the gRPC code linked in (`create`, the qm_server_grpc library) or the
// program's service module loaded after start-up (`create_on`).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/ai_lookup.h"
#include "server/endpoint.h"
#include "server/feedback_submit_types.h"
#include "server/server_client_error.h"

namespace qm::core {
class Executor;
}

namespace qm::server {

class ServiceCalls;
class ServiceBackend;

// How the repeatable calls label their retries in the log and the channel resets.
struct RetryLabels {
  std::string_view retry;          // "ai-lookup-retry", ...
  std::string_view final_label;    // "ai-lookup-final", ...
  std::string_view event_message;  // "Retrying Quimbral AI lookup", ...
  std::string_view operation;      // "server_ai_lookup", ...
};

// How long the AI definition stream may take. The unary calls' 30 s request time-out covers a
// whole unary call, but an answer that is still being written must not be cut by it, and a
// service that has gone quiet must not hold the lookup for long. So the stream has:
// - its first message within the request time-out (the service may think before it writes);
// - each further message within 15 s, a pause that a writing service never reaches;
// - the whole answer within 60 s: half again the longest answers seen (40 s), and less than the
//   three cut attempts of 30 s a stream used to cost.
// A stream ended by one of these is not tried again: the service had its time.
struct AiStreamDeadlines {
  std::chrono::milliseconds first_message{30'000};
  std::chrono::milliseconds between_messages{15'000};
  std::chrono::milliseconds whole_stream{60'000};
};

// How a client runs besides its endpoint.
struct ClientOptions {
  AiStreamDeadlines stream_deadlines;
  // Runs the idle check: once no call has run for `idle_period`, the runtime and its channel are
  // shut down, and the next call makes them again. Without it they stay with the client. The
  // executor must outlive every copy of the client.
  core::Executor* idle_timer = nullptr;
  std::chrono::milliseconds idle_period{std::chrono::minutes(5)};
};

class ServerClient final : public AiLookupService {
 public:
  // Over the gRPC code linked in (qm_server_grpc). Nothing runs until the first call: it makes
  // the runtime (a Runtime error when its threads cannot be started) and connects.
  [[nodiscard]] static Result<ServerClient, ServerClientError> create(ServerEndpoint endpoint);
  [[nodiscard]] static Result<ServerClient, ServerClientError> create(ServerEndpoint endpoint,
                                                                     const ClientOptions& options);
  // The program's options with other stream deadlines (tests).
  [[nodiscard]] static Result<ServerClient, ServerClientError> create_with_deadlines(ServerEndpoint endpoint,
                                                                                    AiStreamDeadlines deadlines);
  // Over the given backend; a switched endpoint's client is made over the same one.
  [[nodiscard]] static Result<ServerClient, ServerClientError> create_on(std::shared_ptr<ServiceBackend> backend,
                                                                        ServerEndpoint endpoint,
                                                                        const ClientOptions& options);

  [[nodiscard]] const ServerEndpoint& endpoint() const { return endpoint_; }
  [[nodiscard]] const ClientOptions& options() const { return options_; }
  [[nodiscard]] const std::shared_ptr<ServiceBackend>& backend() const { return backend_; }

  // The streaming DefineWord call with the retry rule; reads `cancel` every 40 ms.
  [[nodiscard]] Result<AiLookupOutcome, ServerClientError> define_ai_lookup(
      std::string session_token, AiLookupRequest request, AiLookupCancelFlag cancel,
      AiLookupProgressCallback progress) override;
  // Through the backend: the account status answer, unchecked (the account area checks it), and
  // the calls of feedback_submit.h.
  [[nodiscard]] Result<AccountStatusAnswer, ServerClientError> fetch_account_status(
      std::string session_token, AccountStatusFetchReason reason) const;
  [[nodiscard]] Result<FeedbackAvailability, ServerClientError> fetch_feedback_availability(
      std::string session_token) const;
  [[nodiscard]] Result<FeedbackSubmitOutcome, ServerClientError> submit_feedback(std::string session_token,
                                                                                FeedbackSubmitRequest request) const;

  // Drops the cached channel when `error` is retryable (and logs it); keeps it otherwise.
  void clear_cached_channel_after_retryable_error(std::string_view reason, const ServerClientError& error) const;

  // Whether a channel is cached now; for tests and diagnostics.
  [[nodiscard]] bool has_cached_channel() const;
  // Whether the runtime's threads exist now; for tests and diagnostics.
  [[nodiscard]] bool has_runtime() const;

  [[nodiscard]] ServiceCalls& calls() const { return *calls_; }
  // A handle over calls that exist (for a backend's own code).
  [[nodiscard]] static ServerClient over(std::shared_ptr<ServiceCalls> calls, std::shared_ptr<ServiceBackend> backend,
                                         ServerEndpoint endpoint, const ClientOptions& options) {
    return ServerClient(std::move(endpoint), options, std::move(backend), std::move(calls));
  }

 private:
  ServerClient(ServerEndpoint endpoint, ClientOptions options, std::shared_ptr<ServiceBackend> backend,
               std::shared_ptr<ServiceCalls> calls)
      : endpoint_(std::move(endpoint)),
        options_(options),
        backend_(std::move(backend)),
        calls_(std::move(calls)) {}
  ServerEndpoint endpoint_;
  ClientOptions options_;
  std::shared_ptr<ServiceBackend> backend_;
  std::shared_ptr<ServiceCalls> calls_;
};

// "Local API: {}" when the URL names localhost or 127.0.0.1, else "Cloud API: {}", with the
// address shown without scheme and trailing slashes.
[[nodiscard]] std::string product_label(const ServerEndpoint& endpoint);
[[nodiscard]] bool endpoint_is_local(std::string_view url);

// "Bearer {token}" when every byte may stand in a header value (tab, printable ASCII, 128-255);
// a Contract error "failed to parse metadata value" otherwise.
[[nodiscard]] Result<std::string, ServerClientError> bearer_metadata_value(std::string_view session_token);

// A text that came from the service (a status message, an answer body), made fit for logs and
// user texts: the session token replaced by "[redacted]", then text::excerpt (control
// characters to blanks, cut after 200 characters with "…").
[[nodiscard]] std::string service_text_excerpt(std::string_view text, std::string_view session_token);

}  // namespace qm::server
