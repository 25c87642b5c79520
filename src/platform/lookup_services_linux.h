#pragma once
// The lookup services of the running program on Linux.
#include "platform/lookup_services.h"

namespace qm::platform {

// The real X11 services of the running program, with `recognition` (the recognizer module's,
// boot/shared_module.h).
[[nodiscard]] LookupServices make_linux_lookup_services(LookupRecognition recognition);

}  // namespace qm::platform
