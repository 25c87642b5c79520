// The account store's start-up check of the saved session, with a harness token against a
// loopback stand-in for the web site.
#include "account/account_store.h"

#include <gtest/gtest.h>

#include "core/executor.h"
#include "loopback_server.h"
#include "run_until.h"

namespace qm::account {
namespace {

std::shared_ptr<server::ServerStore> server_store(core::Executor& main) {
  return std::make_shared<server::ServerStore>(main, std::move(server::ServerClient::create(server::ServerEndpoint::local())).value());
}

TEST(AccountStoreTest, TheStartUpCheckDecidesWhetherTheLookupHasASession) {
  struct Case {
    const char* what;
    int status;
    const char* body;
    SessionCheckState state;
    bool has_token;
  };
  const Case cases[] = {
      {"the site knows the user", 200, R"({"user":{"id":"u","name":"N","email":"e"}})", SessionCheckState::SignedIn, true},
      {"the site rejects the token", 401, "", SessionCheckState::SignedOut, false},
      {"the site is in trouble", 503, "", SessionCheckState::Unavailable, true},
  };
  for (const auto& c : cases) {
    core::ManualExecutor main;
    core::ThreadPoolExecutor background(2);
    testing::LoopbackServer web;
    web.serve(kSessionCheckPath, {c.status, c.body, "application/json"});
    auto store = std::make_shared<AccountStore>(main, background, server_store(main),
                                                SessionStoreKind{MemorySessionStore{"harness"}},
                                                SessionSite{web.url(""), std::make_shared<MemoryCredentialStore>()});
    store->activate();
    EXPECT_EQ(store->session_check_state(), SessionCheckState::Checking) << c.what;

    ASSERT_TRUE(testing::run_until(main, [&] { return store->session_check_state() != SessionCheckState::Checking; }))
        << c.what;
    EXPECT_EQ(store->session_check_state(), c.state) << c.what;
    EXPECT_EQ(store->session_token().has_value(), c.has_token) << c.what;
    if (c.has_token) EXPECT_EQ(*store->session_token(), "harness") << c.what;
    background.shutdown(std::chrono::seconds(5));
  }
}

TEST(AccountStoreTest, AStaleCheckResultIsDropped) {
  core::ManualExecutor main;
  auto store = std::make_shared<AccountStore>(main, server_store(main), SessionStoreKind{MemorySessionStore{}});
  store->finish_session_check(7, SessionValid{{"t", {"u", "n", "e"}}});
  EXPECT_FALSE(store->session_token().has_value());
  EXPECT_EQ(store->sign_in_state_label(), "Signed out");
}

}  // namespace
}  // namespace qm::account
