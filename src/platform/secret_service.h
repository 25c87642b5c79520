#pragma once
// Whether the desktop offers a keyring that can keep a secret: a Secret Service provider
// (org.freedesktop.secrets: GNOME Keyring, KeePassXC, ...) or KWallet (org.kde.kwalletd6 or
// org.kde.kwalletd5) on the session bus, running or activatable. Asked before every keychain
// job, so that without one the job fails at once with a text naming what is missing, instead of
// waiting for a D-Bus time-out. Any thread.
#include <optional>
#include <string>

#include "qm/result.h"

namespace qm::platform {

class SecretServiceProbe {
 public:
  virtual ~SecretServiceProbe() = default;
  // Nothing when a keyring is there; otherwise the sentence for the user and the log, naming the
  // missing service. Blocks for at most a few D-Bus round trips (each bounded by 2 s).
  [[nodiscard]] virtual Result<void, std::string> check() = 0;
};

// Asks the session bus (QtDBus, on a private connection of the calling thread).
class DbusSecretServiceProbe final : public SecretServiceProbe {
 public:
  [[nodiscard]] Result<void, std::string> check() override;
};

// For tests: answers `missing` (nothing: a keyring is there) and counts the checks.
class ScriptedSecretServiceProbe final : public SecretServiceProbe {
 public:
  std::optional<std::string> missing;
  int checks = 0;
  [[nodiscard]] Result<void, std::string> check() override {
    ++checks;
    if (missing) return Err{*missing};
    return {};
  }
};

// The texts `DbusSecretServiceProbe` answers with.
inline constexpr const char* kNoSecretServiceText =
    "No keyring on the session bus: Quimbral keeps its sign-in in the Secret Service "
    "(org.freedesktop.secrets, for example GNOME Keyring or KeePassXC) or in KWallet (org.kde.kwalletd5 or "
    "org.kde.kwalletd6), and neither is running or installed.";
inline constexpr const char* kNoSessionBusText =
    "No D-Bus session bus: Quimbral keeps its sign-in in the desktop's keyring (org.freedesktop.secrets or "
    "KWallet), which is reached over the session bus.";

}  // namespace qm::platform
