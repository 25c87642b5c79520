#pragma once
// Whether the desktop offers a keyring that can keep a secret: a Secret Service provider
// (org.freedesktop.secrets: GNOME Keyring, KeePassXC, ...) or KWallet (org.kde.kwalletd6 or
// org.kde.kwalletd5) on the session bus, running or activatable. Asked before every keychain
// job, so that without one the job fails at once with a text naming what is missing, instead of
// waiting for a D-Bus time-out. Any thread.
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

}  // namespace qm::platform
