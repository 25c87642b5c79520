#pragma once
// The account status call as the account store sees it: the service's answer turned into the
// validated account summary, or the failure record. The call blocks its caller (a background
// task, never the UI thread) through the client's retry rule and logs its start and outcome.
#include <string>

#include "account/account_model.h"
#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/server_client.h"
#include "server/server_client_error.h"

namespace qm::account {

// The service's answer as the account summary. Refuses, in this order, a missing or unknown plan,
// subscription status or (present) billing interval, and a negative count; each refusal is a
// Contract error that is not retried.
[[nodiscard]] Result<AccountSummary, server::ServerClientError> account_summary_from_answer(
    const server::AccountStatusAnswer& answer);

[[nodiscard]] Result<AccountSummary, server::ServerClientError> fetch_account_status(
    const server::ServerClient& client, std::string session_token, server::AccountStatusFetchReason reason);

}  // namespace qm::account
