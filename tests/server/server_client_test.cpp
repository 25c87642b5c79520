// The service client against the in-process fake service: the retry rule with its channel
// resets, the DefineWord stream, cancellation, the metadata checks and what reaches the log.
#include "server/server_client.h"


#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_service.h"
#include "log_capture.h"
#include "threads.h"
#include "core/executor.h"
#include "server/server_calls.h"
#include "server/server_state.h"

namespace qm::server {
namespace {

namespace fake = qm::fake_service;
using std::chrono::milliseconds;

// A distinctive value, because the safety test searches error messages and log fields for exactly
// this string.
constexpr const char* kToken = "tok-7d1e-secret";

// Creating a client does not judge the URL: the tests also pass unusable ones here, and those fail
// at the first call.
ServerClient client_for(const std::string& url) {
  auto client = ServerClient::create(ServerEndpoint{url, ServerEndpointSource::Environment});
  EXPECT_TRUE(client.has_value());
  return std::move(client).value();
}

// A request that passes the conversion checks as it stands, so a test changes just the part it is
// about.
AiLookupRequest word_request(std::string word = "serendipity") {
  AiLookupRequest request;
  request.trace_id = "desktop-vexa-7-0";
  request.source_language = "en";
  request.target_language = "de";
  request.selected_text = std::move(word);
  request.ocr_context = "a moment of serendipity";
  return request;
}

// Events without the field are skipped, so the result can be shorter than the input. Comparing it
// with a full list therefore also checks that every event carries the field.
std::vector<std::string> field_values(const std::vector<log::Event>& events, std::string_view field) {
  std::vector<std::string> values;
  for (const auto& event : events) {
    if (auto value = event.value(field)) values.push_back(*value);
  }
  return values;
}

// Appends in the order of arrival to the vector the test holds and reads once the lookup has
// returned.
std::vector<AiLookupProgress> collect(std::vector<AiLookupProgress>& into, const AiLookupProgress& progress) {
  into.push_back(progress);
  return into;
}

// A port on which nothing listens: the fake service's, after it stopped.
int closed_port() {
  auto service = std::make_unique<fake::FakeQuimbralService>();
  const int port = service->port();
  // The port number is read before this, since the service is gone afterwards, and the stop comes
  // before the return so that the caller's connection attempt is refused.
  service.reset();
  return port;
}

TEST(ServerClientRetryTest, ThreeUnavailableAnswersMakeThreeAttemptsWithPausesAndResets) {
  fake::FakeQuimbralService service;
  // Three failures use up the whole allowance of attempts, so the last one becomes the result.
  for (int i = 0; i < 3; ++i) service.queue_account_status({14, "backend restarting", {}});
  const auto client = client_for(service.url());
  testing::LogCapture log;

  auto result = get_account_status(client, kToken, "saved-session");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "grpc get_account_status Unavailable: backend restarting");
  EXPECT_EQ(result.error().user_message(), "Could not load Quimbral account status.");
  EXPECT_FALSE(result.error().attempt_count.has_value()) << "only the AI call counts its attempts";

  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 3U);
  // The pause doubles from 100 to 200 ms. Only lower bounds are checked, measured by arrival at
  // the service, because a busy machine may take longer.
  EXPECT_GE(calls[1].arrived - calls[0].arrived, milliseconds(100));
  EXPECT_GE(calls[2].arrived - calls[1].arrived, milliseconds(200));
  for (const auto& call : calls) EXPECT_EQ(call.authorization, std::string("Bearer ") + kToken);

  const auto retries = log.with_message("Retrying Quimbral account status fetch");
  // Three attempts have two pauses between them, so there are two retry events, numbered from 1.
  ASSERT_EQ(retries.size(), 2U);
  EXPECT_EQ(field_values(retries, "retry_count"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(field_values(retries, "delay_ms"), (std::vector<std::string>{"100", "200"}));
  EXPECT_EQ(field_values(retries, "reason"), (std::vector<std::string>{"saved-session", "saved-session"}));
  EXPECT_EQ(field_values(retries, "operation"),
            (std::vector<std::string>{"server_account_status_fetch", "server_account_status_fetch"}));
  // A drop follows every failed attempt, the last included, which makes three drops against two
  // retries. The last has its own reason because no further attempt comes after it.
  EXPECT_EQ(field_values(log.with_message("Dropped cached Quimbral server channel after retryable error"), "reason"),
            (std::vector<std::string>{"account-status-retry", "account-status-retry", "account-status-final"}));
  EXPECT_EQ(log.with_message("Opened Quimbral server channel").size(), 3U) << "each attempt on a new channel";
  // The drop after the final attempt leaves nothing cached, so a later call starts on a fresh
  // connection.
  EXPECT_FALSE(client.has_cached_channel());
}

TEST(ServerClientRetryTest, NotFoundAndUnauthenticatedAreAnsweredAtOnceAndKeepTheChannel) {
  struct Case {
    const char* what;
    int code;
    const char* display;
  };
  const Case cases[] = {
      {"not found", 5, "grpc get_account_status NotFound: no account"},
      {"unauthenticated with an empty message", 16, "grpc get_account_status Unauthenticated: "},
  };
  for (const auto& c : cases) {
    fake::FakeQuimbralService service;
    // Only the code 16 row has an empty message, which checks that the status is still reported by
    // name with nothing after the colon.
    service.queue_account_status({c.code, c.code == 16 ? "" : "no account", {}});
    const auto client = client_for(service.url());
    testing::LogCapture log;

    auto result = get_account_status(client, kToken, "retry");

    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().display(), c.display) << c.what;
    EXPECT_FALSE(result.error().retryable) << c.what;
    // Both codes are final answers, so the first one is returned, and the channel that delivered
    // it is kept for the next call.
    EXPECT_EQ(service.calls().size(), 1U) << c.what;
    EXPECT_TRUE(client.has_cached_channel()) << c.what;
    EXPECT_FALSE(log.contains("Dropped cached Quimbral server channel after retryable error")) << c.what;
    EXPECT_FALSE(log.contains("Retrying Quimbral account status fetch")) << c.what;
  }
}

TEST(ServerClientRetryTest, CopiesShareOneChannelAndASuccessAfterARetryIsReturned) {
  fake::FakeQuimbralService service;
  // Code 13 is retryable: the first attempt fails and drops its channel, the second opens another
  // and gets the PRO answer queued below.
  service.queue_account_status({13, "hiccup", {}});
  v1::GetAccountStatusResponse pro;
  pro.set_plan(v1::ACCOUNT_PLAN_PRO);
  service.queue_account_status({0, "", pro});
  const auto client = client_for(service.url());
  // The call goes through the copy and the cache is then checked on the original, so the test
  // fails if copying a client splits their channel state.
  const ServerClient copy = client;
  testing::LogCapture log;

  auto first = get_account_status(copy, kToken, "sign-in");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->plan(), v1::ACCOUNT_PLAN_PRO);
  EXPECT_TRUE(client.has_cached_channel()) << "the copy's channel serves the original";

  auto availability = get_feedback_availability(client, kToken);
  ASSERT_TRUE(availability.has_value());
  EXPECT_EQ(log.with_message("Opened Quimbral server channel").size(), 2U)
      << "one channel before the retry, one after; the next call reuses it";
}

// A refused connection fails before a channel is cached. Transport errors are retried, hence two
// retry events, but there is nothing to drop and no opening to report.
TEST(ServerClientRetryTest, AServiceThatIsDownFailsThreeTimesInTheChannelStepWithoutResets) {
  const auto client = client_for("http://127.0.0.1:" + std::to_string(closed_port()));
  testing::LogCapture log;

  auto result = get_account_status(client, kToken, "retry");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ServerClientErrorKind::Transport);
  EXPECT_EQ(result.error().user_message(), "Could not reach Quimbral account services.");
  EXPECT_EQ(log.with_message("Retrying Quimbral account status fetch").size(), 2U);
  EXPECT_FALSE(log.contains("Dropped cached Quimbral server channel after retryable error"));
  EXPECT_FALSE(log.contains("Opened Quimbral server channel"));
}

TEST(ServerClientRetryTest, UnusableEndpointsAndTokensFailBeforeAnythingIsSent) {
  fake::FakeQuimbralService service;
  struct Case {
    const char* what;
    std::string url;
    std::string token;
    ServerClientErrorKind kind;
  };
  // The path row and both token rows use the running service's address, so a request that slipped
  // past the checks would reach it and show up in its call list. Bad addresses are Endpoint errors
  // and bad tokens are Contract errors; neither kind is retried, since the same input would fail
  // again.
  const Case cases[] = {
      {"no scheme", "127.0.0.1:50051", kToken, ServerClientErrorKind::Endpoint},
      {"another scheme", "ftp://127.0.0.1:50051", kToken, ServerClientErrorKind::Endpoint},
      {"a path", service.url() + "/v1", kToken, ServerClientErrorKind::Endpoint},
      {"a port out of range", "http://127.0.0.1:70000", kToken, ServerClientErrorKind::Endpoint},
      {"a token with a line feed", service.url(), "abc\ndef", ServerClientErrorKind::Contract},
      {"a token with a delete byte", service.url(), "abc\x7f", ServerClientErrorKind::Contract},
  };
  for (const auto& c : cases) {
    const auto client = client_for(c.url);
    testing::LogCapture log;
    auto result = get_account_status(client, c.token, "retry");
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    EXPECT_FALSE(result.error().retryable) << c.what;
    EXPECT_FALSE(log.contains("Retrying Quimbral account status fetch")) << c.what;
  }
  // Checked after all the rows, so one request from any of them is enough to fail.
  EXPECT_TRUE(service.calls().empty());
}

// TLS follows the scheme as a URL parser reads it: any spelling of "https" is TLS, so the bearer
// token of an "HTTPS://" endpoint never leaves in the clear.
TEST(ServerEndpointUrlTest, TlsFollowsTheParsedSchemeInEverySpelling) {
  const struct {
    const char* url;
    const char* target;  // empty: refused
    bool tls;
  } cases[] = {
      {"https://api.example.test", "api.example.test:443", true},
      {"HTTPS://api.example.test", "api.example.test:443", true},
      {"Https://api.example.test:8443", "api.example.test:8443", true},
      {"hTtPs://api.example.test/", "api.example.test:443", true},
      {"https://[::1]:50051", "[::1]:50051", true},
      {"http://127.0.0.1:50051", "127.0.0.1:50051", false},
      {"HTTP://localhost", "localhost:80", false},
      {"http://127.0.0.1:50051//", "127.0.0.1:50051", false},
      {"https://API.Example.Test", "API.Example.Test:443", true},
      {"httpss://api.example.test", "", false},
      {"https:/api.example.test", "", false},
      {"api.example.test:443", "", false},
      {"ftp://api.example.test", "", false},
      {"https://api.example.test/v1", "", false},
      {"https://api.example.test?x=1", "", false},
      {"https://api.example.test#top", "", false},
      {"https://user@api.example.test", "", false},
      {"https://user:pw@api.example.test", "", false},
      {"https://", "", false},
      {"https://api.example.test:70000", "", false},
      {"https://api.example.test:port", "", false},
      {"https://api example.test", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_endpoint_url(c.url);
    if (*c.target == '\0') {
      // The streamed text is evaluated only when the check fails, which is when parsed does hold a
      // value, so reading the target here is valid. The error text below relies on the same rule
      // the other way round.
      EXPECT_FALSE(parsed) << parsed->target;
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->target, c.target);
    EXPECT_EQ(parsed->tls, c.tls);
  }
}

// Each refusal says what is wrong, after the URL as it was given.
TEST(ServerEndpointUrlTest, ARefusedURLIsNamedWithWhatIsWrongWithIt) {
  using Kind = EndpointUrlError::Kind;
  // A fragment is reported as HasPath, just like a real path. A null message means that only the
  // kind is checked for that row.
  const struct {
    const char* url;
    Kind kind;
    const char* message;
  } cases[] = {
      {"api.example.test:443", Kind::MissingScheme, R"(invalid endpoint URL "api.example.test:443": missing scheme)"},
      {"https://user@api.example.test", Kind::UserInformation,
       R"(invalid endpoint URL "https://user@api.example.test": user information is not allowed)"},
      {"https://api.example.test/v1", Kind::HasPath,
       R"(invalid endpoint URL "https://api.example.test/v1": an endpoint has no path)"},
      {"https://api.example.test#top", Kind::HasPath,
       R"(invalid endpoint URL "https://api.example.test#top": an endpoint has no path)"},
      {"https://\"quoted\"", Kind::Unparsable, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_endpoint_url(c.url);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, c.kind);
    if (c.message) EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// Tab and bytes from 0x80 up pass unchanged behind the "Bearer " prefix, while carriage return and
// NUL are refused as contract errors.
TEST(ServerClientMetadataTest, BearerValueAllowsTabAndHighBytesButNoOtherControlBytes) {
  EXPECT_EQ(bearer_metadata_value("a\tb").value(), "Bearer a\tb");
  EXPECT_EQ(bearer_metadata_value("caf\xc3\xa9").value(), "Bearer caf\xc3\xa9");
  EXPECT_EQ(bearer_metadata_value("a\rb").error().message, "failed to parse metadata value");
  // The explicit length of 3 is needed: built from the literal alone, the string would end at the
  // NUL and the test would check just "a".
  EXPECT_EQ(bearer_metadata_value(std::string("a\0b", 3)).error().kind, ServerClientErrorKind::Contract);
}

TEST(ServerClientRuntimeTest, CallsCompleteOnThePoolNamedForTheService) {
  // No service is needed, as the result of the call below is discarded: trying to make a call is
  // enough to start the threads.
  const auto client = client_for("http://127.0.0.1:1");
  EXPECT_FALSE(client.has_runtime()) << "a client that made no call runs no threads";
  (void)get_feedback_availability(client, kToken);
  // The kernel keeps 15 bytes of "quimbral-vexa-server".
  EXPECT_THAT(testing::thread_names(), ::testing::Contains("quimbral-vexa-s"));
}

TEST(ServerClientRuntimeTest, TheRuntimeIsShutDownAfterFiveIdleMinutesAndTheNextCallMakesItAgain) {
  fake::FakeQuimbralService service;
  // The manual clock lets five idle minutes pass without waiting. It is declared before the
  // client, which refers to it by pointer through its options, and so outlives it.
  core::ManualExecutor timer;
  ClientOptions options;
  options.idle_timer = &timer;
  const auto client = ServerClient::create({service.url(), ServerEndpointSource::Environment}, options).value();
  const auto copy = client;
  EXPECT_FALSE(client.has_runtime());

  ASSERT_TRUE(get_feedback_availability(client, kToken).has_value());
  EXPECT_TRUE(client.has_runtime());
  EXPECT_TRUE(client.has_cached_channel());

  // The same boundary as in the lifetime tests: one millisecond short keeps the runtime, the next
  // ends it. Reading it through the copy shows that the copies share one runtime.
  timer.advance(std::chrono::minutes(5) - milliseconds(1));
  EXPECT_TRUE(copy.has_runtime());
  timer.advance(milliseconds(1));
  EXPECT_FALSE(copy.has_runtime()) << "idle for five minutes: shut down for every copy";
  EXPECT_FALSE(client.has_cached_channel()) << "the channel goes with the runtime";
  EXPECT_THAT(testing::thread_names(), ::testing::Not(::testing::Contains("quimbral-vexa-s")));

  // The capture begins after the first call, so the single opening counted below belongs to the
  // second call.
  testing::LogCapture log;
  ASSERT_TRUE(get_feedback_availability(copy, kToken).has_value());
  EXPECT_TRUE(client.has_runtime());
  EXPECT_EQ(log.with_message("Opened Quimbral server channel").size(), 1U) << "a new channel on the new runtime";
  EXPECT_EQ(service.calls().size(), 2U);
}

TEST(ServerClientRuntimeTest, AnEndpointSwitchKeepsTheIdleShutdown) {
  core::ManualExecutor timer;
  ClientOptions options;
  options.idle_timer = &timer;
  // The state starts at an address that is not called. What matters is that the client for the
  // address set below keeps these options: without the timer its runtime would not shut down when
  // idle.
  ServerState state(ServerClient::create({"http://127.0.0.1:1", ServerEndpointSource::Environment}, options).value());
  fake::FakeQuimbralService service;
  ASSERT_EQ(state.set_endpoint({service.url(), ServerEndpointSource::DebugLocal}).change, EndpointChange::Changed);
  // The very same pointer is expected, because a different executor would not follow this test's
  // clock.
  EXPECT_EQ(state.client().options().idle_timer, &timer);
  ASSERT_TRUE(get_feedback_availability(state.client(), kToken).has_value());
  timer.advance(std::chrono::minutes(5));
  EXPECT_FALSE(state.client().has_runtime());
}

TEST(ServerClientStreamTest, ProgressArrivesInOrderEmptyUpdatesAreSkippedAndTheLastResultWins) {
  fake::FakeQuimbralService service;
  v1::DefineResponse no_payload;
  v1::DefineResponse no_changed_field;
  // This progress message has a sequence number but no text of any sort. It must be skipped, and
  // not passed on as an empty update numbered 9.
  no_changed_field.mutable_progress()->set_sequence(9);
  // Eight messages go out: four updates with content, two empty ones mixed in between, and two
  // results. Only the four reach the callback, and the second result replaces the first.
  service.queue_define({{fake::send_entry("Serendipity", 1), fake::send_raw(no_payload),
                         fake::send_translation("Glücksfall", 2), fake::send_raw(no_changed_field),
                         fake::send_alternatives({"Zufallsfund", "Fügung"}, 3), fake::send_explanation("A happy accident.", 4),
                         fake::send_result("first", "erste", {}, "superseded"),
                         fake::send_result("serendipity", "Glücksfall", {"Fügung"}, "Luck in finding.")},
                        0,
                        ""});
  auto client = client_for(service.url());
  std::vector<AiLookupProgress> progress;

  // The word is padded with spaces on purpose; the request recorded by the service must hold it
  // trimmed.
  auto result = client.define_ai_lookup(kToken, word_request("  serendipity "), std::make_shared<std::atomic<bool>>(false),
                                        [&](AiLookupProgress p) { collect(progress, p); });

  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(progress, (std::vector<AiLookupProgress>{
                          {AiLookupEntry{"Serendipity"}, 1},
                          {AiLookupTranslation{"Glücksfall"}, 2},
                          {AiLookupAlternatives{{"Zufallsfund", "Fügung"}}, 3},
                          {AiLookupExplanation{"A happy accident."}, 4},
                      }));
  EXPECT_EQ(result->definition, (AiDefinition{"serendipity", "Glücksfall", {"Fügung"}, "Luck in finding."}));
  // The first try counts as an attempt but not as a retry, so a call that succeeds at once reports
  // 1 and 0.
  EXPECT_EQ(result->attempt_count, 1U);
  EXPECT_EQ(result->retry_count, 0U);
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].define_request.selected_text(), "serendipity");
  EXPECT_EQ(calls[0].define_request.trace_id(), "desktop-vexa-7-0");
}

TEST(ServerClientStreamTest, AStreamWithoutAResultIsAContractErrorThatIsNotRetried) {
  fake::FakeQuimbralService service;
  // The stream closes with status 0, so gRPC itself reports success. The missing result alone
  // turns the lookup into a failure.
  service.queue_define({{fake::send_entry("word", 1), fake::send_translation("Wort", 2)}, 0, ""});
  auto client = client_for(service.url());

  // Both the cancel flag and the progress callback may be null, for a caller that needs neither.
  auto result = client.define_ai_lookup(kToken, word_request(), nullptr, nullptr);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "contract: AI lookup stream finished without a final result.");
  // The counts are filled in on failure too, once an attempt has been made.
  EXPECT_EQ(result.error().attempt_count, 1U);
  EXPECT_EQ(result.error().retry_count, 0U);
  EXPECT_EQ(service.calls().size(), 1U);
}

TEST(ServerClientStreamTest, AFailedStreamIsRetriedAndTheNextAttemptsProgressFollows) {
  fake::FakeQuimbralService service;
  // Every attempt delivers two updates and then breaks off. They are passed on as they come and
  // not held back until the stream succeeds, so the callback sees sequence 1 and 2 three times. A
  // receiver must cope with the numbers starting again after a retry.
  const fake::DefineScript broken{{fake::send_entry("word", 1), fake::send_translation("Wort", 2)}, 14, "stream reset"};
  service.queue_define(broken);
  service.queue_define(broken);
  service.queue_define(broken);
  auto client = client_for(service.url());
  std::vector<AiLookupProgress> progress;
  testing::LogCapture log;

  auto result = client.define_ai_lookup(kToken, word_request(), nullptr, [&](AiLookupProgress p) { collect(progress, p); });

  ASSERT_FALSE(result.has_value());
  // A stream that breaks after it has begun is labelled define_word_stream, whereas a call refused
  // before its first message is labelled DefineWord.
  EXPECT_EQ(result.error().display(), "grpc define_word_stream Unavailable: stream reset");
  EXPECT_EQ(result.error().attempt_count, 3U);
  EXPECT_EQ(result.error().retry_count, 2U);
  EXPECT_EQ(progress.size(), 6U) << "each attempt's two updates";
  // The lookup follows the same 100 and 200 ms pauses as the account fetch, with its own log
  // message and drop reasons.
  EXPECT_EQ(field_values(log.with_message("Retrying Quimbral AI lookup"), "delay_ms"),
            (std::vector<std::string>{"100", "200"}));
  EXPECT_EQ(field_values(log.with_message("Dropped cached Quimbral server channel after retryable error"), "reason"),
            (std::vector<std::string>{"ai-lookup-retry", "ai-lookup-retry", "ai-lookup-final"}));
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_GE(calls[1].arrived - calls[0].arrived, milliseconds(100));
  EXPECT_GE(calls[2].arrived - calls[1].arrived, milliseconds(200));
}

TEST(ServerClientStreamTest, ARefusedCallIsLabelledByTheCallAndItsCodeDecidesTheRetry) {
  struct Case {
    const char* what;
    int code;
    const char* ai_text;
    std::size_t attempts;
  };
  const Case cases[] = {
      {"limit reached", 8, "AI Context limit reached. Upgrade or wait for the next refill.", 1},
      {"signed out", 16, "Sign in to use AI Context.", 1},
      {"deadline", 4, "Could not finish Quimbral AI lookup.", 3},
  };
  for (const auto& c : cases) {
    fake::FakeQuimbralService service;
    // Three equal refusals are queued for every row, so a client that wrongly retried code 8 or 16
    // would find another one waiting and the attempt count would give it away.
    for (int i = 0; i < 3; ++i) service.queue_define({{}, c.code, "refused"});
    auto client = client_for(service.url());
    auto result = client.define_ai_lookup(kToken, word_request(), nullptr, nullptr);
    ASSERT_FALSE(result.has_value()) << c.what;
    // The script holds no messages, so the refusal is the first thing the client hears, and the
    // error names the call and not the stream.
    EXPECT_EQ(result.error().operation, ServerOperation::DefineWord) << c.what;
    EXPECT_EQ(result.error().ai_user_message(), c.ai_text) << c.what;
    EXPECT_EQ(service.calls().size(), c.attempts) << c.what;
  }
}

TEST(ServerClientCancelTest, ACancelWhileTheStreamIsOpenEndsTheCallAndTheServerSeesIt) {
  fake::FakeQuimbralService service;
  // After the one update the service holds the stream open, so nothing but the cancellation can
  // end this call. If the flag were ignored, the lookup would not come back with an answer.
  service.queue_define({{fake::send_entry("word", 1), fake::hold_until_cancelled()}, 0, ""});
  auto client = client_for(service.url());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  int updates = 0;

  // The flag goes up once the stream has delivered its first update, as a dismissed overlay would.
  auto result = client.define_ai_lookup(kToken, word_request(), cancel, [&](AiLookupProgress) {
    ++updates;
    cancel->store(true);
  });

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ServerClientErrorKind::Cancelled);
  EXPECT_EQ(result.error().ai_user_message(), "AI lookup was cancelled.");
  EXPECT_EQ(result.error().attempt_count, 1U);
  EXPECT_EQ(result.error().retry_count, 0U);
  // The stream is given up after the update that raised the flag, so the callback does not run
  // again.
  EXPECT_EQ(updates, 1);
  // The server learns of the cancellation on its own side, so the test waits for it here and does
  // not expect it at once.
  EXPECT_TRUE(service.wait_for_cancelled(1));
  EXPECT_TRUE(client.has_cached_channel()) << "a cancellation is not a reason to reconnect";
}

TEST(ServerClientCancelTest, ACancelFromAnotherThreadReachesACallThatWaitsForTheService) {
  fake::FakeQuimbralService service;
  // Nothing is sent before the hold, so the client is still waiting for its first message. Looking
  // at the flag only between messages would not be enough here.
  service.queue_define({{fake::hold_until_cancelled()}, 0, ""});
  auto client = client_for(service.url());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The flag goes up once the service has recorded the call, which puts the cancellation inside an
  // open call. Raised earlier, it would test the case where no request is sent.
  std::thread canceller([&] {
    if (service.wait_for_calls(1)) cancel->store(true);
  });

  auto result = client.define_ai_lookup(kToken, word_request(), cancel, nullptr);
  // The join comes before the assertions because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  canceller.join();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "cancelled: AI lookup was cancelled.");
  EXPECT_TRUE(service.wait_for_cancelled(1));
}

TEST(ServerClientCancelTest, ACancelSetBeforeTheCallSendsNoRequest) {
  fake::FakeQuimbralService service;
  auto client = client_for(service.url());
  testing::LogCapture log;

  // The flag is already up when the call begins, so the lookup ends before a channel is opened.
  auto result = client.define_ai_lookup(kToken, word_request(), std::make_shared<std::atomic<bool>>(true), nullptr);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ServerClientErrorKind::Cancelled);
  // No attempt began, so the counts stay unset, unlike a cancellation during the stream, which
  // reports 1 attempt and 0 retries.
  EXPECT_FALSE(result.error().attempt_count.has_value());
  EXPECT_FALSE(result.error().retry_count.has_value());
  EXPECT_TRUE(service.calls().empty());
  EXPECT_FALSE(log.contains("Opened Quimbral server channel"));
}

TEST(ServerClientSafetyTest, TheTokenNeverReachesTheLogAndServiceTextsAreCutAndCleaned) {
  fake::FakeQuimbralService service;
  // The service text combines three hazards for a log: it echoes the token, it has a line break
  // followed by what looks like a log entry of its own, and its 400 trailing characters take it
  // past the length limit.
  const std::string echoed = std::string("token ") + kToken + " rejected\r\nINFO forged line " + std::string(400, 'x');
  service.queue_define({{}, 16, echoed});
  // Code 14 is retried, so the status call needs the answer three times, while code 16 ends the
  // lookup after one. Both calls thus return an error made from the same text.
  service.queue_account_status({14, echoed, {}});
  service.queue_account_status({14, echoed, {}});
  service.queue_account_status({14, echoed, {}});
  auto client = client_for(service.url());
  testing::LogCapture log;

  auto ai = client.define_ai_lookup(kToken, word_request(), nullptr, nullptr);
  auto status = get_account_status(client, kToken, "retry");

  ASSERT_FALSE(ai.has_value());
  ASSERT_FALSE(status.has_value());
  for (const auto* error : {&ai.error(), &status.error()}) {
    EXPECT_EQ(error->message.find(kToken), std::string::npos);
    EXPECT_EQ(error->message.find('\n'), std::string::npos);
    // The limit counts characters and the size counts bytes: 200 ASCII characters plus a
    // three-byte ellipsis make 203.
    EXPECT_LE(error->message.size(), 205U);
    // The carriage return and the line feed each become a space, hence the two spaces before INFO.
    // The words stay readable but can no longer begin a line.
    EXPECT_TRUE(error->message.starts_with("token [redacted] rejected  INFO forged line")) << error->message;
  }
  // The log is searched as a whole, messages and field values alike, because the token could also
  // leak through a retry or channel event.
  for (const auto& event : log.events()) {
    EXPECT_EQ(event.message.find(kToken), std::string::npos);
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(kToken), std::string::npos) << field.name;
  }
}

TEST(ServiceTextExcerptTest, RedactsTheTokenThenCutsWholeCharactersAndReplacesControls) {
  // 200 characters are kept, whatever their bytes: the "é" across byte 200 stays whole.
  const std::string long_text = std::string(199, 'a') + "é" + "tail";
  const std::string cut = service_text_excerpt(long_text, "");
  EXPECT_EQ(cut, std::string(199, 'a') + "é…");
  // The tab and the escape byte each turn into a space. The rest of the colour sequence, "[31m",
  // is printable and stays as plain text.
  EXPECT_EQ(service_text_excerpt("a\tb\x1b[31mc", ""), "a b [31mc");
  EXPECT_EQ(service_text_excerpt("short", "short"), "[redacted]");
  // The token is replaced before the cut, so no part of it survives at the edge.
  const std::string token(50, 't');
  // Together these are 230 characters, so cutting first would leave 20 characters of the token.
  // Replacing it first gives 180 plus 10, which is 190 and below the limit, so no ellipsis is
  // added.
  const std::string edge = service_text_excerpt(std::string(180, 'a') + token, token);
  EXPECT_EQ(edge, std::string(180, 'a') + "[redacted]");
}

TEST(AiLookupRequestTest, ConversionChecksAndTrimsAsTheServiceExpects) {
  struct Case {
    const char* what;
    // Edits a request that is otherwise valid, so the row's outcome comes from this one change.
    std::function<void(AiLookupRequest&)> change;
    std::optional<std::string> error;  // none: converted
  };
  // The second and third values are absent, which lets the test check that a missing window title
  // is not sent as an empty one.
  const source_context::SourceContext safari{"Safari", std::nullopt, std::nullopt};
  const Case cases[] = {
      {"a selected word is sent trimmed", [](auto& r) { r.selected_text = "  word  "; }, std::nullopt},
      {"blank selected text", [](auto& r) { r.selected_text = "   "; },
       "selected_text is required for selected-text AI lookup"},
      {"a code with a leading space is trimmed", [](auto& r) { r.source_language = " en"; }, std::nullopt},
      {"a code in capitals is unsupported", [](auto& r) { r.source_language = "EN"; }, "unsupported language code: EN"},
      {"an empty target", [](auto& r) { r.target_language = ""; }, "language code must not be empty"},
      {"screen context without any context",
       [](auto& r) {
         r.selected_text.reset();
         r.ocr_context = "  ";
         // An image that is present but has no bytes counts as no image, and blank OCR text counts
         // as none, so this request still has nothing to look up.
         r.image_crop = std::vector<std::uint8_t>{};
       },
       "screen context AI lookup requires image_crop, ocr_context, or source_context"},
      {"screen context with only a source context",
       [&](auto& r) {
         r.selected_text.reset();
         r.ocr_context = "  ";
         r.source_context = safari;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    AiLookupRequest request = word_request("word");
    // The helper fills in OCR text, which would give a screen lookup a context of its own. It is
    // cleared first so that the row alone decides.
    request.ocr_context.reset();
    c.change(request);
    auto converted = ai_lookup_request_to_proto(request);
    if (c.error) {
      ASSERT_FALSE(converted.has_value()) << c.what;
      EXPECT_EQ(converted.error().display(), "contract: " + *c.error) << c.what;
      // The conversion fails before any attempt is made, so there is nothing to count.
      EXPECT_FALSE(converted.error().attempt_count.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(converted.has_value()) << c.what << ": " << converted.error().display();
    // This matters for the row with " en", whose leading space must be gone. Capitals are not
    // mended in the same way: "EN" is refused.
    EXPECT_EQ(converted->source_language(), "en") << c.what;
    // The kind follows from whether selected text is set; the caller does not name it. The screen
    // branch is reached by the Safari row alone, which is why its values are written out here.
    if (request.selected_text) {
      EXPECT_EQ(converted->selected_text(), "word") << c.what;
      EXPECT_EQ(converted->kind(), v1::DEFINE_KIND_SELECTED_TEXT) << c.what;
    } else {
      EXPECT_EQ(converted->kind(), v1::DEFINE_KIND_SCREEN_CONTEXT) << c.what;
      EXPECT_TRUE(converted->has_ocr_context()) << "the blank OCR text goes out as it is";
      // Blank text is too little to justify a lookup by itself, but beside a source context it is
      // sent untrimmed, unlike the selected word.
      EXPECT_EQ(converted->ocr_context(), "  ");
      EXPECT_EQ(converted->source_context().app_name(), "Safari");
      EXPECT_FALSE(converted->source_context().has_window_title());
    }
  }
}

TEST(ServerEndpointTest, LabelsNameLocalAndCloudAddresses) {
  struct Case {
    const char* url;
    const char* label;
  };
  const Case cases[] = {
      {"http://127.0.0.1:50051", "Local API: 127.0.0.1:50051"},
      {"https://https://api.quimbral.app//", "Cloud API: api.quimbral.app"},
      {"http://localhost:8080", "Local API: localhost:8080"},
      {"https://127.0.0.1.example.com", "Local API: 127.0.0.1.example.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(product_label(ServerEndpoint{c.url, ServerEndpointSource::Environment}), c.label) << c.url;
  }
}

}  // namespace
}  // namespace qm::server
