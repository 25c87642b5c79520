/*
 * Ties the account's free functions to the callbacks in `AccountServices`, so that the store can
 * call them without knowing the web site. The callbacks that need the site hold their own copy of
 * it and stay usable after this function returns.
 */
#include "account/account_services.h"

#include "account/account_status.h"
#include "account/auth_handoff.h"
#include "account/session_store.h"

namespace qm::account {

AccountServices make_account_services(std::string site_origin) {
  AccountServices services;
  // The configuration is built anew for each run, with only the origin set and the other fields
  // left at their defaults.
  services.run_auth_handoff_worker = [site_origin](std::uint64_t flow_id, AuthHandoffCancelFlag cancel,
                                                   core::Sender<AuthHandoffWorkerEvent> events) {
    AuthHandoffConfig config;
    config.site_origin = site_origin;
    run_auth_handoff_worker(flow_id, std::move(cancel), std::move(events), config);
  };
  // One value is copied into all the session callbacks, so storing, clearing and validating agree
  // on the site.
  const SessionSite site{site_origin, nullptr};
  services.check_session_storage = [site](const SessionStoreKind& kind) {
    return account::check_session_storage(kind, site);
  };
  services.store_signed_in_session = [site](AuthSession session, const SessionStoreKind& kind) {
    return account::store_signed_in_session(std::move(session), kind, site);
  };
  services.clear_saved_session = [site](const SessionStoreKind& kind) { return account::clear_saved_session(kind, site); };
  services.validate_saved_session = [site](SessionValidationReason reason, const SessionStoreKind& kind) {
    return account::validate_saved_session(reason, kind, site);
  };
  services.validate_session_token = [site](SessionValidationReason reason, std::string token,
                                           const SessionStoreKind& kind) {
    return account::validate_session_token(reason, std::move(token), kind, site);
  };
  // Captures nothing: the caller passes the client each time, so `site_origin` has no effect on
  // the status call.
  services.fetch_account_status = [](const server::ServerClient& client, std::string token,
                                     AccountStatusFetchReason reason) {
    return fetch_account_status(client, std::move(token), reason);
  };
  return services;
}

}  // namespace qm::account
