#pragma once
// The lookup flow's session port over the account store: the saved token and the sign-in start.
// Main thread only.
#include <memory>

#include "account/account_store.h"
#include "lookup/lookup_ports.h"

namespace qm::boot {

[[nodiscard]] std::shared_ptr<lookup::LookupSession> make_account_lookup_session(
    std::weak_ptr<account::AccountStore> account);

}  // namespace qm::boot
