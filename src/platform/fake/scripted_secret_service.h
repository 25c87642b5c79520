#pragma once
// A keyring probe that answers from a script.
#include <optional>
#include <string>

#include "platform/secret_service.h"

namespace qm::platform {

// For tests: answers `missing` (nothing: a keyring is there) and counts the checks.
class ScriptedSecretServiceProbe final : public SecretServiceProbe {
 public:
  std::optional<KeyringMissing::Kind> missing;
  int checks = 0;
  [[nodiscard]] Result<void, KeyringMissing> check() override {
    ++checks;
    if (missing) return Err{KeyringMissing{*missing}};
    return {};
  }
};

}  // namespace qm::platform
