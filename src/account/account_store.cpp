#include "account/account_store.h"

#include "log/log.h"

namespace qm::account {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::account::store";
}

std::string_view AccountStore::sign_in_state_label() const {
  switch (state_) {
    case SessionCheckState::NotChecked:
    case SessionCheckState::SignedOut: return "Signed out";
    case SessionCheckState::Checking: return "Checking session";
    case SessionCheckState::SignedIn: return "Signed in";
    case SessionCheckState::Unavailable: return session_token_ ? "Signed in" : "Signed out";
  }
  return "Signed out";
}

std::string_view AccountStore::account_status_label() const {
  switch (state_) {
    case SessionCheckState::NotChecked:
    case SessionCheckState::SignedOut: return "Signed out";
    case SessionCheckState::Checking: return "Checking session";
    case SessionCheckState::SignedIn: return "Signed in";
    case SessionCheckState::Unavailable: return "Account services unavailable";
  }
  return "Signed out";
}

void AccountStore::activate() {
  if (activated_ || !background_) return;
  activated_ = true;
  state_ = SessionCheckState::Checking;
  const std::uint64_t id = ++check_id_;
  qm::log::info(kTarget, "Checking saved Quimbral session", {{"operation", "auth_session_check"}, {"check_id", id}});
  std::weak_ptr<AccountStore> weak = weak_from_this();
  core::Executor* main = &main_executor();
  background_->post([weak, main, id, kind = kind_, site = site_] {
    auto outcome = validate_saved_session(SessionValidationReason::Startup, kind, site);
    main->post([weak, id, outcome = std::move(outcome)]() mutable {
      if (auto store = weak.lock()) store->finish_session_check(id, std::move(outcome));
    });
  });
  notify();
}

void AccountStore::finish_session_check(std::uint64_t check_id, AuthSessionValidationOutcome outcome) {
  if (check_id != check_id_) {
    qm::log::debug(kTarget, "Ignoring stale session check result", {{"operation", "auth_session_check"}, {"check_id", check_id}});
    return;
  }
  std::string_view result = "signed_out";
  if (auto* valid = std::get_if<SessionValid>(&outcome)) {
    state_ = SessionCheckState::SignedIn;
    session_token_ = std::move(valid->session.token);
    user_ = std::move(valid->session.user);
    unavailable_message_.reset();
    result = "signed_in";
  } else if (auto* unavailable = std::get_if<SessionUnavailable>(&outcome)) {
    state_ = SessionCheckState::Unavailable;
    session_token_ = std::move(unavailable->token);
    user_.reset();
    unavailable_message_ = std::move(unavailable->message);
    result = "unavailable";
  } else {
    state_ = SessionCheckState::SignedOut;
    session_token_.reset();
    user_.reset();
    unavailable_message_.reset();
  }
  qm::log::info(kTarget, "Saved Quimbral session checked",
                {{"operation", "auth_session_check"},
                 {"check_id", check_id},
                 {"outcome", result},
                 {"auth_state", sign_in_state_label()},
                 {"has_session_token", session_token_.has_value()}});
  notify();
}

}  // namespace qm::account
