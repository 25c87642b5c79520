#pragma once
// The service's calls behind the client handle, with no gRPC in sight: the program reaches the
// gRPC code through this port only, so that code (gRPC, protobuf and Abseil with it) can sit in
// a module loaded after start-up. Any thread; every call blocks its caller.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
// the module's gRPC code. `host` carries the program's log into the module's copy of the log.
// Program and module each say which interface they were built against (its number and their
// struct's size), first in both structs: a module gives its backend only to a host of its own
// interface, and the program takes one only from a module whose answer is of its own; either
// mismatch is a load failure, never a call into the wrong layout. Whatever the host, a module
// writes the answer's first two fields, and the rest only for a host of its own interface. The
// number changes with any change to these structs or to the classes above.
inline constexpr std::uint32_t kServiceModuleInterface = 2;
struct ServiceModuleHost {
  std::uint32_t interface = kServiceModuleInterface;
  std::uint32_t size = sizeof(ServiceModuleHost);
  void (*write_log)(const void* event) = nullptr;  // a qm::log::Event
};
struct ServiceModuleAnswer {
  std::uint32_t interface = 0;  // the module's; 0 from a module that wrote nothing
  std::uint32_t size = 0;
  ServiceBackend* backend = nullptr;  // the module's own; never deleted
};
using ServiceModuleEntry = void (*)(const ServiceModuleHost* host, ServiceModuleAnswer* answer);
inline constexpr const char* kServiceModuleEntry = "quimbral_service_backend";

}  // namespace qm::server
