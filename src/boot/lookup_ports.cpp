#include "boot/lookup_ports.h"

namespace qm::boot {
namespace {

class AccountLookupSession final : public lookup::LookupSession {
 public:
  explicit AccountLookupSession(std::weak_ptr<account::AccountStore> account) : account_(std::move(account)) {}
  std::optional<std::string> session_token() const override {
    const auto alive = account_.lock();
    return alive ? alive->session_token() : std::nullopt;
  }
  void sign_in() override {
    if (const auto alive = account_.lock()) alive->sign_in();
  }

 private:
  std::weak_ptr<account::AccountStore> account_;
};

}  // namespace

std::shared_ptr<lookup::LookupSession> make_account_lookup_session(std::weak_ptr<account::AccountStore> account) {
  return std::make_shared<AccountLookupSession>(std::move(account));
}

}  // namespace qm::boot
