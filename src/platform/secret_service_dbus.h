#pragma once
// The keyring probe over the session bus.
#include <string>

#include "platform/secret_service.h"

namespace qm::platform {

// Asks the session bus (QtDBus, on a private connection of the calling thread).
class DbusSecretServiceProbe final : public SecretServiceProbe {
 public:
  [[nodiscard]] Result<void, KeyringMissing> check() override;
};

}  // namespace qm::platform
