#pragma once
// Where the session token is kept: one secret per (service, account). The keychain store is the
// desktop's Secret Service (through QtKeychain); the in-memory store serves development and tests.
// Blocking; any thread but the UI thread. Error texts reach only log lines and `AuthSessionError`.
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <utility>

#include "account/session_store_kind.h"
#include "qm/result.h"

namespace qm::account {

enum class CredentialStatus { Found, Missing, Failed };

struct CredentialRead {
  CredentialStatus status = CredentialStatus::Missing;
  std::string secret;  // Found
  std::string error;   // Failed
};

struct CredentialRemoval {
  CredentialStatus status = CredentialStatus::Found;  // Found: deleted; Missing: there was none
  std::string error;                                  // Failed
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialRead read(const std::string& service, const std::string& account) = 0;
  virtual Result<void, std::string> write(const std::string& service, const std::string& account,
                                          const std::string& secret) = 0;
  virtual CredentialRemoval remove(const std::string& service, const std::string& account) = 0;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialRead read(const std::string& service, const std::string& account) override;
  Result<void, std::string> write(const std::string& service, const std::string& account,
                                  const std::string& secret) override;
  CredentialRemoval remove(const std::string& service, const std::string& account) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// The Secret Service through QtKeychain. Each operation runs one job and waits for it in a local
// event loop, so it needs a QCoreApplication and a thread that is not the UI thread.
class KeychainCredentialStore final : public CredentialStore {
 public:
  CredentialRead read(const std::string& service, const std::string& account) override;
  Result<void, std::string> write(const std::string& service, const std::string& account,
                                  const std::string& secret) override;
  CredentialRemoval remove(const std::string& service, const std::string& account) override;
};

// The process-wide store: the first call installs the one `kind` asks for (in-memory, or the
// keychain) and every later call gets it, whatever its kind. Any thread.
[[nodiscard]] Result<std::shared_ptr<CredentialStore>, std::string> default_credential_store(const SessionStoreKind& kind);
// Installs `store` as the process-wide one unless one is installed already; true when it took.
bool install_default_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace qm::account
