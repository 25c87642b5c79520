#pragma once
// The browser sign-in hand-off: a PKCE pair (S256) and a random state, a listener on a free
// loopback port, the service's sign-in page opened with a redirect back to that port, the
// browser's callback with a one-time token, the exchange of that token for a session, and only
// then the browser's answer page telling the true outcome.
//
// The callback must be exactly "GET /callback" carrying the flow's state and a token; anything
// else (another local process, a page the browser was sent to) is answered 400 and the worker
// goes on waiting for the real callback until the waiting time runs out. Each connection gets a
// bounded read (1 s for its head, and a size cap), several may be open at once, and when all
// slots are taken the oldest connection that has sent nothing is closed for a newcomer. Only
// connections from the user's own uid are read at all (the socket's owner, from /proc/net/tcp):
// another local user can neither forge nor crowd out the callback. The cancel flag is seen
// within one 50 ms poll. Refusals are logged at most once a second, with their count, so that a
// flood of connections fills no log. The loopback port is released when the worker returns.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "account/auth_handoff_types.h"
#include "core/channel.h"
#include "qm/result.h"

namespace qm::account {

struct PkceParams {
  std::string code_verifier;   // 32 random bytes, base64url without padding
  std::string code_challenge;  // SHA-256 of the verifier, base64url without padding
  std::string state;           // 16 characters of 0-9 and a-z
};

struct AuthHandoffConfig {
  std::string site_origin;  // the service's web site, "https://host" without a trailing slash
  std::chrono::milliseconds wait_limit{300'000};  // from the sign-in page's event to the callback
  std::chrono::milliseconds read_timeout{1'000};  // per connection, for the request's head
  std::size_t request_cap = 8 * 1024;              // bytes of the request's head
  std::chrono::milliseconds exchange_timeout{30'000};
  // The clock the refusal log counts its second on; empty: the steady clock. Tests step it.
  std::function<std::chrono::steady_clock::time_point()> refusal_clock;
};

// One kind of refusal's warnings, at most one per `interval`: the first refusal is logged at
// once, later ones within the interval are only counted, and the next one after it is logged with
// `count` = the refusals since the last warning, itself included. `reason` is the latest one's.
// What is still counted when the log is flushed or destroyed is logged as one warning. Another
// local user's flood of connections thus costs the log a line a second. One thread.
class RefusalLog {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  RefusalLog(std::string message, Now now, std::chrono::milliseconds interval = std::chrono::seconds(1));
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;
  ~RefusalLog() { flush(); }

  void refused(std::string_view reason);
  void flush();

 private:
  void write(std::uint64_t count);

  std::string message_;
  Now now_;
  std::chrono::milliseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> last_written_;
  std::uint64_t counted_ = 0;  // refusals since the last warning
  std::string reason_;         // the latest one's
};

// Why the sign-in's own parts (its PKCE parameters, its callback listener) could not be made.
struct HandoffSetupError {
  enum class Kind : std::uint8_t {
    NoRandom,  // "random generator failed"
    NoSha256,  // "SHA-256 failed"
    Socket,    // the listener's socket call failed: the system's text for `error_number`
  };
  Kind kind = Kind::NoRandom;
  int error_number = 0;  // Socket only
  [[nodiscard]] std::string message() const;
};

// From the system's cryptographic generator.
[[nodiscard]] Result<PkceParams, HandoffSetupError> make_pkce_params();
[[nodiscard]] std::string base64url_encode(std::string_view bytes);
// Every byte but ASCII letters, digits, "-", ".", "_" and "~" becomes "%XX" (upper case).
[[nodiscard]] std::string percent_encode(std::string_view text);
// Form decoding of one query key or value: "+" is a space, "%XX" a byte, invalid UTF-8 U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);
// "{origin}/login?redirect=" and the encoded "/auth/desktop?port=…&code_challenge=…&state=…".
[[nodiscard]] std::string sign_in_url(std::string_view site_origin, std::uint16_t port, const PkceParams& pkce);

// What one callback request line is worth.
struct CallbackVerdict {
  enum class Kind {
    Refused,   // not "GET /callback" with the flow's state: answered 400, keep waiting
    NoToken,   // the flow's own callback without a token: answered 400, the flow ends
    Accepted,  // the token to exchange
  };
  Kind kind = Kind::Refused;
  std::string token;
};
// The request's first line without its line end, once the head has arrived (an empty line ends
// it); nullopt while more is to come.
[[nodiscard]] std::optional<std::string_view> complete_head_first_line(std::string_view head);
// `line` is the request line without its line end.
[[nodiscard]] CallbackVerdict judge_callback_request_line(std::string_view line, std::string_view expected_state);

// The uid that owns the loopback TCP socket connected from `peer_port` to our `listener_port`, as
// /proc/net/tcp and /proc/net/tcp6 list it; nothing when no such socket is listed.
[[nodiscard]] std::optional<uid_t> loopback_peer_uid(std::uint16_t peer_port, std::uint16_t listener_port);

// POSTs {"token", "state", "code_verifier"} (in this order) to "{origin}/api/auth/desktop/exchange".
[[nodiscard]] AuthHandoffResult exchange_token(std::string_view site_origin, std::string_view token,
                                               const PkceParams& pkce,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Blocks until the flow ends; always tries to send `Finished` last, then drops its sender.
void run_auth_handoff_worker(std::uint64_t flow_id, AuthHandoffCancelFlag cancel,
                             core::Sender<AuthHandoffWorkerEvent> events, const AuthHandoffConfig& config);

}  // namespace qm::account
