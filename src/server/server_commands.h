#pragma once
// The Debug page's endpoint switch, beside the server snapshot; the server store implements it.
// Main thread only.
#include "server/endpoint.h"

namespace qm::server {

class ServerCommands {
 public:
  virtual ~ServerCommands() = default;
  // Calls started afterwards use the endpoint; the store notifies only after a change.
  virtual void set_endpoint(const ServerEndpoint& endpoint) = 0;
};

}  // namespace qm::server
