#pragma once
// The gRPC side of the service client, shared by the files that hold its calls. Include it only
// from those .cpp files: the gRPC headers are heavy.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "quimbral/v1/quimbral.grpc.pb.h"
#include "server/idle_lifetime.h"
#include "server/server_client.h"
#include "server/service_calls.h"

namespace qm::server::detail {

inline constexpr const char* kClientTarget = "quimbral_desktop_vexa::server::client";
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::milliseconds kCancelPollPeriod{40};
inline constexpr int kDeadlineExceeded = 4;
inline constexpr int kInternal = 13;

// Whatever a completion-queue tag points at.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void complete(bool ok) = 0;
};

// The client's own runtime: one completion queue and the worker threads that drain it. Every
// asynchronous gRPC operation of the client completes on one of these threads; callers wait for
// the completions they asked for. Destroyed once idle or with the last copy of the client, never
// on its own threads (no completion holds the runtime).
class Runtime {
 public:
  static constexpr int kWorkerThreads = 2;
  Runtime();  // throws std::system_error when a thread cannot start
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  [[nodiscard]] grpc::CompletionQueue* queue() { return &queue_; }

 private:
  grpc::CompletionQueue queue_;
  std::vector<std::thread> workers_;
};

enum class WaitEnd : std::uint8_t { Done, Cancelled, TimedOut };

// One asynchronous operation at a time that the calling thread waits for. Lives on the caller's
// stack for the whole call; the caller never leaves while an operation is outstanding.
class OperationWaiter final : public Completion {
 public:
  // Call right before starting an operation with `tag()`.
  void arm();
  [[nodiscard]] void* tag() { return static_cast<Completion*>(this); }
  void complete(bool ok) override;
  // Waits for the armed operation; with a cancel flag, gives up (Cancelled) once the flag reads
  // true, reading it at once and then every 40 ms; gives up (TimedOut) at `until`. When it gave
  // up, the operation is still outstanding.
  struct Waited {
    WaitEnd end = WaitEnd::Done;
    bool ok = false;  // Done only
  };
  Waited wait(const AiLookupCancelFlag& cancel, std::chrono::steady_clock::time_point until);
  bool wait_done();

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool ok_ = false;
};

// The runtime and the channel cached on it. Made by the first call and dropped together once no
// call has run for the idle period: every gRPC object holds the library's global state (and its
// timer thread) alive.
struct Connection {
  Runtime runtime;
  std::mutex channel_mutex;  // held only to read, store or take the channel
  std::shared_ptr<grpc::Channel> channel;
};
using ConnectionLease = IdleLifetime<Connection>::Lease;

struct ClientShared {
  ClientShared(ServerEndpoint e, const ClientOptions& options);
  ServerEndpoint endpoint;
  ClientOptions options;
  std::shared_ptr<IdleLifetime<Connection>> connection;
};

// The calls over gRPC: the AI stream and the channel upkeep here, the unary calls' conversions in
// the direct backend (grpc_backend.cpp), which derives from this.
class GrpcServiceCalls : public ServiceCalls, public std::enable_shared_from_this<GrpcServiceCalls> {
 public:
  GrpcServiceCalls(ServerEndpoint endpoint, const ClientOptions& options)
      : shared_(std::make_shared<ClientShared>(std::move(endpoint), options)) {}
  [[nodiscard]] ClientShared& shared() const { return *shared_; }
  // A client handle over these calls, for the call code that takes one.
  [[nodiscard]] ServerClient handle();

  [[nodiscard]] Result<AiLookupOutcome, ServerClientError> define_ai_lookup(
      std::string session_token, AiLookupRequest request, AiLookupCancelFlag cancel,
      AiLookupProgressCallback progress) override;
  void clear_cached_channel_after_retryable_error(std::string_view reason, const ServerClientError& error) override;
  [[nodiscard]] bool has_cached_channel() const override;
  [[nodiscard]] bool has_runtime() const override;

 private:
  std::shared_ptr<ClientShared> shared_;
};

// The gRPC state behind a client, or null when its calls are not the gRPC ones of this copy of
// the code.
[[nodiscard]] ClientShared* grpc_shared(const ServerClient& client);

// The connection for one call attempt, made now when there is none: a Runtime error when the
// runtime's threads cannot be started.
Result<ConnectionLease, ServerClientError> lease_connection(ClientShared& shared);

// The cached channel, or a new connected one (stored in the cache). With a cancel flag the
// connection wait gives up with the Cancelled error once it is set.
Result<std::shared_ptr<grpc::Channel>, ServerClientError> obtain_channel(const ClientShared& shared,
                                                                        Connection& connection,
                                                                        const AiLookupCancelFlag& cancel);

// The request time-out and the bearer entry; a token that cannot form a header value fails.
Result<void, ServerClientError> prepare_context(grpc::ClientContext& context, std::string_view session_token);

// The status's code as a plain number, read without forming a value of gRPC's code type that the
// type cannot hold: a peer may send any number in "grpc-status", and gRPC's C++ type holds
// -32..31 only. Use it instead of `ok()` and `error_code()` on a status from the wire.
[[nodiscard]] int status_code(const grpc::Status& status);

// A non-OK status as the client reports it: the status message made safe, the retry flag set by
// the code.
ServerClientError grpc_error(ServerOperation operation, const grpc::Status& status, std::string_view session_token);

[[nodiscard]] bool is_cancelled(const AiLookupCancelFlag& cancel);

// The retry rule of the unary repeatable calls: at most two retries of a retryable error, after
// 100 ms and 200 ms, each preceded by a reset of the cached channel.
template <class T, class Attempt>
Result<T, ServerClientError> run_with_retry(const ServerClient& client, const RetryLabels& labels,
                                            std::optional<std::pair<std::string_view, std::string>> context_field,
                                            Attempt&& attempt);

void log_retry(const ServerClient& client, const RetryLabels& labels,
               const std::optional<std::pair<std::string_view, std::string>>& context_field, std::uint32_t retry_count,
               std::chrono::milliseconds delay, const ServerClientError& error);
[[nodiscard]] std::chrono::milliseconds retry_delay(std::uint32_t retry_count);

template <class T, class Attempt>
Result<T, ServerClientError> run_with_retry(const ServerClient& client, const RetryLabels& labels,
                                            std::optional<std::pair<std::string_view, std::string>> context_field,
                                            Attempt&& attempt) {
  std::uint32_t retry_count = 0;
  for (;;) {
    Result<T, ServerClientError> result = attempt();
    if (result) return result;
    ServerClientError error = std::move(result).error();
    if (error.retryable && retry_count < 2) {
      client.clear_cached_channel_after_retryable_error(labels.retry, error);
      const auto delay = retry_delay(retry_count);
      ++retry_count;
      log_retry(client, labels, context_field, retry_count, delay, error);
      std::this_thread::sleep_for(delay);
      continue;
    }
    client.clear_cached_channel_after_retryable_error(labels.final_label, error);
    return Err{std::move(error)};
  }
}

}  // namespace qm::server::detail
