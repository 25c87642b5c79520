// The endpoint store: switching the endpoint, its log lines and user events, and the snapshot
// that the Debug page draws its two choices from.
#include "server/server_store.h"

#include <gtest/gtest.h>

#include "core/executor.h"
#include "log_capture.h"

namespace qm::server {
namespace {

// The store tests build a store around a client from make, attach a counting observer, capture the
// log, switch the endpoint, then drain the hand-run executor before checking anything. Where it
// matters whether the client was replaced, they compare the address of its calls() object before
// and after. The last test skips the store and reads snapshots straight from ServerState. Since
// make takes value() unchecked, it suits only endpoints that ServerClient::create accepts.
ServerClient make(ServerEndpoint endpoint) { return std::move(ServerClient::create(std::move(endpoint))).value(); }

TEST(ServerStoreTest, PickingTheCurrentEndpointKeepsTheClientAndNotifiesNobody) {
  core::ManualExecutor main;
  ServerStore store(main, make(ServerEndpoint::production()));
  const auto before = &store.client().calls();
  int notified = 0;
  // The callback holds notified by reference, so the counter is declared first and outlives the
  // observation.
  auto observation = store.observe([&] { ++notified; });
  testing::LogCapture log;

  store.set_endpoint(ServerEndpoint::production());
  // Queued work has to run before the count is read; otherwise zero could just mean a notification
  // still waiting.
  main.run_all();

  EXPECT_EQ(&store.client().calls(), before);
  EXPECT_EQ(notified, 0);
  const auto events = log.with_message("Quimbral server endpoint unchanged");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].value("user_event"), "Server endpoint already uses Cloud API: api.quimbral.app.");
}

TEST(ServerStoreTest, TheSameUrlFromAnotherSourceIsAChangeWithANewClient) {
  core::ManualExecutor main;
  // The URL equals production's and only the source differs, so a store comparing URLs alone would
  // log "unchanged" here and keep the old client.
  ServerStore store(main, make(ServerEndpoint::from_override(std::string(kProductionEndpointUrl))));
  const auto before = &store.client().calls();
  int notified = 0;
  auto observation = store.observe([&] { ++notified; });
  testing::LogCapture log;

  store.set_endpoint(ServerEndpoint::production());
  main.run_all();

  EXPECT_NE(&store.client().calls(), before);
  EXPECT_EQ(store.endpoint().source, ServerEndpointSource::DefaultProduction);
  // The pointer form of dynamic_cast gives null for another lookup type, so the assertion below
  // stops the test before port is dereferenced.
  const auto* port = dynamic_cast<CurrentClientAiLookup*>(store.ai_lookup_service().get());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(&port->current().calls(), &store.client().calls()) << "the lookup's next AI call uses the new client";
  EXPECT_EQ(notified, 1);
  const auto events = log.with_message("Changed Quimbral server endpoint");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].value("from_source"), "environment");
  EXPECT_EQ(events[0].value("to_source"), "default-production");
  EXPECT_EQ(events[0].value("user_event"), "Server endpoint changed to Cloud API: api.quimbral.app.");
}

TEST(ServerStoreTest, AClientThatCannotBeMadeLeavesTheCurrentOneInPlace) {
  core::ManualExecutor main;
  ServerStore store(main, make(ServerEndpoint::production()));
  int notified = 0;
  auto observation = store.observe([&] { ++notified; });
  testing::LogCapture log;

  // This factory ignores its endpoint and always fails, which reaches the error path without
  // exhausting real threads. The event text then carries the error's kind before its message:
  // "runtime: no threads left".
  store.set_endpoint(ServerEndpoint::local(), [](ServerEndpoint) -> Result<ServerClient, ServerClientError> {
    return Err{ServerClientError::runtime("no threads left")};
  });
  main.run_all();

  EXPECT_EQ(store.endpoint(), ServerEndpoint::production());
  EXPECT_EQ(notified, 0);
  const auto events = log.with_message("Could not change Quimbral server endpoint");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].value("to"), "http://127.0.0.1:50051");
  EXPECT_EQ(events[0].value("user_event"), "Could not change server endpoint: runtime: no threads left");
}

// The third case is the telling one: port 9000 differs from local()'s 50051 and the source is
// Environment, yet the local choice is selected and the label shows the real port.
TEST(ServerStoreTest, TheSnapshotSelectsByTheUrlAlone) {
  struct Case {
    const char* what;
    ServerEndpoint current;
    const char* label;
    bool local_selected;
  };
  const Case cases[] = {
      {"production", ServerEndpoint::production(), "Cloud API: api.quimbral.app", false},
      {"local", ServerEndpoint::local(), "Local API: 127.0.0.1:50051", true},
      {"an environment URL on the loopback", {"http://127.0.0.1:9000", ServerEndpointSource::Environment},
       "Local API: 127.0.0.1:9000", true},
  };
  for (const auto& c : cases) {
    const ServerState state(make(c.current));
    const ServerSnapshot snapshot = state.snapshot();
    EXPECT_EQ(snapshot.current_label, c.label) << c.what;
    EXPECT_EQ(snapshot.local.selected, c.local_selected) << c.what;
    // Exactly one of the two choices is selected in every case.
    EXPECT_EQ(snapshot.production.selected, !c.local_selected) << c.what;
    // The production choice keeps its own endpoint even while a loopback URL is current.
    EXPECT_EQ(snapshot.production.endpoint, ServerEndpoint::production()) << c.what;
    EXPECT_EQ(snapshot.local.element_id, "debug-server-endpoint-local") << c.what;
    EXPECT_EQ(snapshot.production.label, "Production") << c.what;
  }
}

}  // namespace
}  // namespace qm::server
