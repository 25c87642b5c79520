#pragma once
// The account store, as far as the lookup needs it: signed in or signed out, from the check of
// the saved session at start. Sign-in, sign-out and the account status come with the full account
// state machine. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/session_store.h"
#include "account/session_store_kind.h"
#include "core/executor.h"
#include "core/observable.h"
#include "log/log.h"
#include "server/server_store.h"

namespace qm::account {

enum class SessionCheckState { NotChecked, Checking, SignedIn, SignedOut, Unavailable };

class AccountStore final : public core::Observable, public std::enable_shared_from_this<AccountStore> {
 public:
  // Without a background executor nothing is checked and the account stays signed out.
  AccountStore(core::Executor& main, std::shared_ptr<server::ServerStore> server, SessionStoreKind kind)
      : Observable(main), server_(std::move(server)), kind_(std::move(kind)) {}
  AccountStore(core::Executor& main, core::Executor& background, std::shared_ptr<server::ServerStore> server,
               SessionStoreKind kind, SessionSite site)
      : Observable(main), background_(&background), server_(std::move(server)), kind_(std::move(kind)),
        site_(std::move(site)) {}

  [[nodiscard]] std::string_view sign_in_state_label() const;
  [[nodiscard]] std::string_view account_status_label() const;
  [[nodiscard]] const SessionStoreKind& session_store_kind() const { return kind_; }
  [[nodiscard]] SessionCheckState session_check_state() const { return state_; }
  // Present while signed in (also when the check could not reach the site and kept the token).
  [[nodiscard]] const std::optional<std::string>& session_token() const { return session_token_; }
  [[nodiscard]] const std::optional<AuthUser>& user() const { return user_; }
  [[nodiscard]] const std::optional<std::string>& unavailable_message() const { return unavailable_message_; }

  // Checks the saved session once, on the background executor.
  void activate();
  // Applies a check's outcome; results of an older check are dropped.
  void finish_session_check(std::uint64_t check_id, AuthSessionValidationOutcome outcome);
  // Starts the browser sign-in hand-off. There is no hand-off yet: it says so in the log.
  void sign_in() {
    qm::log::info("quimbral_desktop_vexa::account", "Sign-in is not available yet",
                  {{"operation", "auth_sign_in_start"}, {"reason", "sign_in_unavailable"}});
  }

 private:
  core::Executor* background_ = nullptr;
  std::shared_ptr<server::ServerStore> server_;
  SessionStoreKind kind_;
  SessionSite site_;
  SessionCheckState state_ = SessionCheckState::NotChecked;
  std::uint64_t check_id_ = 0;
  std::optional<std::string> session_token_;
  std::optional<AuthUser> user_;
  std::optional<std::string> unavailable_message_;
  bool activated_ = false;
};

}  // namespace qm::account
