#pragma once
// A blocking HTTP(S) GET. Success means transfer complete (CURLE_OK), a 2xx status and the whole
// announced body; anything else is a failure with a readable text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::dictionary {

struct HttpGetOptions {
  std::chrono::milliseconds total_timeout{15'000};
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> head_timeout;  // until the response head is complete
  // Called with each body chunk; returning false stops the transfer (reported as Aborted).
  std::function<bool(const char* data, std::size_t size)> on_chunk;
};

enum class HttpGetFailure { Transfer, Status, Aborted };

struct HttpGetError {
  HttpGetFailure failure;
  std::string text;
};

// True when curl would fetch `url` over https, whatever the case of its scheme. A redirect from
// such an address may only go to another https one.
[[nodiscard]] bool is_https_address(std::string_view url);

// Loads the HTTP client's libraries and sets the client up, as the first request otherwise does
// (about 5 ms, most of it the loading of libcurl's thirty libraries); a request after it, or
// waiting on it, starts at once. Any thread; once per process.
void prepare_http_client();

// nullopt on success.
[[nodiscard]] std::optional<HttpGetError> http_get(std::string_view url, const HttpGetOptions& options);

}  // namespace qm::dictionary
