#pragma once
// Where the service client connects: the built-in production endpoint, an override from the
// environment, or the local development endpoint picked on the Debug page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qm/result.h"

namespace qm::server {

enum class ServerEndpointSource : std::uint8_t { DefaultProduction = 0, Environment = 1, DebugLocal = 2 };
[[nodiscard]] std::string_view label(ServerEndpointSource source);

// The production address is a deployment setting of the service; only its form is fixed.
inline constexpr std::string_view kProductionEndpointUrl = "https://api.quimbral.app";
inline constexpr std::string_view kLocalEndpointUrl = "http://127.0.0.1:50051";
// The service's web site (session check, sign-in pages), independent of the gRPC endpoint: only
// QUIMBRAL_VEXA_SITE_ORIGIN moves it, never QUIMBRAL_VEXA_API_ENDPOINT. A placeholder until the
// service's deployment fixes it.
inline constexpr std::string_view kDefaultSiteOrigin = "https://quimbral.app";
// A present, non-blank override (trimmed, trailing slashes dropped) wins over the default.
[[nodiscard]] std::string site_origin_from_override(const std::optional<std::string>& value);

// An endpoint URL as the channel uses it. TLS follows the parsed scheme, so "HTTPS://host" is
// https as much as "https://host" is: a token never leaves over plain HTTP for an https URL.
struct ParsedEndpointUrl {
  std::string target;  // "host:port" as gRPC takes it; an IPv6 host keeps its brackets
  bool tls = false;
  bool operator==(const ParsedEndpointUrl&) const = default;
};
// Why an endpoint URL cannot be used; its message names the URL and what is wrong with it,
// "invalid endpoint URL "{url}": {why}".
struct EndpointUrlError {
  enum class Kind : std::uint8_t {
    MissingScheme,    // "missing scheme"
    OutOfMemory,      // "out of memory"
    Unparsable,       // the URL parser's own text (`parser_error`)
    WrongScheme,      // "scheme must be http or https"
    UserInformation,  // "user information is not allowed"
    HasPath,          // "an endpoint has no path"
    EmptyHost,        // "empty host"
    InvalidPort,      // "invalid port"
  };
  Kind kind = Kind::Unparsable;
  std::string url;
  std::string parser_error;  // Unparsable only
  [[nodiscard]] std::string message() const;
};

// An http or https URL with a host, an optional port (the scheme's own by default) and nothing
// after the authority but slashes.
[[nodiscard]] Result<ParsedEndpointUrl, EndpointUrlError> parse_endpoint_url(std::string_view url);

struct ServerEndpoint {
  std::string url;
  ServerEndpointSource source = ServerEndpointSource::DefaultProduction;

  [[nodiscard]] static ServerEndpoint production();
  [[nodiscard]] static ServerEndpoint local();
  // A present, non-blank override (trimmed) wins; anything else gives production.
  [[nodiscard]] static ServerEndpoint from_override(const std::optional<std::string>& value);
  bool operator==(const ServerEndpoint&) const = default;
};

}  // namespace qm::server
