/*
 * Performs one blocking GET with libcurl, streaming the body to the caller's on_chunk and
 * returning nullopt on success or a classified error. The three callbacks share a Transfer on
 * http_get's stack: they count bytes, track whether the response head is complete, and record why
 * they stopped the transfer. After the transfer http_get reads those flags before curl's own code,
 * because curl reports a deliberate stop only as a generic error.
 */
#include "dictionary/http_client.h"

#include <curl/curl.h>

#include <strings.h>

#include <mutex>

namespace qm::dictionary {

namespace {

// Must outlive curl_easy_perform, since curl holds only a pointer to it. The start time is set
// once, so the head timeout also covers connecting and any redirects before it.
struct Transfer {
  const HttpGetOptions* options;
  std::chrono::steady_clock::time_point start;
  bool head_complete = false;
  bool aborted_by_caller = false;
  bool head_timed_out = false;
  std::uint64_t received = 0;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  t->received += bytes;
  // A false return from on_chunk stops the transfer; without an on_chunk the body is only counted.
  if (t->options->on_chunk && !t->options->on_chunk(data, bytes)) {
    t->aborted_by_caller = true;
    return 0;  // CURLE_WRITE_ERROR
  }
  return bytes;
}

// Curl passes one complete header line per call, without a terminating zero, hence the view with
// an explicit length. The blank line ends the head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) t->head_complete = false;  // a new response (after a redirect)
  if (line == "\r\n" || line == "\n") t->head_complete = true;
  return size * count;
}

// Curl calls this regularly even when no data arrives, which lets it notice a silent server. A
// nonzero return aborts the transfer. Once the head is complete, only the total timeout limits the
// body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->head_complete && t->options->head_timeout &&
      std::chrono::steady_clock::now() - t->start > *t->options->head_timeout) {
    t->head_timed_out = true;
    return 1;
  }
  return 0;
}

}  // namespace

bool is_https_address(std::string_view url) {
  // As curl reads it: the scheme in any case, and an address without one (which curl treats as
  // http) is not https.
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  const std::string address(url);
  bool https = false;
  // With no flags set, curl does not guess a missing scheme; parsing fails and the answer stays
  // false.
  if (curl_url_set(parsed, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      https = ::strcasecmp(scheme, "https") == 0;
      curl_free(scheme);
    }
  }
  curl_url_cleanup(parsed);
  return https;
}

void prepare_http_client() {
  // Global setup must run once, before other curl use; call_once makes concurrent first callers
  // wait for it.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<HttpGetError> http_get(std::string_view url, const HttpGetOptions& options) {
  prepare_http_client();

  CURL* handle = curl_easy_init();
  if (!handle) return HttpGetError{HttpGetFailure::Transfer, "could not create an HTTP client"};
  const std::string address(url);
  Transfer transfer{&options, std::chrono::steady_clock::now()};
  char error_buffer[CURL_ERROR_SIZE] = {};
  const bool https = is_https_address(address);
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  // Keeps curl from using signals for timeouts, which would disturb other threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never downgrades an https address to plain http.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  if (options.connect_timeout) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  }
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  // Progress reporting is off by default; without this line on_progress would not run and the head
  // timeout would have no effect.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Quimbral/0.1");

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t announced = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  curl_easy_cleanup(handle);

  if (transfer.aborted_by_caller) return HttpGetError{HttpGetFailure::Aborted, "transfer stopped by the receiver"};
  if (transfer.head_timed_out) return HttpGetError{HttpGetFailure::Transfer, "timed out waiting for the response head"};
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return HttpGetError{HttpGetFailure::Transfer, text};
  }
  // The body of a 404, for example, has already passed through on_chunk, so the receiver may keep
  // what it collected only when nullopt is returned.
  if (status < 200 || status > 299) {
    return HttpGetError{HttpGetFailure::Status, "HTTP status " + std::to_string(status)};
  }
  // A length of -1 means the server announced none, so there is nothing to compare. With 1000
  // announced and 600 received, the error says "600 of 1000 bytes".
  if (announced >= 0 && static_cast<std::uint64_t>(announced) != transfer.received) {
    return HttpGetError{HttpGetFailure::Transfer, "response body ended after " + std::to_string(transfer.received) +
                                                      " of " + std::to_string(announced) + " bytes"};
  }
  return std::nullopt;
}

}  // namespace qm::dictionary
