#include "server/endpoint.h"

#include "qm/text.h"

namespace qm::server {

std::string_view label(ServerEndpointSource source) {
  switch (source) {
    case ServerEndpointSource::DefaultProduction: return "default-production";
    case ServerEndpointSource::Environment: return "environment";
    case ServerEndpointSource::DebugLocal: return "debug-local";
  }
  return "default-production";
}

ServerEndpoint ServerEndpoint::production() { return {std::string(kProductionEndpointUrl), ServerEndpointSource::DefaultProduction}; }
ServerEndpoint ServerEndpoint::local() { return {std::string(kLocalEndpointUrl), ServerEndpointSource::DebugLocal}; }

ServerEndpoint ServerEndpoint::from_override(const std::optional<std::string>& value) {
  if (value) {
    const std::string_view trimmed = qm::text::trim(*value);
    if (!trimmed.empty()) return {std::string(trimmed), ServerEndpointSource::Environment};
  }
  return production();
}

std::string site_origin_from_override(const std::optional<std::string>& value) {
  if (value) {
    std::string_view trimmed = qm::text::trim(*value);
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kDefaultSiteOrigin);
}

}  // namespace qm::server
