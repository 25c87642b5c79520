#pragma once
// One blocking HTTPS request to the service's web site on a fresh client: a time-out that
// covers the whole request and a cap on the answer's body. Worker threads only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"

namespace qm::account {

inline constexpr std::size_t kSiteAnswerCap = 10 * 1024 * 1024;
inline constexpr std::chrono::seconds kSiteRequestTimeout{30};

struct SiteRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
  std::chrono::milliseconds timeout = kSiteRequestTimeout;
  std::size_t body_cap = kSiteAnswerCap;
};

struct SiteAnswer {
  long status = 0;
  std::string body;
  // False when the body was longer than the cap; `body` then holds only the first bytes.
  bool body_complete = true;
};

// Why no answer came.
struct SiteRequestError {
  enum class Kind : std::uint8_t {
    NoClient,  // "could not create an HTTP client"
    Transfer,  // the transfer's own text (connection, TLS, time-out), cut to an excerpt
  };
  Kind kind = Kind::Transfer;
  std::string detail;  // Transfer only
  [[nodiscard]] std::string message() const {
    return kind == Kind::NoClient ? std::string("could not create an HTTP client") : detail;
  }
};

// Any answer with a status, whatever it is, is a value.
[[nodiscard]] Result<SiteAnswer, SiteRequestError> send_site_request(const SiteRequest& request);

// The standard reason phrase of an HTTP status ("Not Found"); "" for an unknown one.
[[nodiscard]] std::string_view http_reason_phrase(long status);

}  // namespace qm::account
