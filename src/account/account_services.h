#pragma once
// The real services the account store calls: the hand-off worker against the service's web
// site, the session storage and validation, and the status call of the service client.
#include <string>

#include "account/account_store.h"

namespace qm::account {

// The service's web site; QUIMBRAL_VEXA_API_ENDPOINT never moves it.
inline constexpr const char* kDefaultSiteOrigin = "https://quimbral.app";

[[nodiscard]] AccountServices make_account_services(std::string site_origin);

}  // namespace qm::account
