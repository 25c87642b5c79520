// The account in the running program's wiring: the real stores, the in-memory session store, a
// loopback web site and the fake gRPC service, and the main window's titlebar.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "account/auth_handoff.h"
#include "fake_service.h"
#include "free_account_response.h"
#include "log_capture.h"
#include "loopback_server.h"
#include "program.h"
#include "server/grpc_backend.h"
#include "run_until.h"
#include "ui/main_window/main_window.h"
#include "ui/theme_catalog.h"

using namespace qm;

namespace {

// The two answers name different users, Ada for a restored session and Grace for a new sign-in, so
// the user that appears tells which route supplied it.
constexpr const char* kSessionAnswer = R"({"user":{"id":"user-1","name":"Ada Lovelace","email":"ada@example.com"}})";
constexpr const char* kExchangeAnswer =
    R"({"token":"session-token-1","user":{"id":"user-2","name":"Grace Hopper","email":"grace@example.com"}})";

// What the program talks to: the web site on a loopback server, the fake gRPC service, and the
// worker threads of the stores' background work. Made before the program, ended after it.
struct Services {
  qm::testing::LoopbackServer site;
  fake_service::FakeQuimbralService service;
  core::ThreadPoolExecutor workers{8};

  Services() {
    site.serve("/api/auth/get-session", {200, kSessionAnswer, "application/json"});
    site.serve("/api/auth/desktop/exchange", {200, kExchangeAnswer, "application/json"});
    service.queue_account_status({0, "", qm::testing::free_active_3_5_30_response()});
  }
  // The body of a destructor runs before the members are destroyed, so the workers are told to
  // stop while the site and the service they may be talking to still exist.
  ~Services() { workers.shutdown(std::chrono::seconds(5)); }
};

// The order of the bases matters. Services is constructed first, so options() can already read its
// addresses, and it is destroyed last, after the program that uses them.
struct Program : Services, qm::testing::Program {
  explicit Program(std::optional<std::string> harness_token)
      : qm::testing::Program(options(*this, std::move(harness_token))) {}
  static qm::testing::ProgramOptions options(Services& services, std::optional<std::string> harness_token) {
    qm::testing::ProgramOptions options;
    options.env = {{"QUIMBRAL_VEXA_KEYRING_STORE", "mock"},
                   {"QUIMBRAL_VEXA_SITE_ORIGIN", services.site.url("")},
                   {"QUIMBRAL_VEXA_API_ENDPOINT", services.service.url()}};
    // Without a token the variable stays unset, and the program starts with no session to restore.
    if (harness_token) options.env["QUIMBRAL_VEXA_SESSION_TOKEN"] = *harness_token;
    options.ready = true;
    // A plain pointer to the pool in Services, which the base order keeps alive longer than the
    // program.
    options.background = &services.workers;
    // The test links the protocol (the fake service), so the client uses the gRPC code linked in.
    options.service_backend = server::grpc_backend();
    return options;
  }
  // Posted events are delivered before each look at the condition, because the titlebar changes
  // only once its queued refresh has run.
  template <class Predicate>
  bool until(Predicate done) {
    return qm::testing::run_until(main, [&] {
      QCoreApplication::sendPostedEvents();  // the window's queued refresh
      return done();
    });
  }
  bool titlebar_shows(const char* id) const { return qm::testing::shown(root(), id); }
  account::AccountStore& account() const { return *stores->account; }
};

// Collects the user_event texts of the account store in log order. rfind with position 0 matches
// only at the start of the target, so targets that merely extend the prefix are included too.
std::vector<std::string> account_user_events(const qm::testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& event : log.events()) {
    if (event.target.rfind("quimbral_desktop_vexa::account::store", 0) != 0) continue;
    if (auto text = event.value("user_event")) out.push_back(*text);
  }
  return out;
}

// The harness token stands in for a saved session. The exact list of events fixes the order of the
// work: the session check is announced first, then the status load, and their results follow.
TEST(AccountInTheProgram, SavedSessionIsRestoredAtStartAndTheTitlebarOffersUpgrade) {
  qm::testing::LogCapture log;
  Program program("harness-token");
  program.account().activate();
  ASSERT_TRUE(program.until([&] { return program.titlebar_shows("titlebar-upgrade-account"); }));
  EXPECT_EQ(account_user_events(log),
            (std::vector<std::string>{"Checking saved Quimbral session.", "Loading Quimbral account status.",
                                      "Restored Quimbral session for ada@example.com.",
                                      "Loaded Quimbral account status: Free Plan"}));
  // The same token must reach both the web site and the gRPC service, so each side is asked what
  // it received.
  EXPECT_EQ(program.site.last_header("/api/auth/get-session", "Authorization"), "Bearer harness-token");
  ASSERT_EQ(program.service.calls().size(), 1u);
  EXPECT_EQ(program.service.calls()[0].authorization, "Bearer harness-token");
  const auto snapshot = program.account().snapshot();
  EXPECT_EQ(snapshot.card.lines,
            (std::vector<std::string>{"3 welcome lookups left", "then 5 free per day (keeps up to 30)"}));
  EXPECT_FALSE(program.titlebar_shows("titlebar-sign-in"));
  program.save_screenshot("main-window-titlebar-upgrade.png");
}

// Walks the whole sign-in: click, read the address that was opened, answer the callback as a
// browser would, then wait for the titlebar to change.
TEST(AccountInTheProgram, SignInFromTheTitlebarOpensTheSignInPageAndTheCallbackSignsIn) {
  Program program(std::nullopt);
  program.account().activate();
  ASSERT_TRUE(program.until([&] { return program.titlebar_shows("titlebar-sign-in"); }));

  auto* sign_in = program.find<QAbstractButton>("titlebar-sign-in");
  ASSERT_NE(sign_in, nullptr);
  sign_in->click();
  // The opener records addresses, and the list fills some time after the click, so the test waits
  // for it.
  ASSERT_TRUE(program.until([&] { return !program.url_opener->opened.empty(); }));
  EXPECT_TRUE(program.until([&] { return program.titlebar_shows("titlebar-sign-in"); }))
      << "while signing in, Sign in stays to start over";
  EXPECT_EQ(program.account().snapshot().card.second_action, account::AccountCardAction::CancelSignIn);

  // The designed address: the site's login page with the whole desktop target encoded.
  const std::string url = program.url_opener->opened.at(0);
  // The whole target is encoded as one redirect value; otherwise its own "&" would split it into
  // separate parameters of the login page.
  const std::string prefix = program.site.url("") + "/login?redirect=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string target = account::percent_decode(url.substr(prefix.size()));
  ASSERT_EQ(target.rfind("/auth/desktop?port=", 0), 0u) << target;
  // Encoding the decoded target again must give the same text, which shows that nothing in it was
  // left unencoded.
  EXPECT_EQ(account::percent_encode(target), url.substr(prefix.size()));
  const auto port_end = target.find('&');
  // "/auth/desktop?port=" is 19 characters long, so the number starts at 19 and runs up to the
  // first "&". For "/auth/desktop?port=4000&..." the end is 23 and the length 4.
  const int port = std::stoi(target.substr(19, port_end - 19));
  // Skips the 7 characters of "&state=" and takes the rest of the target, so state has to be the
  // last parameter.
  const std::string state = target.substr(target.find("&state=") + 7);
  EXPECT_NE(target.find("&code_challenge="), std::string::npos);

  // Plays the browser on its own thread, because the main thread must keep running events while
  // the callback is handled. Port and state are copied into the thread.
  std::thread browser([port, state] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "GET /callback?token=one-time&state=" + state + " HTTP/1.1\r\nHost: x\r\n\r\n";
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[1024];
      // Reads and discards the reply until the other side closes or an error occurs, so the
      // connection is not dropped before the answer is finished.
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    }
    ::close(fd);
  });
  ASSERT_TRUE(program.until([&] { return program.titlebar_shows("titlebar-upgrade-account"); }));
  browser.join();
  // Grace comes from the exchange answer, so the sign-in took its user from there and not from the
  // session check, which would have given Ada.
  EXPECT_EQ(program.account().state().auth_state,
            account::AuthState::signed_in({"user-2", "Grace Hopper", "grace@example.com"}));
  // The token kept is the one from the exchange, not the "one-time" value of the callback, and the
  // gRPC call below must carry it as well.
  EXPECT_EQ(program.account().session_token(), "session-token-1");
  EXPECT_EQ(program.service.calls().at(0).authorization, "Bearer session-token-1");
}

}  // namespace
