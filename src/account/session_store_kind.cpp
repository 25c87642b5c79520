/*
 * Picks the session store from three optional settings: an in-memory one for the mock value,
 * whatever service is named, and otherwise the keychain under the given or default service.
 */
#include "account/session_store_kind.h"

#include "qm/text.h"

namespace qm::account {

SessionStoreKind SessionStoreKind::from_env(const std::optional<std::string>& store,
                                            const std::optional<std::string>& service,
                                            const std::optional<std::string>& token) {
  if (store && *store == "mock") {
    MemorySessionStore memory;
    // A token of only blanks leaves memory.token unset.
    if (token && !qm::text::is_blank(*token)) memory.token = std::string(qm::text::trim(*token));
    return {memory};
  }
  if (service && !qm::text::is_blank(*service)) return {KeychainSessionStore{std::string(qm::text::trim(*service))}};
  return {KeychainSessionStore{kDefaultKeychainService}};
}

}  // namespace qm::account
