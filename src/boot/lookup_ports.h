#pragma once
// The lookup flow's ports as the running program fills them today: the account store's session,
// a history recorder that only logs the hand-off, an AI service that refuses every call as
// unreachable, and an overlay host that logs each overlay in place of a window. Each is replaced
// as the real piece lands. Main thread only, except the AI service (any thread).
#include <memory>

#include "account/account_store.h"
#include "lookup/lookup_ports.h"
#include "server/ai_lookup.h"

namespace qm::boot {

[[nodiscard]] std::shared_ptr<lookup::LookupSession> make_account_lookup_session(
    std::weak_ptr<account::AccountStore> account);
[[nodiscard]] std::shared_ptr<lookup::LookupHistoryRecorder> make_logging_history_recorder();
[[nodiscard]] std::shared_ptr<server::AiLookupService> make_unreachable_ai_lookup_service();
[[nodiscard]] std::shared_ptr<lookup::LookupOverlayHost> make_logging_overlay_host();

}  // namespace qm::boot
