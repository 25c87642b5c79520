// The gRPC side of the service client: the runtime, the connection and the helpers the calls
// share (client_internal.h).
#include <pthread.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "log/log.h"
#include "server/client_internal.h"

namespace qm::server {
namespace detail {
namespace {

// Linux keeps at most 15 bytes of a thread's name, so the pool's threads show as its prefix.
constexpr const char* kRuntimeThreadName = "quimbral-vexa-server";

// The operating system's trust anchors, the only ones the TLS channel accepts.
constexpr const char* kSystemRootFiles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"};

// Tries the files in order and uses the first that opens and has content, so a system with only
// the second path still works. The file is read anew for each TLS connection attempt, which lets a
// later channel pick up changed certificates.
Result<std::shared_ptr<grpc::ChannelCredentials>, ServerClientError> tls_credentials() {
  for (const char* path : kSystemRootFiles) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream roots;
    roots << in.rdbuf();
    // An empty file must be skipped: with empty pem_root_certs gRPC would fall back to its own
    // default roots.
    if (roots.str().empty()) continue;
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = roots.str();
    auto credentials = grpc::SslCredentials(options);
    if (!credentials) return Err{ServerClientError::endpoint("TLS configuration was refused")};
    return credentials;
  }
  return Err{ServerClientError::endpoint("TLS configuration was refused: no system root certificates found")};
}

std::string_view state_name(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_IDLE: return "idle";
    case GRPC_CHANNEL_CONNECTING: return "connecting";
    case GRPC_CHANNEL_READY: return "ready";
    case GRPC_CHANNEL_TRANSIENT_FAILURE: return "transient failure";
    case GRPC_CHANNEL_SHUTDOWN: return "shut down";
  }
  return "unknown";
}

// Opens a channel and waits until its connection is ready: the connection is never lazy, so a
// call only starts against a reachable service.
Result<std::shared_ptr<grpc::Channel>, ServerClientError> connect(const ServerEndpoint& endpoint,
                                                                  const AiLookupCancelFlag& cancel) {
  // The URL is parsed here, so a malformed endpoint ends as an endpoint error before any network
  // work.
  auto parsed = parse_endpoint_url(endpoint.url);
  if (!parsed) return Err{ServerClientError::endpoint(parsed.error().message())};
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  if (parsed->tls) {
    auto tls = tls_credentials();
    if (!tls) return Err{std::move(tls).error()};
    credentials = std::move(tls).value();
  }
  grpc::ChannelArguments arguments;
  // An idle connection is pinged after 60 s and counts as dead if no reply comes within 10 s. The
  // next two settings keep the pings going while no call is active and lift the limit on pings
  // sent without data.
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 60'000);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 10'000);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // Our own retry rule decides about every attempt; a reset must really open a new connection.
  arguments.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  // By default gRPC shares connections among channels with the same target and arguments. A pool
  // of its own keeps a new channel from picking up the connection of the one just dropped.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel(parsed->target, credentials, arguments);
  if (!channel) return Err{ServerClientError::endpoint("the gRPC channel could not be created")};

  const auto deadline = std::chrono::system_clock::now() + kConnectTimeout;
  // Passing true makes an idle channel start connecting; a plain state query would leave it idle.
  grpc_connectivity_state state = channel->GetState(true);
  bool tried = false;
  while (state != GRPC_CHANNEL_READY) {
    // One failed attempt ends the wait instead of sitting through gRPC's backoff. Seeing idle,
    // connecting, then transient failure returns the error at once, since connecting set tried. If
    // the connecting phase was missed, the first failure seen only sets tried, and a failure on
    // the next pass ends it.
    if (state == GRPC_CHANNEL_SHUTDOWN || (tried && state == GRPC_CHANNEL_TRANSIENT_FAILURE)) {
      return Err{ServerClientError::transport(
          fmt::format("failed to connect to {}: connection {}", parsed->target, state_name(state)))};
    }
    if (state == GRPC_CHANNEL_CONNECTING || state == GRPC_CHANNEL_TRANSIENT_FAILURE) tried = true;
    if (is_cancelled(cancel)) return Err{ServerClientError::cancelled()};
    const auto now = std::chrono::system_clock::now();
    if (now >= deadline) {
      return Err{ServerClientError::transport(
          fmt::format("failed to connect to {}: not ready within {} s", parsed->target, kConnectTimeout.count()))};
    }
    // Wakes on a state change or after the poll period, whichever is first, so that cancellation
    // and the deadline are checked again. If the state has already moved on, the call returns at
    // once, so no change is missed.
    channel->WaitForStateChange(state, std::min(deadline, now + kCancelPollPeriod));
    state = channel->GetState(true);
  }
  return channel;
}

}  // namespace

// Starts the workers that drain the completion queue. Each loops until Next returns false, which
// happens once the queue is shut down and empty.
Runtime::Runtime() {
  try {
    for (int i = 0; i < kWorkerThreads; ++i) {
      workers_.emplace_back([this] {
        // The tag comes back as a bare void pointer and is cast straight to Completion, so
        // whatever is queued here must be passed as a Completion pointer; a pointer to another
        // base or type would be misread.
        void* tag = nullptr;
        bool ok = false;
        while (queue_.Next(&tag, &ok)) static_cast<Completion*>(tag)->complete(ok);
      });
      // Named from here, so the name is in place when the client is handed out.
      std::string name(kRuntimeThreadName);
      // pthread_setname_np refuses names over 15 bytes, so the 20-character name is cut to
      // "quimbral-vexa-s".
      name.resize(std::min<std::size_t>(name.size(), 15));
      pthread_setname_np(workers_.back().native_handle(), name.c_str());
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // terminates the program. The workers already started are therefore stopped and joined before
    // the exception goes on.
    queue_.Shutdown();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

// Operations still queued are delivered before the workers end, so their completion objects must
// outlive this. No new operation may be started on the queue after shutdown, and a worker must not
// destroy its own Runtime, as it would join itself.
Runtime::~Runtime() {
  queue_.Shutdown();
  for (auto& worker : workers_) worker.join();
}

// Call this before starting an operation. Left out, a wait would return the previous result; done
// after the start, it could erase a completion that has already arrived.
void OperationWaiter::arm() {
  std::lock_guard lock(mutex_);
  done_ = false;
  ok_ = false;
}

void OperationWaiter::complete(bool ok) {
  // Notified under the lock: the waiter cannot wake, return and free this object before the
  // worker has let go of it.
  std::lock_guard lock(mutex_);
  // The result stays recorded, so a completion that comes before the wait begins is not lost.
  done_ = true;
  ok_ = ok;
  done_cv_.notify_all();
}

// A finished operation wins over cancellation, and cancellation over the time limit. Cancelled and
// TimedOut say only that waiting stopped: the operation still holds its tag, so this object must
// stay alive until the completion has arrived, which wait_done() can establish.
OperationWaiter::Waited OperationWaiter::wait(const AiLookupCancelFlag& cancel,
                                              std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (done_) return {WaitEnd::Done, ok_};
    if (is_cancelled(cancel)) return {WaitEnd::Cancelled, false};
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return {WaitEnd::TimedOut, false};
    // Setting the flag does not notify the condition variable, so with a flag the sleep is cut
    // into poll periods. Without one it lasts until the completion or the limit. Spurious wake-ups
    // just go round the loop.
    done_cv_.wait_until(lock, cancel ? std::min(until, now + kCancelPollPeriod) : until);
  }
}

// Has no time limit and ignores cancellation, so it blocks forever unless an operation has been
// started that will complete.
bool OperationWaiter::wait_done() {
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [this] { return done_; });
  return ok_;
}

// A null flag means the call cannot be cancelled.
bool is_cancelled(const AiLookupCancelFlag& cancel) { return cancel && cancel->load(std::memory_order_acquire); }

ClientShared::ClientShared(ServerEndpoint e, const ClientOptions& client_options)
    : endpoint(std::move(e)),
      options(client_options),
      connection(IdleLifetime<Connection>::create([] { return std::make_unique<Connection>(); },
                                                  client_options.idle_timer, client_options.idle_period)) {}

// Acquiring may run the factory that builds a Connection. A std::system_error, which std::thread
// throws when it cannot start a thread, becomes a runtime error here; other exceptions pass
// through.
Result<ConnectionLease, ServerClientError> lease_connection(ClientShared& shared) {
  try {
    return shared.connection->acquire();
  } catch (const std::system_error& error) {
    return Err{ServerClientError::runtime(error.what())};
  }
}

// Returns the cached channel or opens and caches one. The mutex is not held while connecting,
// since that can take the whole connect timeout. Two callers may therefore both connect; the later
// one's channel stays cached, while the earlier caller keeps its own through the shared_ptr. A
// failed attempt stores nothing.
Result<std::shared_ptr<grpc::Channel>, ServerClientError> obtain_channel(const ClientShared& shared,
                                                                        Connection& connection,
                                                                        const AiLookupCancelFlag& cancel) {
  {
    std::lock_guard lock(connection.channel_mutex);
    if (connection.channel) return connection.channel;
  }
  auto opened = connect(shared.endpoint, cancel);
  if (!opened) return opened;
  {
    std::lock_guard lock(connection.channel_mutex);
    connection.channel = opened.value();
  }
  qm::log::info(kClientTarget, "Opened Quimbral server channel",
                {{"operation", "server_channel_open"},
                 {"endpoint", shared.endpoint.url},
                 {"endpoint_source", label(shared.endpoint.source)}});
  return opened;
}

Result<void, ServerClientError> prepare_context(grpc::ClientContext& context, std::string_view session_token) {
  // Comes first so that a refused token leaves the context untouched.
  auto value = bearer_metadata_value(session_token);
  if (!value) return Err{std::move(value).error()};
  // The time limit runs from this moment, not from the start of the call, so prepare the context
  // just before use. gRPC contexts cannot be reused, so each attempt needs a new one.
  context.set_deadline(std::chrono::system_clock::now() + kRequestTimeout);
  context.AddMetadata("authorization", value.value());
  return {};
}

ServerClientError grpc_error(ServerOperation operation, const grpc::Status& status, std::string_view session_token) {
  return ServerClientError::grpc(operation, status_code(status),
                                 service_text_excerpt(status.error_message(), session_token));
}

// Doubles from 100 ms: retry 0 waits 100, retry 1 waits 200 and retry 3 waits 800. There is no
// lower ceiling than the type's maximum, so retry 10 gives 102,400 ms.
std::chrono::milliseconds retry_delay(std::uint32_t retry_count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Shifting a 64-bit value by 64 or more is undefined, so large counts saturate instead.
  const std::uint64_t factor = retry_count >= 63 ? kMax : (std::uint64_t{1} << retry_count);
  // Compared by division because the product itself could overflow: 2^57 still fits when
  // multiplied by 100, 2^58 does not.
  const std::uint64_t ms = factor > kMax / 100 ? kMax : factor * 100;
  // The result type is signed, so larger values are capped before the cast to keep them from
  // turning negative.
  const auto limit = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, limit)));
}

void log_retry(const ServerClient& client, const RetryLabels& labels,
               const std::optional<std::pair<std::string_view, std::string>>& context_field, std::uint32_t retry_count,
               std::chrono::milliseconds delay, const ServerClientError& error) {
  // The event is built by hand because the context field is optional; when given, it follows the
  // operation.
  qm::log::Event event{qm::log::Level::Warn, kClientTarget, std::string(labels.event_message), {}};
  event.fields.emplace_back("operation", labels.operation);
  if (context_field) event.fields.emplace_back(context_field->first, context_field->second);
  event.fields.emplace_back("endpoint", client.endpoint().url);
  event.fields.emplace_back("retry_count", retry_count);
  event.fields.emplace_back("delay_ms", static_cast<std::int64_t>(delay.count()));
  event.fields.emplace_back("error", error.display());
  qm::log::write_event(std::move(event));
}

// Gives null when the client's calls are not gRPC ones, so callers must check. The pointer is
// borrowed and valid only while that calls object lives.
ClientShared* grpc_shared(const ServerClient& client) {
  auto* calls = dynamic_cast<GrpcServiceCalls*>(&client.calls());
  return calls ? &calls->shared() : nullptr;
}

// The handle shares ownership of this object and so keeps it alive. That requires a shared_ptr to
// own it already; otherwise shared_from_this() throws.
ServerClient GrpcServiceCalls::handle() {
  return ServerClient::over(shared_from_this(), nullptr, shared_->endpoint, shared_->options);
}

void GrpcServiceCalls::clear_cached_channel_after_retryable_error(std::string_view reason,
                                                                  const ServerClientError& error) {
  if (!error.retryable) return;
  // Holding this shared_ptr keeps the connection and its mutex alive through the reset, even if it
  // is released elsewhere meanwhile.
  const std::shared_ptr<Connection> connection = shared_->connection->current();
  if (!connection) return;
  std::shared_ptr<grpc::Channel> dropped;
  {
    std::lock_guard lock(connection->channel_mutex);
    // The channel is taken out under the lock but released after it, so its teardown does not hold
    // up other callers. With several resets at once, only one gets the channel and logs. Calls
    // holding their own reference are unaffected, and the next obtain_channel() opens a new one.
    dropped = std::exchange(connection->channel, nullptr);
  }
  if (!dropped) return;
  dropped.reset();
  qm::log::info(kClientTarget, "Dropped cached Quimbral server channel after retryable error",
                {{"operation", "server_channel_reset"},
                 {"reason", reason},
                 {"endpoint", shared_->endpoint.url},
                 {"endpoint_source", label(shared_->endpoint.source)},
                 {"error", error.display()}});
}

// A momentary answer: another thread may open or drop the channel as soon as the lock is released.
bool GrpcServiceCalls::has_cached_channel() const {
  const std::shared_ptr<Connection> connection = shared_->connection->current();
  if (!connection) return false;
  std::lock_guard lock(connection->channel_mutex);
  return connection->channel != nullptr;
}

bool GrpcServiceCalls::has_runtime() const { return shared_->connection->current() != nullptr; }

}  // namespace detail

}  // namespace qm::server
