#pragma once
// The endpoint store: owns the current service client. Whoever calls the service takes a copy of
// the client when it starts a call, so a switch applies to every call started afterwards while
// calls in flight finish on the client they began with. Main thread only.
#include <memory>
#include <mutex>
#include <string>

#include "core/observable.h"
#include "qm/result.h"
#include "server/ai_lookup.h"
#include "server/endpoint.h"
#include "server/server_client.h"
#include "server/server_client_error.h"
#include "server/server_commands.h"
#include "server/server_state.h"

namespace qm::server {

// The AI call through whatever client is current when a call starts: an endpoint switch applies
// to the next lookup, while a call in flight keeps the client it began with. Any thread.
class CurrentClientAiLookup final : public AiLookupService {
 public:
  explicit CurrentClientAiLookup(ServerClient client) : client_(std::move(client)) {}
  [[nodiscard]] Result<AiLookupOutcome, ServerClientError> define_ai_lookup(
      std::string session_token, AiLookupRequest request, AiLookupCancelFlag cancel,
      AiLookupProgressCallback progress) override;
  void replace(ServerClient client);
  [[nodiscard]] ServerClient current() const;

 private:
  mutable std::mutex mutex_;
  ServerClient client_;
};

class ServerStore final : public core::Observable, public ServerCommands {
 public:
  ServerStore(core::Executor& main, ServerClient client)
      : Observable(main), state_(client), ai_lookup_(std::make_shared<CurrentClientAiLookup>(std::move(client))) {}
  [[nodiscard]] const ServerState& state() const { return state_; }
  [[nodiscard]] const ServerClient& client() const { return state_.client(); }
  [[nodiscard]] const ServerEndpoint& endpoint() const { return state_.endpoint(); }
  // The port the lookup flow calls: it follows every later endpoint switch.
  [[nodiscard]] std::shared_ptr<AiLookupService> ai_lookup_service() const { return ai_lookup_; }

  // Logs the change (with its user event) and notifies after a change only.
  void set_endpoint(ServerEndpoint requested, const ServerState::ClientFactory& make_client);
  // A new client for the endpoint, with the current client's options.
  void set_endpoint(const ServerEndpoint& requested) override { set_endpoint(requested, {}); }

 private:
  ServerState state_;
  std::shared_ptr<CurrentClientAiLookup> ai_lookup_;
};

}  // namespace qm::server
