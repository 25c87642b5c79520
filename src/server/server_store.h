#pragma once
// The endpoint store: owns the current service client. Whoever calls the service takes a copy of
// the client when it starts a call, so a switch applies to every call started afterwards while
// calls in flight finish on the client they began with. Main thread only.
#include <memory>
#include <string>

#include "core/observable.h"
#include "qm/result.h"
#include "server/ai_lookup.h"
#include "server/endpoint.h"
#include "server/server_client.h"
#include "server/server_client_error.h"
#include "server/server_state.h"

namespace qm::server {

class ServerStore final : public core::Observable {
 public:
  ServerStore(core::Executor& main, ServerClient client) : Observable(main), state_(std::move(client)) {}
  [[nodiscard]] const ServerState& state() const { return state_; }
  [[nodiscard]] const ServerClient& client() const { return state_.client(); }
  [[nodiscard]] const ServerEndpoint& endpoint() const { return state_.endpoint(); }
  // A copy of the current client behind the port the lookup flow calls.
  [[nodiscard]] std::shared_ptr<AiLookupService> ai_lookup_service() const {
    return std::make_shared<ServerClient>(state_.client());
  }

  // Logs the change (with its user event) and notifies after a change only.
  void set_endpoint(ServerEndpoint requested, const ServerState::ClientFactory& make_client = ServerClient::create);

 private:
  ServerState state_;
};

}  // namespace qm::server
