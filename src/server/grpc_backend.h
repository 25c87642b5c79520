#pragma once
// The service backend over the gRPC code linked into this binary: what `ServerClient::create`
// uses, and what the service module hands the program. Any thread.
#include <memory>

#include "server/service_calls.h"

namespace qm::server {

[[nodiscard]] std::shared_ptr<ServiceBackend> grpc_backend();

}  // namespace qm::server
