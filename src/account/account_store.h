#pragma once
// The account store. Sign-in, the keychain and the account status come with the account work;
// until then the account is signed out and nothing contacts the service or the keychain. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/session_store_kind.h"
#include "core/observable.h"
#include "log/log.h"
#include "server/server_store.h"

namespace qm::account {

class AccountStore final : public core::Observable {
 public:
  AccountStore(core::Executor& main, std::shared_ptr<server::ServerStore> server, SessionStoreKind kind)
      : Observable(main), server_(std::move(server)), kind_(std::move(kind)) {}
  [[nodiscard]] std::string_view sign_in_state_label() const { return "Signed out"; }
  [[nodiscard]] std::string_view account_status_label() const { return "Signed out"; }
  [[nodiscard]] const SessionStoreKind& session_store_kind() const { return kind_; }
  void activate() {}
  // The saved session's token; none while signed out (always, until sessions are kept).
  [[nodiscard]] std::optional<std::string> session_token() const { return std::nullopt; }
  // Starts the browser sign-in hand-off. There is no hand-off yet: it says so in the log.
  void sign_in() {
    qm::log::info("quimbral_desktop_vexa::account", "Sign-in is not available yet",
                  {{"operation", "auth_sign_in_start"}, {"reason", "sign_in_unavailable"}});
  }

 private:
  std::shared_ptr<server::ServerStore> server_;
  SessionStoreKind kind_;
};

}  // namespace qm::account
