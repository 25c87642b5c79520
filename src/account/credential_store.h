#pragma once
// Where the session token is kept: one secret per (service, account). The keychain store is the
// desktop's Secret Service (through QtKeychain); the in-memory store serves development and tests.
// Blocking; any thread but the UI thread. Error texts reach only log lines and `AuthSessionError`.
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <utility>

#include "account/session_store_kind.h"
#include "platform/secret_service_dbus.h"
#include "qm/result.h"

namespace qm::account {

// Unreachable: there is no keyring to ask at all (no Secret Service, no KWallet); `error` names
// what is missing.
enum class CredentialStatus { Found, Missing, Failed, Unreachable };

struct CredentialRead {
  CredentialStatus status = CredentialStatus::Missing;
  std::string secret;  // Found
  std::string error;   // Failed
};

struct CredentialRemoval {
  CredentialStatus status = CredentialStatus::Found;  // Found: deleted; Missing: there was none
  std::string error;                                  // Failed
};

// Why a secret could not be written.
struct CredentialError {
  enum class Kind : std::uint8_t {
    Unreachable,    // no keyring to ask: `keyring` says what is missing
    NoApplication,  // "no application object for the keychain"
    Keychain,       // the keychain's job failed: `detail` is its own text
  };
  Kind kind = Kind::Keychain;
  platform::KeyringMissing keyring;  // Unreachable
  std::string detail;                // Keychain
  [[nodiscard]] std::string message() const;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialRead read(const std::string& service, const std::string& account) = 0;
  virtual Result<void, CredentialError> write(const std::string& service, const std::string& account,
                                              const std::string& secret) = 0;
  virtual CredentialRemoval remove(const std::string& service, const std::string& account) = 0;
  // Whether the store can be asked at all; what is missing otherwise.
  [[nodiscard]] virtual Result<void, platform::KeyringMissing> reachable() { return {}; }
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialRead read(const std::string& service, const std::string& account) override;
  Result<void, CredentialError> write(const std::string& service, const std::string& account,
                                      const std::string& secret) override;
  CredentialRemoval remove(const std::string& service, const std::string& account) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// The Secret Service through QtKeychain. Every job runs on one thread of the store's own, with its
// event loop (QtKeychain's D-Bus traffic stays bound to the thread that started it, so jobs from
// changing pool threads would wait for ever); the caller waits at most 30 s. Before each job the
// probe is asked whether the bus has a keyring at all: without one the call fails at once
// (Unreachable) and nothing is written anywhere else. Needs a QCoreApplication; never call it
// from the UI thread.
class KeychainCredentialStore final : public CredentialStore {
 public:
  // Without a probe, the session bus is asked (`platform::DbusSecretServiceProbe`).
  explicit KeychainCredentialStore(std::shared_ptr<platform::SecretServiceProbe> probe = nullptr);
  ~KeychainCredentialStore() override;
  KeychainCredentialStore(const KeychainCredentialStore&) = delete;
  KeychainCredentialStore& operator=(const KeychainCredentialStore&) = delete;
  CredentialRead read(const std::string& service, const std::string& account) override;
  Result<void, CredentialError> write(const std::string& service, const std::string& account,
                                      const std::string& secret) override;
  CredentialRemoval remove(const std::string& service, const std::string& account) override;
  [[nodiscard]] Result<void, platform::KeyringMissing> reachable() override;

 private:
  std::shared_ptr<platform::SecretServiceProbe> probe_;
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

// The process-wide store: the first call installs the one `kind` asks for (in-memory, or the
// keychain) and every later call gets it, whatever its kind. Never null. Any thread.
[[nodiscard]] std::shared_ptr<CredentialStore> default_credential_store(const SessionStoreKind& kind);
// Installs `store` as the process-wide one unless one is installed already; true when it took.
bool install_default_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace qm::account
