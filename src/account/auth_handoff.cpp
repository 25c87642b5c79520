/*
 * Signs a user in through the web browser: it listens on a loopback port, hands out a login URL
 * that carries that port, waits for the browser to come back to it and trades the token it brings
 * for a session. The worker runs the steps in order on one thread: random values, listener, URL
 * event, then a poll loop that serves open connections before it accepts new ones. Each request
 * head is collected in its connection until complete, judged by its path and state value, and
 * either refused or allowed to end the flow. The same random values run through the whole flow,
 * since the URL carries the state and challenge, the callback must repeat the state, and the
 * exchange reveals the verifier. Whichever way the flow ends, the result goes out as one final
 * event.
 */
#include "account/auth_handoff.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "account/site_request.h"
#include "log/log.h"
#include "qm/text.h"

namespace qm::account {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAuthHandoffLog = "quimbral_desktop_vexa::account::handoff";
// The longest one round of the wait loop sleeps, and so about how late an idle flow notices
// cancellation, its time limit or a connection's deadline.
constexpr std::chrono::milliseconds kPollInterval{50};
// Replies are written on the thread that also polls, so a browser that doesn't read its answer can
// hold up the other connections for this long.
constexpr std::chrono::milliseconds kReplyTimeout{2'000};
// Connections read at the same time. When all are taken, the one that has been silent longest
// makes room for a newcomer, so neither idle connections nor ones that trickle a byte now and then
// can keep the browser's callback out: the browser sends its whole request at once.
constexpr std::size_t kMaxOpenConnections = 8;

// A browser may ignore window.close() for a tab that no script opened, so the text has to make
// sense on its own.
constexpr const char* kSuccessPage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quimbral</title></head>"
    "<body><h1>Signed in to Quimbral</h1><p>You can close this tab.</p>"
    "<script>window.addEventListener('load', function () { setTimeout(function () { window.close(); }, 1500); });"
    "</script></body></html>\n";
// Sent both with the 400 for a refused request and with the 502 after a failed exchange, so the
// wording has to fit either case.
constexpr const char* kFailurePage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quimbral</title></head>"
    "<body><h1>Sign-in failed</h1><p>Please try signing in again from Quimbral.</p></body></html>\n";

std::string errno_text(int error) { return std::strerror(error); }

long long handoff_elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Owns one socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  // The source is left at -1, so its destructor closes nothing and the descriptor has one owner at
  // a time. Declaring the moves also rules out copies, which would close the same descriptor
  // twice.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      // The old descriptor is closed before the new one is taken. Erasing from the middle of the
      // connection vector depends on this, because the later elements are move-assigned over the
      // erased one.
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  [[nodiscard]] int fd() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Connection {
  Socket socket;
  std::string head;
  // Fixed when the connection is accepted and not extended by arriving bytes, so sending slowly
  // buys no extra time.
  Clock::time_point deadline;
  // Used only to choose which connection gives way at the cap; unlike the deadline, it moves
  // forward with every successful read.
  Clock::time_point last_heard;  // accepted, or its last bytes arrived
};

// A 127.0.0.1 or ::ffff:127.0.0.1 address with `port`, as /proc/net/tcp{,6} print them.
bool is_loopback_with_port(std::string_view address, std::uint16_t port) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = address.substr(0, colon);
  const std::string_view port_hex = address.substr(colon + 1);
  if (host != "0100007F" && host != "0000000000000000FFFF00000100007F") return false;
  unsigned value = 0;
  for (const char c : port_hex) {
    const int digit = text::hex_digit_value(c);
    if (digit < 0) return false;
    // The port, unlike the address, is printed in its usual digit order: "1F90" gives 1, 31, 505
    // and then 8080.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value == port;
}

}  // namespace

// Finds which local user holds the other end of a loopback connection by looking it up in the
// kernel's socket tables. Both ports are in host byte order. The result is empty when no row
// matches, when a table can't be read or when the uid column isn't a plain number, and the caller
// has to treat that as an unknown owner.
std::optional<uid_t> loopback_peer_uid(std::uint16_t peer_port, std::uint16_t listener_port) {
  // The IPv6 table is needed too, because a program can reach an IPv4 listener through an IPv6
  // socket, and its end is then listed only there.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ..."
      std::vector<std::string_view> words;
      std::string_view rest = line;
      // Columns are padded with a varying number of spaces, so each round skips the padding and
      // then takes one word. It stops at eight words because the uid, at index 7, is the last one
      // needed.
      while (!rest.empty() && words.size() < 8) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find(' ');
        words.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      }
      if (words.size() < 8) continue;
      if (words[3] == "06") continue;  // TIME_WAIT: a socket gone, listed with uid 0
      // The peer's own socket: its local end is the peer's port, its remote end our listener.
      if (!is_loopback_with_port(words[1], peer_port) || !is_loopback_with_port(words[2], listener_port)) continue;
      uid_t uid = 0;
      for (const char c : words[7]) {
        if (c < '0' || c > '9') return std::nullopt;
        uid = uid * 10 + static_cast<uid_t>(c - '0');
      }
      return uid;
    }
  }
  return std::nullopt;
}

namespace {

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // The differences are gathered over the whole length rather than returning at the first one, so
  // the time taken doesn't show how many leading characters were right. Only a difference in
  // length returns early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The words are views into `line` and are valid only as long as its text is. Runs of blanks count
// as one separator, so no empty word is produced.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r') ++pos;
    if (pos > start) words.push_back(line.substr(start, pos - start));
  }
  return words;
}

// Writes the whole answer, waiting at most kReplyTimeout; false with the error text otherwise.
bool write_reply(int fd, std::string_view status, std::string_view body, std::string& error) {
  std::string reply = "HTTP/1.1 " + std::string(status) +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + std::string(body);
  const auto deadline = Clock::now() + kReplyTimeout;
  std::size_t sent = 0;
  while (sent < reply.size()) {
    // The socket is non-blocking, so one call may take only part of the reply and `sent` remembers
    // how far it got. MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error
    // instead of a SIGPIPE, which would by default end the process.
    const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The deadline covers the whole reply, not each wait. The rest is rounded down to whole
      // milliseconds, so less than 1 ms left already counts as timed out.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        error = "timed out writing the reply";
        return false;
      }
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    error = n < 0 ? errno_text(errno) : "connection closed";
    return false;
  }
  ::shutdown(fd, SHUT_WR);
  return true;
}

// The two kinds of refusal while the flow waits, each logged at most once a second: a connection
// closed unread (another user's, or one whose owner is unknown), and a request of the user's own
// that is not the flow's callback.
struct Refusals {
  // Kept apart from the callbacks' log so that a burst of one kind of refusal can't use up the
  // other's turn to be written.
  RefusalLog connections;
  RefusalLog callbacks;

  explicit Refusals(const AuthHandoffConfig& config)
      : connections("Refused auth handoff connection", clock(config)),
        callbacks("Refused auth handoff callback", clock(config)) {}

  static RefusalLog::Now clock(const AuthHandoffConfig& config) {
    // A clock given in the configuration replaces the steady clock for both logs, so their timing
    // can be driven from outside.
    if (config.refusal_clock) return config.refusal_clock;
    return [] { return Clock::now(); };
  }
};

// Sends the failure page without logging, for callers that write their own log line. A failed
// write is ignored because the request is refused either way.
void answer_refused(Connection& connection) {
  std::string ignored;
  (void)write_reply(connection.socket.fd(), "400 Bad Request", kFailurePage, ignored);
}

void refuse(Connection& connection, std::string_view reason, Refusals& refusals) {
  refusals.callbacks.refused(reason);
  answer_refused(connection);
}

// The listener on 127.0.0.1 and a port the system picks, non-blocking.
Result<std::pair<Socket, std::uint16_t>, HandoffSetupError> open_listener() {
  // Reads errno at the moment of failure. The error is built before `listener` is destroyed on
  // return, so closing the socket can't overwrite the cause.
  const auto failed = [] { return Err{HandoffSetupError{HandoffSetupError::Kind::Socket, errno}}; };
  // Non-blocking mode is required: the accept loop keeps going until the listener reports that
  // nothing is waiting, and a blocking socket would hang there.
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return failed();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return failed();
  if (::listen(listener.fd(), 128) != 0) return failed();
  socklen_t length = sizeof address;
  // Binding to port 0 lets the system choose, so the real port is known only by asking the socket
  // afterwards. It comes back in network byte order and is converted for the caller.
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return failed();
  return std::pair{std::move(listener), ntohs(address.sin_port)};
}

// What one connection's turn came to: it stays open, it is closed, or its callback decided the
// flow (`decided` holds the flow's result).
struct Turn {
  bool closed = false;
  // Also set when the sign-in failed: a value here means that the flow is over, not that it
  // succeeded.
  std::optional<AuthHandoffResult> decided = std::nullopt;
};

// Reads what arrived on `connection`, never more than one byte past `request_cap`; false when the
// other side went away before finishing its request.
bool read_arrived(Connection& connection, short events, std::size_t request_cap) {
  if (!(events & (POLLIN | POLLHUP | POLLERR))) return true;
  char buffer[2048];
  // `room` is at least 1, because a connection whose head has gone past the cap is closed in the
  // same turn. With a cap of 8192 and 8000 bytes held, it is 193: enough to notice an oversized
  // head without storing more. A zero room would make recv return 0 and look like a closed
  // connection.
  const std::size_t room = request_cap + 1 - connection.head.size();
  const ssize_t n = ::recv(connection.socket.fd(), buffer, std::min(room, sizeof buffer), 0);
  if (n > 0) {
    connection.head.append(buffer, static_cast<std::size_t>(n));
    connection.last_heard = Clock::now();
    return true;
  }
  // A return of 0 means that the other side has finished sending. Of the errors, only those that
  // mean "nothing right now" keep the connection open.
  return n != 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Judges a complete request line: a stranger is refused, the flow's callback ends the flow, after
// the token exchange when it carries a token. The browser is answered either way.
Turn answer_request(Connection& connection, std::string_view line, const PkceParams& pkce,
                    const AuthHandoffConfig& config, Refusals& refusals) {
  if (!text::is_valid_utf8(line)) {
    refuse(connection, "request line is not UTF-8", refusals);
    return {.closed = true};
  }
  const CallbackVerdict verdict = judge_callback_request_line(line, pkce.state);
  switch (verdict.kind) {
    case CallbackVerdict::Kind::Refused:
      refuse(connection, "not the flow's callback", refusals);
      return {.closed = true};
    case CallbackVerdict::Kind::NoToken:
      // The flow's own callback, once: it ends the flow, and is logged whatever came before.
      log::warn(kAuthHandoffLog, "Refused auth handoff callback",
                {{"operation", "auth_handoff"}, {"reason", "callback without a token"}, {"count", 1}});
      // Uses the plain answer rather than `refuse`, which would count this request a second time
      // in the rate-limited log.
      answer_refused(connection);
      return {.decided = Err{AuthHandoffError::token_exchange("Callback did not include token")}};
    case CallbackVerdict::Kind::Accepted: {
      // The exchange comes before the reply so that the page can tell the user how the sign-in
      // really ended. The browser and all other connections wait meanwhile, as this runs on the
      // polling thread.
      AuthHandoffResult result = exchange_token(config.site_origin, verdict.token, pkce, config.exchange_timeout);
      std::string write_error;
      const int fd = connection.socket.fd();
      const bool written = result ? write_reply(fd, "200 OK", kSuccessPage, write_error)
                                  : write_reply(fd, "502 Bad Gateway", kFailurePage, write_error);
      // The exchange decided the flow; a browser that went away changes nothing.
      if (!written) {
        log::warn(kAuthHandoffLog, "Auth handoff reply could not be written",
                  {{"operation", "auth_handoff"}, {"error", write_error}});
      }
      return {.decided = std::move(result)};
    }
  }
  return {.closed = true};
}

// One connection's turn: read what arrived and, once the request head is complete, judge it. A
// head over the cap or not complete by the connection's deadline is refused.
Turn serve(Connection& connection, short events, const PkceParams& pkce, const AuthHandoffConfig& config,
           Refusals& refusals) {
  if (!read_arrived(connection, events, config.request_cap)) return {.closed = true};
  // Completeness is tested before size and deadline, so a head whose last bytes arrive in this
  // very turn is still judged, even if it has just reached one of those limits.
  if (auto line = complete_head_first_line(connection.head)) {
    return answer_request(connection, *line, pkce, config, refusals);
  }
  if (connection.head.size() > config.request_cap) {
    refuse(connection, "request head too large", refusals);
    return {.closed = true};
  }
  if (Clock::now() >= connection.deadline) {
    refuse(connection, "request not received in time", refusals);
    return {.closed = true};
  }
  return {};
}

// Serves every open connection (polled[i + 1] is connections[i]'s) and closes the finished ones;
// the flow's result once a callback decided it.
std::optional<AuthHandoffResult> serve_all(std::vector<Connection>& connections, std::vector<pollfd>& polled,
                                           const PkceParams& pkce, const AuthHandoffConfig& config,
                                           Refusals& refusals) {
  // `i` moves on only when the connection stays. After an erase, the next connection and its poll
  // entry have both shifted down into the current place; erasing from just one vector would pair
  // later connections with the wrong events.
  for (std::size_t i = 0; i < connections.size();) {
    Turn turn = serve(connections[i], polled[i + 1].revents, pkce, config, refusals);
    // Returns at once and leaves the remaining connections unserved; they close when the caller's
    // vector is destroyed.
    if (turn.decided) return std::move(turn.decided);
    if (turn.closed) {
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      polled.erase(polled.begin() + static_cast<std::ptrdiff_t>(i + 1));
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// At the cap of open connections, the one silent longest goes (whatever it sent before), so
// there is always room for a newcomer.
void make_room(std::vector<Connection>& connections) {
  if (connections.size() < kMaxOpenConnections) return;
  const auto quietest = std::min_element(connections.begin(), connections.end(), [](const Connection& a, const Connection& b) {
    return a.last_heard < b.last_heard;
  });
  log::debug(kAuthHandoffLog, "Closed the auth handoff connection silent longest to make room",
             {{"operation", "auth_handoff"},
              {"open_connections", connections.size()},
              {"sent_bytes", quietest->head.size()}});
  connections.erase(quietest);
}

// Accepts every connection waiting on the listener. Only the user's own programs (the browser)
// may speak to it: another local user's connection is closed before anything of it is read. An
// error of the listener itself ends the flow.
std::optional<AuthHandoffError> accept_waiting(const Socket& listener, std::uint16_t listener_port,
                                               std::vector<Connection>& connections, const AuthHandoffConfig& config,
                                               Refusals& refusals) {
  for (;;) {
    make_room(connections);
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    const int fd =
        ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Socket accepted(fd);
      const auto owner = loopback_peer_uid(ntohs(peer.sin_port), listener_port);
      // An unknown owner is refused just like a foreign one. `accepted` closes the descriptor as
      // it goes out of scope, so such a connection gets no reply and never enters the vector.
      if (!owner || *owner != ::geteuid()) {
        refusals.connections.refused(owner ? "connection from another user" : "connection owner unknown");
        continue;
      }
      const auto now = Clock::now();
      connections.push_back({std::move(accepted), {}, now + config.read_timeout, now});
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    // These errors concern a single attempt, such as a client that gave up before it was accepted,
    // so the next one is tried. Any other error is taken as the listener's own.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    return AuthHandoffError::callback_server(errno_text(errno));
  }
}

// Steps 3 to 7: wait for the flow's callback, exchange its token, answer the browser.
AuthHandoffResult wait_and_exchange(const Socket& listener, std::uint16_t listener_port, const PkceParams& pkce,
                                    const AuthHandoffCancelFlag& cancel, const AuthHandoffConfig& config) {
  const auto wait_start = Clock::now();
  Refusals refusals(config);  // what is still counted is logged when the flow ends
  std::vector<Connection> connections;
  for (;;) {
    // Cancellation and the time limit are checked once a round, before any waiting. An empty
    // `cancel` pointer means that the flow can't be cancelled.
    if (cancel && cancel->load()) return Err{AuthHandoffError::cancelled()};
    if (Clock::now() - wait_start >= config.wait_limit) return Err{AuthHandoffError::timed_out()};

    // Rebuilt every round with the listener first, which is why the entry for connection i is at i
    // + 1.
    std::vector<pollfd> polled;
    polled.push_back({listener.fd(), POLLIN, 0});
    for (const auto& c : connections) polled.push_back({c.socket.fd(), POLLIN, 0});
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(kPollInterval.count()));
    // After an interruption or a timeout the events are still zero, so nothing is read, but the
    // round goes on so that connections past their deadline are refused.
    if (ready < 0 && errno != EINTR) return Err{AuthHandoffError::callback_server(errno_text(errno))};

    // Has to come before accepting: `polled` describes the connections as they were when poll was
    // called, and accepting can both add and remove some.
    if (auto decided = serve_all(connections, polled, pkce, config, refusals)) return std::move(*decided);
    if (polled[0].revents & POLLIN) {
      if (auto error = accept_waiting(listener, listener_port, connections, config, refusals)) {
        return Err{std::move(*error)};
      }
    }
  }
}

}  // namespace

RefusalLog::RefusalLog(std::string message, Now now, std::chrono::milliseconds interval)
    : message_(std::move(message)), now_(std::move(now)), interval_(interval) {}

// The first refusal is written at once; later ones within the interval are only counted. With an
// interval of 1000 ms and refusals at 0, 300, 600 and 1100 ms, the lines come at 0 with count 1
// and at 1100 with count 3. The reason shown is that of the latest refusal, even if the others
// counted with it had different ones.
void RefusalLog::refused(std::string_view reason) {
  ++counted_;
  reason_ = reason;
  const auto now = now_();
  if (last_written_ && now - *last_written_ < interval_) return;
  last_written_ = now;
  write(std::exchange(counted_, 0));
}

// Writes what has been counted since the last line without waiting for the interval. With nothing
// counted it does nothing, so calling it again is harmless.
void RefusalLog::flush() {
  if (counted_ > 0) write(std::exchange(counted_, 0));
}

void RefusalLog::write(std::uint64_t count) {
  log::warn(kAuthHandoffLog, message_, {{"operation", "auth_handoff"}, {"reason", reason_}, {"count", count}});
}

std::string HandoffSetupError::message() const {
  switch (kind) {
    case Kind::NoRandom: return "random generator failed";
    case Kind::NoSha256: return "SHA-256 failed";
    case Kind::Socket: return errno_text(error_number);
  }
  // Reached only if `kind` holds a value outside its enumerators.
  return errno_text(error_number);
}

Result<PkceParams, HandoffSetupError> make_pkce_params() {
  unsigned char verifier_bytes[32];
  if (RAND_bytes(verifier_bytes, sizeof verifier_bytes) != 1) return Err{HandoffSetupError{HandoffSetupError::Kind::NoRandom}};
  PkceParams pkce;
  // The 32 random bytes become 43 characters: ten groups of three give 40, and the two bytes left
  // over give 3 more.
  pkce.code_verifier = base64url_encode(std::string_view(reinterpret_cast<const char*>(verifier_bytes), 32));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  // The hash is taken over the encoded verifier text, not the raw bytes, as PKCE's S256 method
  // requires. The server hashes the text it receives in the exchange, so hashing anything else
  // here would make the two disagree.
  if (EVP_Digest(pkce.code_verifier.data(), pkce.code_verifier.size(), digest, &digest_length, EVP_sha256(), nullptr) !=
      1) {
    return Err{HandoffSetupError{HandoffSetupError::Kind::NoSha256}};
  }
  pkce.code_challenge = base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), digest_length));
  constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  // One draw of 32 bytes is usually enough for the 16 characters; if too many bytes were skipped,
  // another batch is drawn. A byte of 251 gives 251 % 36 = 35, the letter z.
  while (pkce.state.size() < 16) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return Err{HandoffSetupError{HandoffSetupError::Kind::NoRandom}};
    for (unsigned char b : bytes) {
      // 252 is the largest multiple of 36 below 256: every character is equally likely.
      if (b < 252 && pkce.state.size() < 16) pkce.state += kAlphabet[b % 36];
    }
  }
  return pkce;
}

// Uses the URL variant of the alphabet and adds no '=' padding, so the result can stand in a query
// without escaping.
std::string base64url_encode(std::string_view bytes) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // This is 4/3 of the size rounded up, the exact length of the output: 32 bytes give 130 / 3 =
  // 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte gives two characters and two give three, with the missing bits taken as
  // zero: "M" becomes "TQ" and "Ma" becomes "TWE".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    auto n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // The cast matters where char is signed: a byte of 0x80 or above would otherwise be negative
    // and index outside the digit table below.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && text::hex_digit_value(text[i + 1]) >= 0 && text::hex_digit_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(text::hex_digit_value(text[i + 1]) * 16 + text::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  std::string out;
  out.reserve(bytes.size());
  // Text is decoded as UTF-8 only after all escapes are resolved, because one character can span
  // several of them, as in "%C3%A9". The loop has no step of its own and relies on decode_utf8 to
  // move `pos`.
  for (std::size_t pos = 0; pos < bytes.size();) text::append_utf8(out, text::decode_utf8(bytes, pos));
  return out;
}

std::string sign_in_url(std::string_view site_origin, std::uint16_t port, const PkceParams& pkce) {
  const std::string target = "/auth/desktop?port=" + std::to_string(port) + "&code_challenge=" + pkce.code_challenge +
                             "&state=" + pkce.state;
  // The whole target is encoded as the value of `redirect`. Left as it is, its '&' would end that
  // value, and the challenge and state would become parameters of the login page instead.
  return std::string(site_origin) + "/login?redirect=" + percent_encode(target);
}

// Gives the request line once the blank line that ends the head has arrived, with either CRLF or
// bare LF line ends, and nothing before that. The result is a view into `head`, so it must be used
// before more bytes are appended.
std::optional<std::string_view> complete_head_first_line(std::string_view head) {
  const bool complete = head.find("\r\n\r\n") != std::string_view::npos || head.find("\n\n") != std::string_view::npos;
  if (!complete) return std::nullopt;
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

CallbackVerdict judge_callback_request_line(std::string_view line, std::string_view expected_state) {
  const auto words = split_words(line);
  if (words.size() < 2 || words[0] != "GET") return {};
  const std::string_view request_target = words[1];
  const std::size_t question = request_target.find('?');
  // The path is compared as sent, without decoding, and has to match in full: "/callback/" or an
  // escaped spelling doesn't count.
  if (question == std::string_view::npos || request_target.substr(0, question) != "/callback") return {};
  std::map<std::string, std::string> params;
  std::string_view query = request_target.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      // Splitting comes before decoding, so an escaped '&' or '=' stays part of its value. If a
      // name is repeated the last value wins, and a piece without '=' is skipped.
      params[percent_decode(piece.substr(0, eq))] = percent_decode(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  const auto state = params.find("state");
  // State is checked before the token because a callback without a token ends the flow. Only a
  // request that knows this flow's state can get that far; others get the default verdict.
  if (state == params.end() || !equal_in_constant_time(state->second, expected_state)) return {};
  const auto token = params.find("token");
  if (token == params.end() || text::is_blank(token->second)) return {CallbackVerdict::Kind::NoToken, {}};
  return {CallbackVerdict::Kind::Accepted, std::string(text::trim(token->second))};
}

// Why the exchange's answer lacks a text field: `where` ("response", "user") is not an object,
// has no field `name`, or has one that is not a string.
struct ExchangeFieldError {
  enum class Kind : std::uint8_t { NotAnObject, Missing, NotAString };
  Kind kind = Kind::Missing;
  // Both pointers are borrowed, not copied, so they must point to text that outlives the error;
  // string literals do.
  const char* name = "";
  const char* where = "";
  [[nodiscard]] std::string message() const {
    switch (kind) {
      case Kind::NotAnObject: return std::string(where) + " is not an object";
      case Kind::Missing: return "missing field `" + std::string(name) + "` in " + where;
      case Kind::NotAString: return "field `" + std::string(name) + "` in " + where + " is not a string";
    }
    return "missing field `" + std::string(name) + "` in " + where;
  }
};

// Trades the callback's token for a session. The verifier leaves the program only here, while the
// login URL carried just its hash, which lets the server check that both came from the same
// program. Every failure, from transport to a missing field, comes back as an error value with its
// own text.
AuthHandoffResult exchange_token(std::string_view site_origin, std::string_view token, const PkceParams& pkce,
                                 std::chrono::milliseconds timeout) {
  nlohmann::ordered_json body;
  body["token"] = std::string(token);
  body["state"] = pkce.state;
  body["code_verifier"] = pkce.code_verifier;
  SiteRequest request;
  request.method = "POST";
  request.url = std::string(site_origin) + "/api/auth/desktop/exchange";
  request.headers = {"Content-Type: application/json", "Accept: application/json"};
  request.body = body.dump();
  request.timeout = timeout;
  auto answer = send_site_request(request);
  if (!answer) return Err{AuthHandoffError::request(answer.error().message())};
  if (answer->status < 200 || answer->status > 299) {
    // The server's own words go into the error, shortened to an excerpt, unless the body could not
    // be read completely.
    const std::string text = answer->body_complete ? text::excerpt(answer->body) : "Failed to read response body";
    std::string status = std::to_string(answer->status);
    if (const auto phrase = http_reason_phrase(answer->status); !phrase.empty()) status += " " + std::string(phrase);
    return Err{AuthHandoffError::token_exchange("Server returned " + status + ": " + text)};
  }
  if (!answer->body_complete) return Err{AuthHandoffError::token_exchange("response body exceeds 10 MiB")};
  // With exceptions turned off, bad input yields a discarded value, which has to be checked before
  // anything is looked up in it.
  const auto json = nlohmann::json::parse(answer->body, nullptr, false);
  if (json.is_discarded()) return Err{AuthHandoffError::token_exchange("response is not valid JSON")};
  auto string_field = [](const nlohmann::json& object, const char* name,
                         const char* where) -> Result<std::string, ExchangeFieldError> {
    using Kind = ExchangeFieldError::Kind;
    if (!object.is_object()) return Err{ExchangeFieldError{Kind::NotAnObject, name, where}};
    const auto it = object.find(name);
    if (it == object.end()) return Err{ExchangeFieldError{Kind::Missing, name, where}};
    if (!it->is_string()) return Err{ExchangeFieldError{Kind::NotAString, name, where}};
    return it->get<std::string>();
  };
  auto session_token = string_field(json, "token", "response");
  if (!session_token) return Err{AuthHandoffError::token_exchange(session_token.error().message())};
  // Needed before the next line: `json` is const, and operator[] on a const object must not be
  // used with a key that isn't there. That `json` is an object at all was settled by reading the
  // token above.
  if (!json.contains("user")) return Err{AuthHandoffError::token_exchange("missing field `user` in response")};
  const auto& user = json["user"];
  auto id = string_field(user, "id", "user");
  if (!id) return Err{AuthHandoffError::token_exchange(id.error().message())};
  auto name = string_field(user, "name", "user");
  if (!name) return Err{AuthHandoffError::token_exchange(name.error().message())};
  auto email = string_field(user, "email", "user");
  if (!email) return Err{AuthHandoffError::token_exchange(email.error().message())};
  return AuthSession{std::move(session_token).value(),
                     AuthUser{std::move(id).value(), std::move(name).value(), std::move(email).value()}};
}

// Runs one whole sign-in on the calling thread and blocks until it is over. Every outcome,
// including a failed setup, is logged and then sent as the finished event; the URL event comes
// before it only if setup got that far.
void run_auth_handoff_worker(std::uint64_t flow_id, AuthHandoffCancelFlag cancel,
                             core::Sender<AuthHandoffWorkerEvent> events, const AuthHandoffConfig& config) {
  log::info(kAuthHandoffLog, "Auth handoff worker started", {{"operation", "auth_handoff"}, {"flow_id", flow_id}});
  const auto start = Clock::now();
  auto run = [&]() -> AuthHandoffResult {
    auto pkce = make_pkce_params();
    if (!pkce) return Err{AuthHandoffError::callback_server(pkce.error().message())};
    auto listener = open_listener();
    if (!listener) return Err{AuthHandoffError::callback_server(listener.error().message())};
    // These names refer into `listener`, which therefore has to live until the wait below is over.
    const auto& [socket, port] = listener.value();
    // The socket is already listening when the URL goes out, so even a very quick browser finds
    // the port open. If nobody can receive the event, no browser will be opened, and the flow ends
    // here instead of waiting for its time limit.
    if (!events.send(AuthHandoffOpenUrl{flow_id, sign_in_url(config.site_origin, port, *pkce)})) {
      return Err{AuthHandoffError::channel_closed()};
    }
    return wait_and_exchange(socket, port, *pkce, cancel, config);
  };
  // The listener and every connection are closed when `run` returns.
  AuthHandoffResult result = run();
  if (result) {
    log::info(kAuthHandoffLog, "Auth handoff worker finished",
              {{"operation", "auth_handoff"}, {"flow_id", flow_id}, {"user_id", result->user.id},
               {"elapsed_ms", handoff_elapsed_ms(start)}});
  } else {
    log::warn(kAuthHandoffLog, "Auth handoff worker failed",
              {{"operation", "auth_handoff"}, {"flow_id", flow_id}, {"error", result.error().display()},
               {"elapsed_ms", handoff_elapsed_ms(start)}});
  }
  (void)events.send(AuthHandoffFinished{flow_id, std::move(result)});
}

}  // namespace qm::account
