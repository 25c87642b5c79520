#pragma once
// The account store. Sign-in, the keychain and the account status come with the account work;
// until then the account is signed out and nothing contacts the service or the keychain. Main thread only.
#include <memory>
#include <string_view>

#include "account/session_store_kind.h"
#include "core/observable.h"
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

 private:
  std::shared_ptr<server::ServerStore> server_;
  SessionStoreKind kind_;
};

}  // namespace qm::account
