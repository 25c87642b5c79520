#pragma once
// The real services the account store calls: the hand-off worker against the service's web
// site, the session storage and validation, and the status call of the service client.
#include <string>

#include "account/account_store.h"

namespace qm::account {

// `site_origin` is the service's web site, where the sign-in, the exchange and the session
// check go; the gRPC endpoint never moves it.
[[nodiscard]] AccountServices make_account_services(std::string site_origin);

}  // namespace qm::account
