#pragma once
// The endpoint state: the one current service client. Plain value; the store runs its effects.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qm/result.h"
#include "server/endpoint.h"
#include "server/server_client.h"
#include "server/server_client_error.h"

namespace qm::server {

enum class EndpointChange { Changed, Unchanged, Failed };

struct SetEndpointOutcome {
  EndpointChange change = EndpointChange::Unchanged;
  ServerEndpoint previous;  // the endpoint before the request
  ServerEndpoint current;   // the endpoint after it
  std::optional<ServerClientError> error;  // Failed only
};

// One of the two endpoints the Debug page offers.
struct EndpointChoice {
  ServerEndpoint endpoint;
  std::string_view element_id;  // "debug-server-endpoint-production" / "-local"
  std::string_view label;       // "Production" / "Local"
  bool selected = false;
  bool operator==(const EndpointChoice&) const = default;
};

struct ServerSnapshot {
  std::string current_label;  // product_label of the current endpoint
  EndpointChoice production;
  EndpointChoice local;
  bool operator==(const ServerSnapshot&) const = default;
};

class ServerState {
 public:
  using ClientFactory = std::function<Result<ServerClient, ServerClientError>(ServerEndpoint)>;

  explicit ServerState(ServerClient client) : client_(std::move(client)) {}
  [[nodiscard]] const ServerClient& client() const { return client_; }
  [[nodiscard]] const ServerEndpoint& endpoint() const { return client_.endpoint(); }

  // Same URL and source: unchanged, the client (and its cached channel) kept. Otherwise a new
  // client replaces the current one, or the factory's error leaves it in place. Without a
  // factory the new client has the current one's options.
  SetEndpointOutcome set_endpoint(ServerEndpoint requested, const ClientFactory& make_client = {});
  [[nodiscard]] ServerSnapshot snapshot() const;

 private:
  ServerClient client_;
};

}  // namespace qm::server
