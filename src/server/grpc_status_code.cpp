// The one place that reads a status code out of gRPC's status type. A peer may put any number
// into "grpc-status"; gRPC's code types only hold -32..31, so a larger number sits in them as a
// value the type cannot hold, and loading it is what the undefined-behaviour sanitizer stops on.
// The client's gRPC glue is built without that one check (see CMakeLists.txt); here the number
// is handed on as a plain int, which the client's error keeps as it came.
#include <grpcpp/grpcpp.h>

#include "server/client_internal.h"

namespace qm::server::detail {

int status_code(const grpc::Status& status) {
  return static_cast<int>(status.error_code());
}

}  // namespace qm::server::detail
