#include "server/server_store.h"

namespace qm::server {

Result<ServerClient, ServerClientError> ServerClient::create(ServerEndpoint endpoint) {
  return ServerClient(std::move(endpoint));
}

}  // namespace qm::server
