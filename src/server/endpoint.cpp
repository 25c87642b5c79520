/*
 * Turns endpoint settings into values the client can connect with. An override string or a
 * built-in constant becomes a ServerEndpoint that remembers its source; its URL text is not
 * checked at that point. parse_endpoint_url does the checking: it runs the text through libcurl's
 * URL parser, rejects whatever is more than scheme, host and port, and yields a "host:port" target
 * plus a TLS flag. A failure comes back as an EndpointUrlError holding its own copy of the URL,
 * from which message() builds the text.
 */
#include "server/endpoint.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "qm/text.h"

namespace qm::server {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct PartDeleter {
  void operator()(char* part) const { curl_free(part); }
};
using UrlPart = std::unique_ptr<char, PartDeleter>;

// One part of a parsed URL; empty when the URL has none.
std::string url_part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* raw = nullptr;
  // A part the URL lacks is reported by libcurl as an error code, so absence and failure both come
  // out as an empty string.
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  // libcurl allocates the returned string, and it must be released with curl_free, not delete.
  const UrlPart part(raw);
  return std::string(part.get());
}

}  // namespace

std::string EndpointUrlError::message() const {
  const auto why = [this]() -> std::string_view {
    switch (kind) {
      case Kind::MissingScheme: return "missing scheme";
      case Kind::OutOfMemory: return "out of memory";
      case Kind::Unparsable: return parser_error;
      case Kind::WrongScheme: return "scheme must be http or https";
      case Kind::UserInformation: return "user information is not allowed";
      case Kind::HasPath: return "an endpoint has no path";
      case Kind::EmptyHost: return "empty host";
      case Kind::InvalidPort: return "invalid port";
    }
    return parser_error;
  };
  // The {:?} format quotes the URL and escapes control characters, so an odd input cannot break up
  // the message.
  return fmt::format("invalid endpoint URL {:?}: {}", url, why());
}

Result<ParsedEndpointUrl, EndpointUrlError> parse_endpoint_url(std::string_view url) {
  using Kind = EndpointUrlError::Kind;
  const auto invalid = [&](Kind kind, std::string parser_error = {}) {
    return Err{EndpointUrlError{kind, std::string(url), std::move(parser_error)}};
  };
  // Checked before parsing so that "localhost:50051" gets this plain reason instead of the
  // parser's own error.
  if (url.find("://") == std::string_view::npos) return invalid(Kind::MissingScheme);
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return invalid(Kind::OutOfMemory);
  const std::string text(url);
  // With flags 0 libcurl neither guesses a scheme nor accepts one it does not support; those end
  // as Unparsable. WrongScheme below is left for schemes it knows, such as ftp.
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK) {
    return invalid(Kind::Unparsable, curl_url_strerror(code));
  }
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);  // lower case
  if (scheme != "http" && scheme != "https") return invalid(Kind::WrongScheme);
  if (!url_part(parsed.get(), CURLUPART_USER).empty() || !url_part(parsed.get(), CURLUPART_PASSWORD).empty() ||
      url.substr(0, url.find_first_of("/?#", url.find("://") + 3)).find('@') != std::string_view::npos) {
    return invalid(Kind::UserInformation);
  }
  const std::string path = url_part(parsed.get(), CURLUPART_PATH);
  // libcurl gives "/" for a URL without a path, so slashes alone pass. The raw search also catches
  // a bare "?" or "#", whose part would be empty.
  if (path.find_first_not_of('/') != std::string::npos || !url_part(parsed.get(), CURLUPART_QUERY).empty() ||
      !url_part(parsed.get(), CURLUPART_FRAGMENT).empty() ||
      url.find_first_of("?#") != std::string_view::npos) {
    return invalid(Kind::HasPath);
  }
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  if (host.empty() || host == "[]") return invalid(Kind::EmptyHost);
  const std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (port.empty() || port == "0") return invalid(Kind::InvalidPort);
  return ParsedEndpointUrl{fmt::format("{}:{}", host, port), scheme == "https"};
}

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
    // The view points into the override's string, hence the copy into an owned string on return.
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
