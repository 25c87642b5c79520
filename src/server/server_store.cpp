#include "server/server_store.h"

#include <fmt/format.h>

#include "log/log.h"

namespace qm::server {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::server::store";
}

Result<AiLookupOutcome, ServerClientError> CurrentClientAiLookup::define_ai_lookup(std::string session_token,
                                                                                   AiLookupRequest request,
                                                                                   AiLookupCancelFlag cancel,
                                                                                   AiLookupProgressCallback progress) {
  ServerClient client = current();
  return client.define_ai_lookup(std::move(session_token), std::move(request), std::move(cancel), std::move(progress));
}

void CurrentClientAiLookup::replace(ServerClient client) {
  std::lock_guard lock(mutex_);
  client_ = std::move(client);
}

ServerClient CurrentClientAiLookup::current() const {
  std::lock_guard lock(mutex_);
  return client_;
}

void ServerStore::set_endpoint(ServerEndpoint requested, const ServerState::ClientFactory& make_client) {
  const std::string requested_url = requested.url;
  const SetEndpointOutcome outcome = state_.set_endpoint(std::move(requested), make_client);
  switch (outcome.change) {
    case EndpointChange::Changed:
      qm::log::info(kTarget, "Changed Quimbral server endpoint",
                    {{"operation", "server_endpoint_change"},
                     {"from", outcome.previous.url},
                     {"from_source", label(outcome.previous.source)},
                     {"to", outcome.current.url},
                     {"to_source", label(outcome.current.source)},
                     {"user_event", fmt::format("Server endpoint changed to {}.", product_label(outcome.current))}});
      ai_lookup_->replace(state_.client());
      notify();
      return;
    case EndpointChange::Unchanged:
      qm::log::info(kTarget, "Quimbral server endpoint unchanged",
                    {{"operation", "server_endpoint_change"},
                     {"endpoint", outcome.current.url},
                     {"user_event", fmt::format("Server endpoint already uses {}.", product_label(outcome.current))}});
      return;
    case EndpointChange::Failed: {
      const std::string error = outcome.error ? outcome.error->display() : std::string();
      qm::log::warn(kTarget, "Could not change Quimbral server endpoint",
                    {{"operation", "server_endpoint_change"},
                     {"from", outcome.previous.url},
                     {"to", requested_url},
                     {"error", error},
                     {"user_event", fmt::format("Could not change server endpoint: {}", error)}});
      return;
    }
  }
}

}  // namespace qm::server
