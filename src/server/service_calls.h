#pragma once
// The service's calls behind the client handle, with no gRPC in sight: the program reaches the
// gRPC code through this port only, so that code (gRPC, protobuf and Abseil with it) can sit in
// a module loaded after start-up. Any thread; every call blocks its caller.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/module_handshake.h"
#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/ai_lookup.h"
#include "server/endpoint.h"
#include "server/feedback_submit_types.h"
#include "server/server_client.h"
#include "server/server_client_error.h"

namespace qm::server {

// One client's calls, over its own runtime and cached channel (shared by the client's copies).
class ServiceCalls {
 public:
  virtual ~ServiceCalls() = default;
  [[nodiscard]] virtual Result<AiLookupOutcome, ServerClientError> define_ai_lookup(
      std::string session_token, AiLookupRequest request, AiLookupCancelFlag cancel,
      AiLookupProgressCallback progress) = 0;
  [[nodiscard]] virtual Result<AccountStatusAnswer, ServerClientError> fetch_account_status(
      std::string session_token, AccountStatusFetchReason reason) = 0;
  [[nodiscard]] virtual Result<FeedbackAvailability, ServerClientError> fetch_feedback_availability(
      std::string session_token) = 0;
  [[nodiscard]] virtual Result<FeedbackSubmitOutcome, ServerClientError> submit_feedback(
      std::string session_token, FeedbackSubmitRequest request) = 0;
  virtual void clear_cached_channel_after_retryable_error(std::string_view reason, const ServerClientError& error) = 0;
  [[nodiscard]] virtual bool has_cached_channel() const = 0;
  [[nodiscard]] virtual bool has_runtime() const = 0;
};

// Makes the calls of a new client. Making them starts nothing (no thread, no connection).
class ServiceBackend {
 public:
  virtual ~ServiceBackend() = default;
  [[nodiscard]] virtual std::shared_ptr<ServiceCalls> make_calls(const ServerEndpoint& endpoint,
                                                                 const ClientOptions& options) = 0;
};

// The service module's entry point, `quimbral_service_backend` (a C symbol): the backend over
// the module's gRPC code, in the answer's `made`, which stays the module's own and is never
// deleted. The handshake is core/module_handshake.h's; the number changes with any change to the
// classes above.
inline constexpr std::uint32_t kServiceModuleInterface = 2;
using ServiceModuleHandshake = core::ModuleHandshake<ServiceBackend, kServiceModuleInterface>;
using ServiceModuleHost = ServiceModuleHandshake::Host;
using ServiceModuleAnswer = ServiceModuleHandshake::Answer;
using ServiceModuleEntry = ServiceModuleHandshake::Entry;
inline constexpr const char* kServiceModuleEntry = "quimbral_service_backend";

}  // namespace qm::server
