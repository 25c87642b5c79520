// The service module's entry: the program loads this shared module after its window is shown, so
// gRPC, protobuf and Abseil stay off its start-up. The module keeps its own copy of the log, whose
// events go to the program's.
#include <memory>

#include "log/log.h"
#include "server/grpc_backend.h"
#include "server/service_calls.h"

extern "C" __attribute__((visibility("default"))) void quimbral_service_backend(
    const qm::server::ServiceModuleHost* host, qm::server::ServiceModuleAnswer* answer) {
  if (!answer) return;
  // A host of another interface would call our backend through another layout.
  if (!qm::server::ServiceModuleHandshake::answer_host(host, *answer)) return;
  static const bool logging = qm::log::install_forwarding_to(host->write_log);
  (void)logging;
  static const std::shared_ptr<qm::server::ServiceBackend> backend = qm::server::grpc_backend();
  answer->made = backend.get();
}
