#include "account/account_services.h"

#include "account/auth_handoff.h"
#include "server/account_status.h"

namespace qm::account {

AccountServices make_account_services(std::string site_origin) {
  AccountServices services;
  services.run_auth_handoff_worker = [site_origin](std::uint64_t flow_id, AuthHandoffCancelFlag cancel,
                                                   core::Sender<AuthHandoffWorkerEvent> events) {
    AuthHandoffConfig config;
    config.site_origin = site_origin;
    run_auth_handoff_worker(flow_id, std::move(cancel), std::move(events), config);
  };
  services.fetch_account_status = [](const server::ServerClient& client, std::string token,
                                     AccountStatusFetchReason reason) {
    return server::fetch_account_status(client, std::move(token), reason);
  };
  // Until the keychain is wired, a session lives only in
  // memory and nothing is saved between runs.
  services.store_signed_in_session = [](AuthSession session, const SessionStoreKind&) {
    return Result<AuthSession, AuthSessionError>(std::move(session));
  };
  services.clear_saved_session = [](const SessionStoreKind&) { return Result<void, AuthSessionError>(); };
  services.validate_saved_session = [](SessionValidationReason, const SessionStoreKind&) {
    return AuthSessionValidationOutcome(SessionValidationSignedOut{});
  };
  services.validate_session_token = [](SessionValidationReason, std::string token, const SessionStoreKind&) {
    return AuthSessionValidationOutcome(
        SessionValidationUnavailable{"Could not reach Quimbral account services", std::move(token)});
  };
  return services;
}

}  // namespace qm::account
