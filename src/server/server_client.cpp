#include "server/server_client.h"

#include <pthread.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "log/log.h"
#include "qm/text.h"
#include "server/client_internal.h"

namespace qm::server {
namespace detail {
namespace {

// Linux keeps at most 15 bytes of a thread's name, so the pool's threads show as its prefix.
constexpr const char* kRuntimeThreadName = "quimbral-vexa-server";

// The operating system's trust anchors, the only ones the TLS channel accepts.
constexpr const char* kSystemRootFiles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"};

Result<std::shared_ptr<grpc::ChannelCredentials>, ServerClientError> tls_credentials() {
  for (const char* path : kSystemRootFiles) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream roots;
    roots << in.rdbuf();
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
  auto parsed = parse_endpoint_url(endpoint.url);
  if (!parsed) return Err{ServerClientError::endpoint(std::move(parsed).error())};
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  if (parsed->tls) {
    auto tls = tls_credentials();
    if (!tls) return Err{std::move(tls).error()};
    credentials = std::move(tls).value();
  }
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 60'000);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 10'000);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // Our own retry rule decides about every attempt; a reset must really open a new connection.
  arguments.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel(parsed->target, credentials, arguments);
  if (!channel) return Err{ServerClientError::endpoint("the gRPC channel could not be created")};

  const auto deadline = std::chrono::system_clock::now() + kConnectTimeout;
  grpc_connectivity_state state = channel->GetState(true);
  bool tried = false;
  while (state != GRPC_CHANNEL_READY) {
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
    channel->WaitForStateChange(state, std::min(deadline, now + kCancelPollPeriod));
    state = channel->GetState(true);
  }
  return channel;
}

}  // namespace

Runtime::Runtime() {
  try {
    for (int i = 0; i < kWorkerThreads; ++i) {
      workers_.emplace_back([this] {
        void* tag = nullptr;
        bool ok = false;
        while (queue_.Next(&tag, &ok)) static_cast<Completion*>(tag)->complete(ok);
      });
      // Named from here, so the name is in place when the client is handed out.
      std::string name(kRuntimeThreadName);
      name.resize(std::min<std::size_t>(name.size(), 15));
      pthread_setname_np(workers_.back().native_handle(), name.c_str());
    }
  } catch (...) {
    queue_.Shutdown();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

Runtime::~Runtime() {
  queue_.Shutdown();
  for (auto& worker : workers_) worker.join();
}

void OperationWaiter::arm() {
  std::lock_guard lock(mutex_);
  done_ = false;
  ok_ = false;
}

void OperationWaiter::complete(bool ok) {
  // Notified under the lock: the waiter cannot wake, return and free this object before the
  // worker has let go of it.
  std::lock_guard lock(mutex_);
  done_ = true;
  ok_ = ok;
  done_cv_.notify_all();
}

OperationWaiter::Waited OperationWaiter::wait(const AiLookupCancelFlag& cancel,
                                              std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (done_) return {WaitEnd::Done, ok_};
    if (is_cancelled(cancel)) return {WaitEnd::Cancelled, false};
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return {WaitEnd::TimedOut, false};
    done_cv_.wait_until(lock, cancel ? std::min(until, now + kCancelPollPeriod) : until);
  }
}

bool OperationWaiter::wait_done() {
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [this] { return done_; });
  return ok_;
}

bool is_cancelled(const AiLookupCancelFlag& cancel) { return cancel && cancel->load(std::memory_order_acquire); }

ClientShared::ClientShared(ServerEndpoint e, const ClientOptions& client_options)
    : endpoint(std::move(e)),
      options(client_options),
      connection(IdleLifetime<Connection>::create([] { return std::make_unique<Connection>(); },
                                                  client_options.idle_timer, client_options.idle_period)) {}

Result<ConnectionLease, ServerClientError> lease_connection(ClientShared& shared) {
  try {
    return shared.connection->acquire();
  } catch (const std::system_error& error) {
    return Err{ServerClientError::runtime(error.what())};
  }
}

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
  auto value = bearer_metadata_value(session_token);
  if (!value) return Err{std::move(value).error()};
  context.set_deadline(std::chrono::system_clock::now() + kRequestTimeout);
  context.AddMetadata("authorization", value.value());
  return {};
}

ServerClientError grpc_error(ServerOperation operation, const grpc::Status& status, std::string_view session_token) {
  return ServerClientError::grpc(operation, status_code(status),
                                 service_text_excerpt(status.error_message(), session_token));
}

std::chrono::milliseconds retry_delay(std::uint32_t retry_count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t factor = retry_count >= 63 ? kMax : (std::uint64_t{1} << retry_count);
  const std::uint64_t ms = factor > kMax / 100 ? kMax : factor * 100;
  const auto limit = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, limit)));
}

void log_retry(const ServerClient& client, const RetryLabels& labels,
               const std::optional<std::pair<std::string_view, std::string>>& context_field, std::uint32_t retry_count,
               std::chrono::milliseconds delay, const ServerClientError& error) {
  qm::log::Event event{qm::log::Level::Warn, kClientTarget, std::string(labels.event_message), {}};
  event.fields.emplace_back("operation", labels.operation);
  if (context_field) event.fields.emplace_back(context_field->first, context_field->second);
  event.fields.emplace_back("endpoint", client.endpoint().url);
  event.fields.emplace_back("retry_count", retry_count);
  event.fields.emplace_back("delay_ms", static_cast<std::int64_t>(delay.count()));
  event.fields.emplace_back("error", error.display());
  qm::log::write_event(std::move(event));
}

}  // namespace detail

Result<ServerClient, ServerClientError> ServerClient::create(ServerEndpoint endpoint) {
  return create(std::move(endpoint), ClientOptions{});
}

Result<ServerClient, ServerClientError> ServerClient::create(ServerEndpoint endpoint, const ClientOptions& options) {
  auto shared = std::make_shared<detail::ClientShared>(endpoint, options);
  return ServerClient(std::move(endpoint), std::move(shared));
}

Result<ServerClient, ServerClientError> ServerClient::create_with_deadlines(ServerEndpoint endpoint,
                                                                           AiStreamDeadlines deadlines) {
  ClientOptions options;
  options.stream_deadlines = deadlines;
  return create(std::move(endpoint), options);
}

const ClientOptions& ServerClient::options() const { return shared_->options; }

void ServerClient::clear_cached_channel_after_retryable_error(std::string_view reason,
                                                               const ServerClientError& error) const {
  if (!error.retryable) return;
  const std::shared_ptr<detail::Connection> connection = shared_->connection->current();
  if (!connection) return;
  std::shared_ptr<grpc::Channel> dropped;
  {
    std::lock_guard lock(connection->channel_mutex);
    dropped = std::exchange(connection->channel, nullptr);
  }
  if (!dropped) return;
  dropped.reset();
  qm::log::info(detail::kClientTarget, "Dropped cached Quimbral server channel after retryable error",
                {{"operation", "server_channel_reset"},
                 {"reason", reason},
                 {"endpoint", endpoint_.url},
                 {"endpoint_source", label(endpoint_.source)},
                 {"error", error.display()}});
}

bool ServerClient::has_cached_channel() const {
  const std::shared_ptr<detail::Connection> connection = shared_->connection->current();
  if (!connection) return false;
  std::lock_guard lock(connection->channel_mutex);
  return connection->channel != nullptr;
}

bool ServerClient::has_runtime() const { return shared_->connection->current() != nullptr; }

bool endpoint_is_local(std::string_view url) {
  return url.find("localhost") != std::string_view::npos || url.find("127.0.0.1") != std::string_view::npos;
}

std::string product_label(const ServerEndpoint& endpoint) {
  std::string_view shown = endpoint.url;
  while (shown.starts_with("https://")) shown.remove_prefix(8);
  while (shown.starts_with("http://")) shown.remove_prefix(7);
  while (shown.ends_with('/')) shown.remove_suffix(1);
  return endpoint_is_local(endpoint.url) ? fmt::format("Local API: {}", shown) : fmt::format("Cloud API: {}", shown);
}

Result<std::string, ServerClientError> bearer_metadata_value(std::string_view session_token) {
  std::string value = fmt::format("Bearer {}", session_token);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != 9) || byte == 127) {
      return Err{ServerClientError::contract("failed to parse metadata value")};
    }
  }
  return value;
}

std::string service_text_excerpt(std::string_view text, std::string_view session_token) {
  constexpr std::size_t kMaxBytes = 200;
  std::string redacted;
  if (!session_token.empty()) {
    std::size_t from = 0;
    for (auto at = text.find(session_token); at != std::string_view::npos; at = text.find(session_token, from)) {
      redacted.append(text.substr(from, at - from));
      redacted.append("[redacted]");
      from = at + session_token.size();
    }
    redacted.append(text.substr(from));
  } else {
    redacted.assign(text);
  }
  std::string out;
  out.reserve(std::min(redacted.size(), kMaxBytes));
  std::size_t pos = 0;
  while (pos < redacted.size()) {
    const std::size_t start = pos;
    const char32_t c = qm::text::decode_utf8(redacted, pos);
    const std::size_t length = pos - start;
    if (out.size() + length > kMaxBytes) {
      out.append("…");
      break;
    }
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
      out.push_back(' ');
    } else if (c == 0xFFFD && !(length == 3 && redacted.compare(start, 3, "\xEF\xBF\xBD") == 0)) {
      out.append("\xEF\xBF\xBD");  // an invalid byte stays visible as the replacement character
    } else {
      out.append(redacted, start, length);
    }
  }
  return out;
}

}  // namespace qm::server
