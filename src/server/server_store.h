#pragma once
// The service client and the store that holds it. The client's network runtime comes with the
// service-client work; until then the client only knows its endpoint and every call is refused. Main thread only.
#include <memory>
#include <string>

#include "core/observable.h"
#include "qm/result.h"
#include "server/endpoint.h"
#include "server/server_client_error.h"

namespace qm::server {

class ServerClient {
 public:
  [[nodiscard]] static Result<ServerClient, ServerClientError> create(ServerEndpoint endpoint);
  [[nodiscard]] const ServerEndpoint& endpoint() const { return endpoint_; }

 private:
  explicit ServerClient(ServerEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
  ServerEndpoint endpoint_;
};

class ServerStore final : public core::Observable {
 public:
  ServerStore(core::Executor& main, ServerClient client) : Observable(main), client_(std::move(client)) {}
  [[nodiscard]] const ServerClient& client() const { return client_; }
  [[nodiscard]] const ServerEndpoint& endpoint() const { return client_.endpoint(); }

 private:
  ServerClient client_;
};

}  // namespace qm::server
