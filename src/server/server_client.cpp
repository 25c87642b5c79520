/*
 * Binds a client handle to the calls object its backend makes and passes every service call on to
 * it, so retries, channel and runtime are the business of that object and none of their state is
 * kept here. The free functions below work on text alone: they label an endpoint, build the
 * authorization value and strip the session token from what the service sent back.
 */
#include "server/server_client.h"

#include <fmt/format.h>

#include "qm/text.h"
#include "server/service_calls.h"

namespace qm::server {

Result<ServerClient, ServerClientError> ServerClient::create_on(std::shared_ptr<ServiceBackend> backend,
                                                               ServerEndpoint endpoint, const ClientOptions& options) {
  if (!backend) return Err{ServerClientError::runtime("no service backend")};
  // The endpoint is lent here and moved only in the return below; moving it earlier would hand the
  // backend an emptied one. A null result is refused because the forwarding methods use calls_
  // without a check.
  auto calls = backend->make_calls(endpoint, options);
  if (!calls) return Err{ServerClientError::runtime("the service backend made no client")};
  return ServerClient(std::move(endpoint), options, std::move(backend), std::move(calls));
}

Result<AiLookupOutcome, ServerClientError> ServerClient::define_ai_lookup(std::string session_token,
                                                                         AiLookupRequest request,
                                                                         AiLookupCancelFlag cancel,
                                                                         AiLookupProgressCallback progress) {
  return calls_->define_ai_lookup(std::move(session_token), std::move(request), std::move(cancel),
                                  std::move(progress));
}

Result<AccountStatusAnswer, ServerClientError> ServerClient::fetch_account_status(
    std::string session_token, AccountStatusFetchReason reason) const {
  return calls_->fetch_account_status(std::move(session_token), reason);
}

Result<FeedbackAvailability, ServerClientError> ServerClient::fetch_feedback_availability(
    std::string session_token) const {
  return calls_->fetch_feedback_availability(std::move(session_token));
}

Result<FeedbackSubmitOutcome, ServerClientError> ServerClient::submit_feedback(std::string session_token,
                                                                              FeedbackSubmitRequest request) const {
  return calls_->submit_feedback(std::move(session_token), std::move(request));
}

// Const although a channel may go: the handle itself does not change, only the state behind
// calls_, which its copies share.
void ServerClient::clear_cached_channel_after_retryable_error(std::string_view reason,
                                                               const ServerClientError& error) const {
  calls_->clear_cached_channel_after_retryable_error(reason, error);
}

bool ServerClient::has_cached_channel() const { return calls_->has_cached_channel(); }

bool ServerClient::has_runtime() const { return calls_->has_runtime(); }

bool endpoint_is_local(std::string_view url) {
  return url.find("localhost") != std::string_view::npos || url.find("127.0.0.1") != std::string_view::npos;
}

std::string product_label(const ServerEndpoint& endpoint) {
  std::string_view shown = endpoint.url;
  while (shown.starts_with("https://")) shown.remove_prefix(8);
  while (shown.starts_with("http://")) shown.remove_prefix(7);
  while (shown.ends_with('/')) shown.remove_suffix(1);
  return endpoint_is_local(endpoint.url) ? fmt::format("Local API: {}", shown) : fmt::format("Cloud API: {}", shown);
}

Result<std::string, ServerClientError> bearer_metadata_value(std::string_view session_token) {
  std::string value = fmt::format("Bearer {}", session_token);
  for (const char c : value) {
    // Where char is signed, bytes 128-255 would be negative and fail the "below 32" test; the cast
    // keeps them allowed.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != 9) || byte == 127) {
      return Err{ServerClientError::contract("failed to parse metadata value")};
    }
  }
  return value;
}

std::string service_text_excerpt(std::string_view text, std::string_view session_token) {
  // An empty token is found at every position and would never move `from` forward, so the loop
  // below would not end.
  if (session_token.empty()) return qm::text::excerpt(text);
  std::string redacted;
  std::size_t from = 0;
  for (auto at = text.find(session_token); at != std::string_view::npos; at = text.find(session_token, from)) {
    redacted.append(text.substr(from, at - from));
    redacted.append("[redacted]");
    from = at + session_token.size();
  }
  redacted.append(text.substr(from));
  // Cut only after the redaction: a cut through the middle of a token would leave a part that the
  // search no longer matches.
  return qm::text::excerpt(redacted);
}

}  // namespace qm::server
