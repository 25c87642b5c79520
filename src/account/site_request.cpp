/*
 * Sends one blocking request through libcurl and names HTTP status codes. send_site_request sets
 * up a new easy handle, lets on_write collect the body in a Receiving on its own stack while
 * curl_easy_perform runs, then turns the result code, the status and the cut flag into an answer
 * or an error. Calls share nothing here but the one-time libcurl initialisation.
 */
#include "account/site_request.h"

#include <curl/curl.h>

#include <mutex>

#include "qm/text.h"

namespace qm::account {
namespace {

struct Receiving {
  std::string body;
  std::size_t cap = 0;
  bool over_cap = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* receiving = static_cast<Receiving*>(user);
  const std::size_t bytes = size * count;
  // The body never grows past cap, so the subtraction below cannot wrap. With a cap of 10 and 8
  // bytes held, a chunk of 5 adds 2, sets over_cap and stops; a chunk of 2 fits exactly and the
  // transfer goes on.
  if (receiving->body.size() + bytes > receiving->cap) {
    receiving->body.append(data, receiving->cap - receiving->body.size());
    receiving->over_cap = true;
    return 0;  // stops the transfer with CURLE_WRITE_ERROR
  }
  receiving->body.append(data, bytes);
  return bytes;
}

}  // namespace

Result<SiteAnswer, SiteRequestError> send_site_request(const SiteRequest& request) {
  static std::once_flag global_init;
  // curl_global_init may not be thread-safe, so concurrent first calls wait here until one of them
  // has run it.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURL* handle = curl_easy_init();
  if (!handle) return Err{SiteRequestError{SiteRequestError::Kind::NoClient, {}}};
  Receiving receiving;
  receiving.cap = request.body_cap;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as its own 3xx answer, and the request's headers are not sent on to its
  // target.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiving);
  // A length announced above the cap ends the transfer early; on_write still covers answers that
  // announce none.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_cap));
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so request.body must stay unchanged until the
    // transfer ends; the explicit size lets it hold zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);

  // An answer longer than the cap is still an answer with a status; only its body is cut.
  const bool too_long = receiving.over_cap || code == CURLE_FILESIZE_EXCEEDED;
  // With status 200, a body cut at the cap passes as an answer, while a time-out halfway through
  // the body is an error despite the status.
  if (code != CURLE_OK && !(too_long && status != 0)) {
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    return Err{SiteRequestError{SiteRequestError::Kind::Transfer, text::excerpt(text)}};
  }
  return SiteAnswer{status, std::move(receiving.body), !too_long};
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace qm::account
