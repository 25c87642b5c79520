#pragma once
// The keyring probe over the session bus.
#include <string>

#include "platform/secret_service.h"

namespace qm::platform {

// Asks the session bus (QtDBus, on a private connection of the calling thread).
class DbusSecretServiceProbe final : public SecretServiceProbe {
 public:
  [[nodiscard]] Result<void, std::string> check() override;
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
