#include "server/server_state.h"

namespace qm::server {

SetEndpointOutcome ServerState::set_endpoint(ServerEndpoint requested, const ClientFactory& make_client) {
  SetEndpointOutcome outcome{EndpointChange::Unchanged, endpoint(), endpoint(), std::nullopt};
  if (requested == endpoint()) return outcome;
  auto made = make_client ? make_client(std::move(requested))
                          : ServerClient::create_on(client_.backend(), std::move(requested), client_.options());
  if (!made) {
    outcome.change = EndpointChange::Failed;
    outcome.error = std::move(made).error();
    return outcome;
  }
  client_ = std::move(made).value();
  outcome.change = EndpointChange::Changed;
  outcome.current = endpoint();
  return outcome;
}

ServerSnapshot ServerState::snapshot() const {
  const bool local = endpoint_is_local(endpoint().url);
  return ServerSnapshot{
      product_label(endpoint()),
      EndpointChoice{ServerEndpoint::production(), "debug-server-endpoint-production", "Production", !local},
      EndpointChoice{ServerEndpoint::local(), "debug-server-endpoint-local", "Local", local},
  };
}

}  // namespace qm::server
