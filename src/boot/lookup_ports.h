#pragma once
// The lookup flow's ports as the running program fills them today: the account store's session
// and an overlay host that logs each overlay in place of a window, until the overlay lands.
// Main thread only.
#include <memory>

#include "account/account_store.h"
#include "lookup/lookup_ports.h"

namespace qm::boot {

[[nodiscard]] std::shared_ptr<lookup::LookupSession> make_account_lookup_session(
    std::weak_ptr<account::AccountStore> account);
[[nodiscard]] std::shared_ptr<lookup::LookupOverlayHost> make_logging_overlay_host();

}  // namespace qm::boot
