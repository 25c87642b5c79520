#pragma once
// Whether the desktop offers a keyring that can keep a secret: a Secret Service provider
// (org.freedesktop.secrets: GNOME Keyring, KeePassXC, ...) or KWallet (org.kde.kwalletd6 or
// org.kde.kwalletd5) on the session bus, running or activatable. Asked before every keychain
// job, so that without one the job fails at once with a text naming what is missing, instead of
// waiting for a D-Bus time-out. Any thread.
#include <cstdint>
#include <string>

#include "qm/result.h"

namespace qm::platform {

// The sentences of what is missing, for the user and the log.
inline constexpr const char* kNoSecretServiceText =
    "No keyring on the session bus: Quimbral keeps its sign-in in the Secret Service "
    "(org.freedesktop.secrets, for example GNOME Keyring or KeePassXC) or in KWallet (org.kde.kwalletd5 or "
    "org.kde.kwalletd6), and neither is running or installed.";
inline constexpr const char* kNoSessionBusText =
    "No D-Bus session bus: Quimbral keeps its sign-in in the desktop's keyring (org.freedesktop.secrets or "
    "KWallet), which is reached over the session bus.";

// Why no keyring can keep a secret.
struct KeyringMissing {
  enum class Kind : std::uint8_t {
    NoSessionBus,  // kNoSessionBusText
    NoKeyring,     // kNoSecretServiceText
  };
  Kind kind = Kind::NoKeyring;
  [[nodiscard]] std::string message() const {
    return kind == Kind::NoSessionBus ? kNoSessionBusText : kNoSecretServiceText;
  }
};

class SecretServiceProbe {
 public:
  virtual ~SecretServiceProbe() = default;
  // Nothing when a keyring is there; otherwise what is missing. Blocks for at most a few D-Bus
  // round trips (each bounded by 2 s).
  [[nodiscard]] virtual Result<void, KeyringMissing> check() = 0;
};

}  // namespace qm::platform
