// The browser sign-in hand-off: its encodings and callback rules, and the worker driven by a
// scripted browser (raw HTTP requests from the test) against a loopback account site.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "account/auth_handoff.h"
#include "account/site_request.h"
#include "log_capture.h"
#include "loopback_server.h"

namespace qm::account {
namespace {

using namespace std::chrono_literals;
using Kind = CallbackVerdict::Kind;

constexpr auto kPatience = 10s;

std::string sha256_base64url(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

TEST(AuthHandoff, PkceParamsFollowS256) {
  const auto pkce = make_pkce_params();
  ASSERT_TRUE(pkce);
  EXPECT_EQ(pkce->code_verifier.size(), 43u);
  EXPECT_EQ(pkce->code_challenge.size(), 43u);
  EXPECT_EQ(pkce->code_challenge, sha256_base64url(pkce->code_verifier));
  ASSERT_EQ(pkce->state.size(), 16u);
  for (char c : pkce->state) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << c;
  for (char c : pkce->code_verifier) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  EXPECT_NE(make_pkce_params()->code_verifier, pkce->code_verifier);
}

TEST(AuthHandoff, Base64UrlHasNoPadding) {
  // RFC 7636 appendix B: the verifier of the worked example and its challenge.
  EXPECT_EQ(sha256_base64url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(base64url_encode(""), "");
  EXPECT_EQ(base64url_encode("f"), "Zg");
  EXPECT_EQ(base64url_encode("fo"), "Zm8");
  EXPECT_EQ(base64url_encode("foo"), "Zm9v");
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
}

TEST(AuthHandoff, SignInUrlEncodesTheWholeRedirectTarget) {
  const PkceParams pkce{"verifier", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "0123456789abcdef"};
  EXPECT_EQ(sign_in_url("https://quimbral.app", 54321, pkce),
            "https://quimbral.app/login?redirect=%2Fauth%2Fdesktop%3Fport%3D54321%26code_challenge%3D"
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM%26state%3D0123456789abcdef");
  EXPECT_EQ(percent_encode("aZ09-._~ /?é"), "aZ09-._~%20%2F%3F%C3%A9");
}

TEST(AuthHandoff, PercentDecode) {
  const struct {
    const char* description;
    const char* in;
    const char* out;
  } cases[] = {
      {"plus is a space", "a+b", "a b"},
      {"an encoded plus stays a plus", "a%2Bb", "a+b"},
      {"either case of hex digits", "%2f%2F", "//"},
      {"a percent before non-hex characters is kept", "%zz1", "%zz1"},
      {"a percent at the very end is kept", "abc%", "abc%"},
      {"a percent with one hex digit at the end is kept", "abc%4", "abc%4"},
      {"a two-byte character", "%C3%A9", "\u00e9"},
      {"a lone byte that is not UTF-8", "a%FFb", "a\uFFFDb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(percent_decode(c.in), c.out);
  }
}

TEST(AuthHandoff, CallbackRequestLine) {
  constexpr const char* kState = "abcdefgh01234567";
  const struct {
    const char* description;
    const char* line;
    Kind kind;
    const char* token;
  } cases[] = {
      {"the flow's callback", "GET /callback?token=one-time&state=abcdefgh01234567 HTTP/1.1", Kind::Accepted, "one-time"},
      {"state first, token last", "GET /callback?state=abcdefgh01234567&token=t HTTP/1.1", Kind::Accepted, "t"},
      {"encoded spaces around the token are trimmed", "GET /callback?token=%20%20tok%20&state=abcdefgh01234567 HTTP/1.1",
       Kind::Accepted, "tok"},
      {"plus in the token is a space, %2B a plus", "GET /callback?token=a+b%2Bc&state=abcdefgh01234567 HTTP/1.1",
       Kind::Accepted, "a b+c"},
      {"the last of two tokens wins", "GET /callback?token=first&token=second&state=abcdefgh01234567 HTTP/1.1",
       Kind::Accepted, "second"},
      {"a wrong state is refused", "GET /callback?token=evil&state=abcdefgh01234568 HTTP/1.1", Kind::Refused, ""},
      {"no state is refused", "GET /callback?token=evil HTTP/1.1", Kind::Refused, ""},
      {"a state of another length is refused", "GET /callback?token=evil&state=abc HTTP/1.1", Kind::Refused, ""},
      {"another method is refused", "POST /callback?token=t&state=abcdefgh01234567 HTTP/1.1", Kind::Refused, ""},
      {"another path is refused", "GET /callbacks?token=t&state=abcdefgh01234567 HTTP/1.1", Kind::Refused, ""},
      {"a path below it is refused", "GET /callback/x?token=t&state=abcdefgh01234567 HTTP/1.1", Kind::Refused, ""},
      {"no query is refused", "GET /callback HTTP/1.1", Kind::Refused, ""},
      {"no request target is refused", "GET", Kind::Refused, ""},
      {"the flow's state without a token", "GET /callback?state=abcdefgh01234567 HTTP/1.1", Kind::NoToken, ""},
      {"a token without =", "GET /callback?token&state=abcdefgh01234567 HTTP/1.1", Kind::NoToken, ""},
      {"an empty token", "GET /callback?token=&state=abcdefgh01234567 HTTP/1.1", Kind::NoToken, ""},
      {"a token of white space", "GET /callback?token=+%09+&state=abcdefgh01234567 HTTP/1.1", Kind::NoToken, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto verdict = judge_callback_request_line(c.line, kState);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_EQ(verdict.token, c.token);
  }
}

// ---- The worker against a scripted browser and a loopback site ------------------------------

// One connection from the "browser": sends `request` (raw), reads the answer until the worker
// closes it. An empty string when nothing could be read.
class BrowserConnection {
 public:
  explicit BrowserConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval patience{static_cast<long>(kPatience.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  ~BrowserConnection() { ::close(fd_); }
  [[nodiscard]] bool connected() const { return connected_; }
  void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  std::string read_answer() {
    std::string answer;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return answer;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string browser_request(std::uint16_t port, std::string_view request_line) {
  BrowserConnection connection(port);
  connection.send(std::string(request_line) + "\r\nHost: 127.0.0.1\r\nUser-Agent: scripted\r\n\r\n");
  return connection.read_answer();
}

std::string query_value(std::string_view query, const std::string& key) {
  const auto start = query.find(key + "=");
  if (start == std::string_view::npos) return {};
  auto value = query.substr(start + key.size() + 1);
  return std::string(value.substr(0, value.find('&')));
}

// The worker on a thread of its own, and what it sent.
struct RunningWorker {
  AuthHandoffCancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<core::Receiver<AuthHandoffWorkerEvent>> events;
  std::thread thread;
  std::string url;
  std::uint16_t port = 0;
  std::string state;
  std::string challenge;

  explicit RunningWorker(AuthHandoffConfig config, std::uint64_t flow_id = 7) {
    auto [sender, receiver] = core::make_channel<AuthHandoffWorkerEvent>();
    events.emplace(std::move(receiver));
    thread = std::thread([this, flow_id, config = std::move(config), sender = std::move(sender)]() mutable {
      run_auth_handoff_worker(flow_id, cancel, std::move(sender), config);
    });
  }
  ~RunningWorker() {
    cancel->store(true);
    thread.join();
  }
  // Waits for the sign-in page's event and reads the port, state and challenge out of it.
  bool read_open_url(std::string_view origin) {
    auto received = events->recv_for(kPatience);
    if (received.status != core::ReceiveStatus::Message) return false;
    const auto* open = std::get_if<AuthHandoffOpenUrl>(&*received.message);
    if (!open || open->flow_id != 7) return false;
    url = open->url;
    const std::string prefix = std::string(origin) + "/login?redirect=";
    if (url.rfind(prefix, 0) != 0) return false;
    const std::string target = percent_decode(url.substr(prefix.size()));
    const std::string path = "/auth/desktop?";
    if (target.rfind(path, 0) != 0) return false;
    const std::string_view query = std::string_view(target).substr(path.size());
    port = static_cast<std::uint16_t>(std::stoi(query_value(query, "port")));
    challenge = query_value(query, "code_challenge");
    state = query_value(query, "state");
    return true;
  }
  std::optional<AuthHandoffResult> finished() {
    for (;;) {
      auto received = events->recv_for(kPatience);
      if (received.status != core::ReceiveStatus::Message) return std::nullopt;
      if (auto* done = std::get_if<AuthHandoffFinished>(&*received.message)) return std::move(done->result);
    }
  }
};

constexpr const char* kExchangeAnswer =
    R"({"token":"session-token-1","user":{"id":"user-1","name":"Ada Lovelace","email":"ada@example.com"},"extra":1})";

struct Site {
  testing::LoopbackServer server;
  std::string origin = server.url("");
  Site() { server.serve("/api/auth/desktop/exchange", {200, kExchangeAnswer, "application/json"}); }
  AuthHandoffConfig config() const {
    AuthHandoffConfig config;
    config.site_origin = origin;
    return config;
  }
};

bool port_is_released(std::uint16_t port) { return !BrowserConnection(port).connected(); }

TEST(AuthHandoffWorker, CompletesThePkceHandOffAfterRefusingForgedCallbacks) {
  Site site;
  RunningWorker worker(site.config());
  ASSERT_TRUE(worker.read_open_url(site.origin)) << worker.url;
  EXPECT_EQ(worker.state.size(), 16u);

  // A local process or a web page guessing at the port: refused, and the flow waits on.
  const std::string forged = browser_request(worker.port, "GET /callback?token=evil&state=0000000000000000 HTTP/1.1");
  EXPECT_EQ(forged.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << forged;
  EXPECT_NE(forged.find("Sign-in failed"), std::string::npos);
  EXPECT_EQ(browser_request(worker.port, "POST /callback?token=evil&state=" + worker.state + " HTTP/1.1")
                .rfind("HTTP/1.1 400 Bad Request\r\n", 0),
            0u);
  EXPECT_EQ(browser_request(worker.port, "GET /favicon.ico HTTP/1.1").rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  EXPECT_EQ(site.server.hits("/api/auth/desktop/exchange"), 0) << "nothing forged reaches the exchange";

  const std::string answer =
      browser_request(worker.port, "GET /callback?state=" + worker.state + "&token=one-time-token HTTP/1.1");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Signed in to Quimbral"), std::string::npos);
  EXPECT_NE(answer.find("You can close this tab."), std::string::npos);

  const auto result = worker.finished();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error().display();
  EXPECT_EQ(result->value(), (AuthSession{"session-token-1", {"user-1", "Ada Lovelace", "ada@example.com"}}));

  const auto body = nlohmann::ordered_json::parse(site.server.last_body("/api/auth/desktop/exchange"));
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "state", "code_verifier"}));
  EXPECT_EQ(body["token"], "one-time-token");
  EXPECT_EQ(body["state"], worker.state);
  EXPECT_EQ(sha256_base64url(body["code_verifier"].get<std::string>()), worker.challenge);
  EXPECT_TRUE(port_is_released(worker.port));
}

TEST(AuthHandoffWorker, CancelEndsTheFlowAndReleasesThePort) {
  Site site;
  RunningWorker worker(site.config());
  ASSERT_TRUE(worker.read_open_url(site.origin));
  // A connection that never sends its request does not hold the cancel up.
  BrowserConnection silent(worker.port);
  ASSERT_TRUE(silent.connected());
  worker.cancel->store(true);
  const auto result = worker.finished();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().display(), "Sign-in was cancelled");
  EXPECT_TRUE(port_is_released(worker.port));
}

TEST(AuthHandoffWorker, SlowOversizedAndSilentConnectionsDoNotDecideTheFlow) {
  Site site;
  auto config = site.config();
  config.read_timeout = 200ms;
  RunningWorker worker(config);
  ASSERT_TRUE(worker.read_open_url(site.origin));

  BrowserConnection silent(worker.port);  // a browser's pre-opened connection
  BrowserConnection oversized(worker.port);
  oversized.send("GET /callback?token=x&state=" + worker.state + " HTTP/1.1\r\nX-Fill: " + std::string(9000, 'a'));
  EXPECT_EQ(oversized.read_answer().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  BrowserConnection half(worker.port);
  half.send("GET /callback?token=x&state=" + worker.state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(half.read_answer().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << "answered once its read time ran out";

  const std::string answer = browser_request(worker.port, "GET /callback?token=t&state=" + worker.state + " HTTP/1.1");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  const auto result = worker.finished();
  ASSERT_TRUE(result && *result);
}

TEST(AuthHandoffWorker, TheFlowsCallbackWithoutATokenEndsIt) {
  Site site;
  RunningWorker worker(site.config());
  ASSERT_TRUE(worker.read_open_url(site.origin));
  EXPECT_EQ(browser_request(worker.port, "GET /callback?token=+&state=" + worker.state + " HTTP/1.1")
                .rfind("HTTP/1.1 400 Bad Request\r\n", 0),
            0u);
  const auto result = worker.finished();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().display(), "Token exchange failed: Callback did not include token");
}

TEST(AuthHandoffWorker, WaitingEndsAtTheTimeLimitWhateverForgedCallbacksCame) {
  Site site;
  auto config = site.config();
  config.wait_limit = 300ms;
  RunningWorker worker(config);
  ASSERT_TRUE(worker.read_open_url(site.origin));
  (void)browser_request(worker.port, "GET /callback?token=evil&state=wrong HTTP/1.1");
  const auto result = worker.finished();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().display(), "Sign-in timed out");
}

TEST(AuthHandoffWorker, NobodyReadingTheEventsEndsTheFlowBeforeAnyPage) {
  Site site;
  auto [sender, receiver] = core::make_channel<AuthHandoffWorkerEvent>();
  { auto gone = std::move(receiver); }
  run_auth_handoff_worker(1, std::make_shared<std::atomic<bool>>(false), std::move(sender), site.config());
  EXPECT_EQ(site.server.hits("/api/auth/desktop/exchange"), 0);
}

// The browser learns the exchange's true outcome, and the error names what the site said,
// cut short.
TEST(AuthHandoffWorker, FailedExchangeAnswersTheBrowserWithTheFailure) {
  const std::string long_body = "denied\r\n" + std::string(500, 'z');
  const struct {
    const char* description;
    testing::ServedFile answer;
    std::string error;
  } cases[] = {
      {"a refusal with a long body", {403, long_body, "text/plain"},
       "Token exchange failed: Server returned 403 Forbidden: denied  " + std::string(192, 'z') + "\u2026"},
      {"an answer without a user", {200, R"({"token":"s"})", "application/json"},
       "Token exchange failed: missing field `user` in response"},
      {"a user without an id", {200, R"({"token":"s","user":{"name":"n","email":"e"}})", "application/json"},
       "Token exchange failed: missing field `id` in user"},
      {"not JSON", {200, "<html>", "text/html"}, "Token exchange failed: response is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Site site;
    site.server.serve("/api/auth/desktop/exchange", c.answer);
    RunningWorker worker(site.config());
    ASSERT_TRUE(worker.read_open_url(site.origin));
    const std::string page = browser_request(worker.port, "GET /callback?token=t&state=" + worker.state + " HTTP/1.1");
    EXPECT_EQ(page.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("Sign-in failed"), std::string::npos);
    const auto result = worker.finished();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().display(), c.error);
  }
}

TEST(AuthHandoffWorker, UnreachableSiteIsARequestError) {
  std::string origin;
  {
    testing::LoopbackServer gone;
    origin = gone.url("");
  }
  const PkceParams pkce{"v", "c", "s"};
  const auto result = exchange_token(origin, "t", pkce);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AuthHandoffErrorKind::Request);
  EXPECT_EQ(result.error().display().rfind("Auth request failed: ", 0), 0u);
}

}  // namespace
}  // namespace qm::account

namespace qm::account {
namespace {

// Request lines a hostile local process, a confused browser or a web page aiming at the loopback
// port may send. Only the flow's own callback (GET, exactly /callback, the flow's state) counts.
TEST(AuthHandoff, HostileCallbackRequestLines) {
  const std::string s = "abcdefgh01234567";
  const struct {
    const char* description;
    std::string line;
    Kind kind;
    const char* token;
  } cases[] = {
      {"HEAD", "HEAD /callback?token=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"OPTIONS", "OPTIONS /callback?token=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"a lower-case method", "get /callback?token=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"CONNECT", "CONNECT 127.0.0.1:80 HTTP/1.1", Kind::Refused, ""},
      {"an absolute target", "GET http://127.0.0.1/callback?token=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"a dot-dot path back to the callback", "GET /x/../callback?token=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"a dot path", "GET /./callback?token=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"a doubled slash", "GET //callback?token=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"an encoded path letter", "GET /%63allback?token=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"an encoded question mark", "GET /callback%3Ftoken=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"the path in capitals", "GET /CALLBACK?token=t&state=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"an empty state", "GET /callback?token=t&state= HTTP/1.1", Kind::Refused, ""},
      {"the state with one more character", "GET /callback?token=t&state=" + s + "x HTTP/1.1", Kind::Refused, ""},
      {"the state with an encoded NUL after it", "GET /callback?token=t&state=" + s + "%00 HTTP/1.1", Kind::Refused, ""},
      {"the state in capitals", "GET /callback?token=t&state=ABCDEFGH01234567 HTTP/1.1", Kind::Refused, ""},
      {"the state's key in capitals", "GET /callback?token=t&STATE=" + s + " HTTP/1.1", Kind::Refused, ""},
      {"the right state, then a wrong one (the last counts)",
       "GET /callback?token=t&state=" + s + "&state=0000000000000000 HTTP/1.1", Kind::Refused, ""},
      {"a wrong state, then the right one (the last counts)",
       "GET /callback?token=t&state=0000000000000000&state=" + s + " HTTP/1.1", Kind::Accepted, "t"},
      {"a state split by a space", "GET /callback?token=t&state=abcdefgh 01234567 HTTP/1.1", Kind::Refused, ""},
      {"an encoded key is decoded like a browser would", "GET /callback?%74oken=t&state=" + s + " HTTP/1.1",
       Kind::Accepted, "t"},
      {"empty pieces between ampersands", "GET /callback?&&token=t&&state=" + s + "&& HTTP/1.1", Kind::Accepted, "t"},
      {"a fragment stays part of the last value", "GET /callback?token=t&state=" + s + "#x HTTP/1.1", Kind::Refused, ""},
      {"a token of 8000 characters", "GET /callback?state=" + s + "&token=" + std::string(8000, 'k') + " HTTP/1.1",
       Kind::Accepted, ""},
      {"a token with an encoded NUL is passed on whole", "GET /callback?token=a%00b&state=" + s + " HTTP/1.1",
       Kind::Accepted, ""},
      {"a token of encoded line breaks only", "GET /callback?token=%0D%0A%0D%0A&state=" + s + " HTTP/1.1", Kind::NoToken,
       ""},
      {"a token of encoded no-break spaces only", "GET /callback?token=%C2%A0%E3%80%80&state=" + s + " HTTP/1.1",
       Kind::NoToken, ""},
      {"only a method and a target", "GET /callback?token=t&state=" + s, Kind::Accepted, "t"},
      {"an empty line", "", Kind::Refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto verdict = judge_callback_request_line(c.line, s);
    EXPECT_EQ(verdict.kind, c.kind);
    if (*c.token != '\0') { EXPECT_EQ(verdict.token, c.token); }
  }
  EXPECT_EQ(judge_callback_request_line("GET /callback?state=" + s + "&token=" + std::string(8000, 'k') + " HTTP/1.1", s)
                .token,
            std::string(8000, 'k'));
  EXPECT_EQ(judge_callback_request_line("GET /callback?token=a%00b&state=" + s + " HTTP/1.1", s).token,
            std::string("a\0b", 3));
}

// The worker against the same, sent over real connections with the flow's own state where a
// line needs one: each is answered 400 and the flow waits on, nothing reaches the exchange; the
// flow's callback still signs in, and a callback after that finds the port closed.
TEST(AuthHandoffWorker, HostileConnectionsAreRefusedAndTheFlowGoesOn) {
  Site site;
  auto config = site.config();
  config.read_timeout = 300ms;
  RunningWorker worker(config);
  ASSERT_TRUE(worker.read_open_url(site.origin));
  const std::string s = worker.state;
  const struct {
    const char* description;
    std::string request;  // raw bytes
  } cases[] = {
      {"POST", "POST /callback?token=t&state=" + s + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"a path climbing to the callback", "GET /a/../callback?token=t&state=" + s + " HTTP/1.1\r\n\r\n"},
      {"the state duplicated, a wrong one last", "GET /callback?token=t&state=" + s + "&state=x HTTP/1.1\r\n\r\n"},
      {"bytes that are not UTF-8, with the right state", "GET /callback?token=\xff\xfe&state=" + s + " HTTP/1.1\r\n\r\n"},
      {"a TLS greeting", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n"},
      {"a header line over the cap after a good request line",
       "GET /callback?token=t&state=" + s + " HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n"},
      {"a head that never ends", "GET /callback?token=t&state=" + s + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"a request line alone, never finished", "GET /callback?token=t&state=" + s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    BrowserConnection connection(worker.port);
    ASSERT_TRUE(connection.connected());
    connection.send(c.request);
    EXPECT_EQ(connection.read_answer().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  }
  EXPECT_EQ(site.server.hits("/api/auth/desktop/exchange"), 0);

  const std::string answer = browser_request(worker.port, "GET /callback?token=t&state=" + s + " HTTP/1.1");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  const auto result = worker.finished();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(site.server.hits("/api/auth/desktop/exchange"), 1);
  // A second callback, even the same one, reaches nobody.
  EXPECT_TRUE(port_is_released(worker.port));
}

// The listener reads only what the user's own programs send: the owner of a connection's socket
// is looked up by its port, and it is the test's own uid.
TEST(AuthHandoff, ThePeersUidIsTheOwnerOfItsSocket) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t listener_port = ntohs(address.sin_port);
  BrowserConnection browser(listener_port);
  ASSERT_TRUE(browser.connected());
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(loopback_peer_uid(ntohs(peer.sin_port), listener_port), ::geteuid());
  EXPECT_EQ(loopback_peer_uid(ntohs(peer.sin_port), static_cast<std::uint16_t>(listener_port + 1)), std::nullopt)
      << "only the socket connected to our listener counts";
  ::close(accepted);
  ::close(listener);
}

// Idle connections cannot hold the slots: with a read time far longer than the test, twenty
// silent connections of the user's own are open when the browser's callback comes, and the
// oldest silent ones make room for it.
TEST(AuthHandoffWorker, SilentConnectionsMakeRoomForTheCallback) {
  Site site;
  auto config = site.config();
  config.read_timeout = 600s;
  RunningWorker worker(config);
  ASSERT_TRUE(worker.read_open_url(site.origin));
  std::vector<std::unique_ptr<BrowserConnection>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<BrowserConnection>(worker.port));
    ASSERT_TRUE(silent.back()->connected());
  }
  const std::string answer = browser_request(worker.port, "GET /callback?token=t&state=" + worker.state + " HTTP/1.1");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  const auto result = worker.finished();
  ASSERT_TRUE(result && *result);
}

// A slow-loris beside the sign-in: twenty connections of the user's own each trickle a byte of a
// request now and then and never finish it, so every slot holds one that has sent something.
// The one silent longest makes room for the browser, whose callback comes whole.
TEST(AuthHandoffWorker, TricklingConnectionsMakeRoomForTheCallback) {
  Site site;
  auto config = site.config();
  config.read_timeout = 600s;
  RunningWorker worker(config);
  ASSERT_TRUE(worker.read_open_url(site.origin));
  std::vector<std::unique_ptr<BrowserConnection>> trickling;
  for (int i = 0; i < 20; ++i) {
    trickling.push_back(std::make_unique<BrowserConnection>(worker.port));
    ASSERT_TRUE(trickling.back()->connected());
  }
  std::mutex mutex;
  std::condition_variable changed;
  int rounds = 0;
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    while (!stop.load()) {
      for (auto& connection : trickling) connection->send("G");
      std::unique_lock lock(mutex);
      ++rounds;
      changed.notify_all();
      // The attacker's own pace between bytes; the test's stop ends the pause at once.
      changed.wait_for(lock, 20ms, [&] { return stop.load(); });
    }
  });
  {
    // A few rounds in, the worker has read from the ones that hold its slots.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return rounds >= 10; });
  }
  const std::string answer = browser_request(worker.port, "GET /callback?token=t&state=" + worker.state + " HTTP/1.1");
  {
    std::lock_guard lock(mutex);
    stop.store(true);
  }
  changed.notify_all();
  trickler.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  const auto result = worker.finished();
  ASSERT_TRUE(result && *result);
}

// A clock the test steps by hand, for the refusal log's second.
struct SteppedClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  RefusalLog::Now now() const {
    return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
  }
  void advance(std::chrono::milliseconds by) const { ms->fetch_add(by.count()); }
};

std::vector<std::string> counts_of(const std::vector<log::Event>& events) {
  std::vector<std::string> counts;
  for (const auto& e : events) counts.push_back(e.value("count").value_or("<none>"));
  return counts;
}

TEST(RefusalLog, AtMostOneWarningAnIntervalEachWithItsCount) {
  const struct {
    const char* description;
    std::vector<int> at_ms;              // when each refusal comes
    std::vector<std::string> counts;     // of the warnings written, the flush's included
  } cases[] = {
      {"a single refusal is written at once", {0}, {"1"}},
      {"a burst within the second: the first, then the rest at the flush", {0, 1, 500, 999}, {"1", "3"}},
      {"exactly a second after the last warning writes again", {0, 999, 1000}, {"1", "2"}},
      {"the second counts from the last warning, not the last refusal", {0, 900, 1800, 2000}, {"1", "2", "1"}},
      {"nothing counted after the last warning: the flush writes nothing", {0, 5000}, {"1", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    testing::LogCapture log;
    SteppedClock clock;
    {
      RefusalLog refusals("Refused auth handoff connection", clock.now());
      int at = 0;
      for (const int ms : c.at_ms) {
        clock.advance(std::chrono::milliseconds(ms - at));
        at = ms;
        refusals.refused("connection from another user");
      }
    }  // destroyed: flushed
    const auto written = log.with_message("Refused auth handoff connection");
    EXPECT_EQ(counts_of(written), c.counts);
    for (const auto& e : written) EXPECT_EQ(e.value("reason"), "connection from another user");
  }
}

// Requests of the user's own that are not the flow's callback, three hundred of them within one
// second: one warning as the first comes, one with the count of the rest when the second has
// passed, and what is left when the flow ends.
TEST(AuthHandoffWorker, RefusedRequestsAreLoggedOnceASecondWithTheirCount) {
  Site site;
  SteppedClock clock;
  auto config = site.config();
  config.refusal_clock = clock.now();
  testing::LogCapture log;
  RunningWorker worker(config);
  ASSERT_TRUE(worker.read_open_url(site.origin));
  const auto refuse = [&](int times) {
    for (int i = 0; i < times; ++i) {
      // The answer comes after the refusal is logged.
      ASSERT_EQ(browser_request(worker.port, "GET /favicon.ico HTTP/1.1").rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    }
  };
  refuse(300);
  EXPECT_EQ(counts_of(log.with_message("Refused auth handoff callback")), std::vector<std::string>{"1"});
  clock.advance(1s);
  refuse(3);
  EXPECT_EQ(counts_of(log.with_message("Refused auth handoff callback")), (std::vector<std::string>{"1", "300"}));

  const std::string answer = browser_request(worker.port, "GET /callback?token=t&state=" + worker.state + " HTTP/1.1");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  const auto result = worker.finished();
  ASSERT_TRUE(result && *result);
  const auto written = log.with_message("Refused auth handoff callback");
  EXPECT_EQ(counts_of(written), (std::vector<std::string>{"1", "300", "2"}));
  EXPECT_EQ(written.back().value("reason"), "not the flow's callback");
}

// Another local user floods the callback port with connections that never send anything, and
// keeps doing so while the user's browser signs in. The flood is a child process that runs as
// "nobody"; it needs root to become another user, so the test is skipped for other users.
TEST(AuthHandoffWorker, AnotherUsersFloodDoesNotKeepTheCallbackOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming a second user needs root";
  constexpr uid_t kNobody = 65534;
  Site site;
  auto config = site.config();
  config.read_timeout = 600s;  // the flood's connections would never time out on their own
  RunningWorker worker(config);
  ASSERT_TRUE(worker.read_open_url(site.origin));

  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  const std::uint16_t port = worker.port;
  const pid_t flood = ::fork();
  ASSERT_GE(flood, 0);
  if (flood == 0) {
    // The child: no allocation (the parent has threads), only system calls.
    ::close(started[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() != kNobody) {
      ::_exit(3);
    }
    constexpr int kHeld = 400;
    int held[kHeld];
    int count = 0;
    long made = 0;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    for (;;) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) continue;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        continue;
      }
      if (count == kHeld) {
        ::close(held[0]);
        for (int i = 1; i < kHeld; ++i) held[i - 1] = held[i];
        --count;
      }
      held[count++] = fd;
      if (++made == 200) (void)!::write(started[1], "f", 1);
    }
  }
  ::close(started[1]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1) << "the flood did not start";
  ::close(started[0]);

  // The flood goes on while the browser comes back with the callback.
  const std::string answer = browser_request(worker.port, "GET /callback?token=t&state=" + worker.state + " HTTP/1.1");
  ::kill(flood, SIGKILL);
  int status = 0;
  ::waitpid(flood, &status, 0);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  const auto result = worker.finished();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error().display();
  EXPECT_EQ(site.server.hits("/api/auth/desktop/exchange"), 1);
}

// The same flood against the log: six hundred connections of another user within one second
// (the refusal log's clock stands still) leave one warning as the first is refused and one with
// the count of the rest when the flow ends. The flood keeps its connections open, as a closed
// one is listed without its owner. Those the listener's full queue dropped are never seen, so the
// count is of the ones it took.
TEST(AuthHandoffWorker, AnotherUsersFloodFillsNoLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming a second user needs root";
  constexpr uid_t kNobody = 65534;
  constexpr int kConnections = 600;
  Site site;
  SteppedClock clock;
  auto config = site.config();
  config.refusal_clock = clock.now();
  testing::LogCapture log;
  RunningWorker worker(config);
  ASSERT_TRUE(worker.read_open_url(site.origin));

  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const std::uint16_t port = worker.port;
  const pid_t flood = ::fork();
  ASSERT_GE(flood, 0);
  if (flood == 0) {
    // The child: no allocation (the parent has threads), only system calls. The count made goes
    // back through the pipe, and the connections stay open until the child is killed.
    ::close(done[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() != kNobody) {
      ::_exit(3);
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    std::int32_t made = 0;
    for (int i = 0; i < kConnections; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) ++made;
    }
    (void)!::write(done[1], &made, sizeof made);
    for (;;) ::pause();
  }
  ::close(done[1]);
  std::int32_t made = 0;
  const bool reported = ::read(done[0], &made, sizeof made) == static_cast<ssize_t>(sizeof made);
  ::close(done[0]);
  // Every connection of the flood the listener took waits in its queue before the browser's.
  const std::string answer =
      reported ? browser_request(worker.port, "GET /callback?token=t&state=" + worker.state + " HTTP/1.1") : "";
  ::kill(flood, SIGKILL);
  int status = 0;
  ::waitpid(flood, &status, 0);
  ASSERT_TRUE(reported) << "the flood did not run";
  EXPECT_GT(made, 100);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  const auto result = worker.finished();
  ASSERT_TRUE(result && *result);
  const auto written = log.with_message("Refused auth handoff connection");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].value("count"), "1");
  EXPECT_EQ(written[0].value("reason"), "connection from another user");
  const int rest = std::stoi(written[1].value("count").value_or("0"));
  EXPECT_GE(rest, 100);
  EXPECT_LE(rest, made - 1);
}

}  // namespace
}  // namespace qm::account
