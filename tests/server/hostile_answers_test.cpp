// Answers of a hostile or broken service, through the real client and the in-process fake
// service: every answer ends in a definite outcome (a definition, or an error with its kind and
// retry rule), never a crash, a hang or a value the rest of the program cannot hold.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>

#include "fake_service.h"
#include "raw_stream_service.h"
#include "account/account_status.h"
#include "server/feedback_submit.h"
#include "server/server_calls.h"
#include "server/server_client.h"

namespace qm::server {
namespace {

namespace fake = qm::fake_service;

constexpr const char* kToken = "tok-hostile";

// The same request serves all the define rows, so a difference in outcome can only come from the
// service's answer.
AiLookupRequest word_request() {
  AiLookupRequest request;
  request.trace_id = "desktop-vexa-1-0";
  request.source_language = "en";
  request.target_language = "de";
  request.selected_text = "word";
  return request;
}

// The sequence is set before fill runs, so fill may replace it or leave the update with no changed
// field at all, which is one of the cases below. The reference given to fill is valid only during
// the call.
v1::DefineResponse progress_message(std::int32_t sequence, std::function<void(v1::DefineProgressUpdate&)> fill) {
  v1::DefineResponse message;
  message.mutable_progress()->set_sequence(sequence);
  fill(*message.mutable_progress());
  return message;
}

// Carries a real field, so the update is reported and only its sequence number is unusual.
fake::DefineStep entry_with_sequence(std::int32_t sequence) {
  return fake::send_raw(progress_message(sequence, [](auto& p) { p.set_entry("word"); }));
}

}  // namespace

// Runs each scripted stream through the whole client, retries included. A row with a definition
// check must succeed; one without must fail with the given text, number of attempts and number of
// updates.
TEST(HostileServiceAnswers, DefineWordStreamsEndInADefiniteOutcome) {
  // 1,048,576 bytes. Three such fields and the alternatives still fit in one message the client
  // accepts, while the 5 MB row goes past its limit.
  const std::string megabyte(1 << 20, 'm');
  std::vector<std::string> many_alternatives(20000, "alt");
  const struct {
    const char* description;
    std::vector<fake::DefineStep> steps;
    int status_code;
    std::string status_message;
    // Expected: a definition (checked by `definition`), or the error's display text and flag.
    std::function<void(const AiDefinition&)> definition;
    std::string error_display;  // part of it
    bool retried;               // three attempts were made
    // Updates passed on in one attempt. The final result is not an update, so a row that sends
    // only results expects 0.
    std::size_t progress_count;
  } cases[] = {
      {"a stream of nothing", {}, 0, "", nullptr, "contract: AI lookup stream finished without a final result.", false, 0},
      {"only messages without a payload", {fake::send_raw({}), fake::send_raw({})}, 0, "", nullptr,
       "contract: AI lookup stream finished without a final result.", false, 0},
      {"only progress without a changed field",
       {fake::send_raw(progress_message(1, [](auto&) {})), fake::send_raw(progress_message(2, [](auto&) {}))}, 0, "",
       nullptr, "contract: AI lookup stream finished without a final result.", false, 0},
      {"progress that never ends in a result",
       {fake::send_entry("word", 1), fake::send_translation("Wort", 2), fake::send_explanation("x", 3)}, 0, "", nullptr,
       "contract: AI lookup stream finished without a final result.", false, 3},
      {"a result with every field empty", {fake::send_result("", "", {}, "")}, 0, "",
       [](const AiDefinition& d) { EXPECT_EQ(d, AiDefinition{}); }, "", false, 0},
      {"two results: the last wins", {fake::send_result("a", "b", {}, "c"), fake::send_result("d", "e", {"f"}, "g")}, 0,
       "", [](const AiDefinition& d) { EXPECT_EQ(d, (AiDefinition{"d", "e", {"f"}, "g"})); }, "", false, 0},
      {"progress after the result is passed on and the result kept",
       {fake::send_result("word", "Wort", {}, ""), fake::send_entry("late", 9)}, 0, "",
       [](const AiDefinition& d) { EXPECT_EQ(d.entry, "word"); }, "", false, 1},
      {"sequence numbers duplicated, backwards and negative are passed on as sent",
       {entry_with_sequence(5), entry_with_sequence(5), entry_with_sequence(-1), entry_with_sequence(INT32_MIN),
        entry_with_sequence(INT32_MAX), fake::send_result("word", "", {}, "")},
       0, "", [](const AiDefinition& d) { EXPECT_EQ(d.entry, "word"); }, "", false, 5},
      {"a megabyte in every field and twenty thousand alternatives",
       {fake::send_result(megabyte, megabyte, many_alternatives, megabyte)}, 0, "",
       [&](const AiDefinition& d) {
         // Sizes are compared instead of contents, so a mismatch does not print megabytes of text.
         EXPECT_EQ(d.entry.size(), megabyte.size());
         EXPECT_EQ(d.alternatives.size(), many_alternatives.size());
       },
       "", false, 0},
      {"a message past the client's receive limit",
       {fake::send_result(std::string(5 << 20, 'x'), "", {}, "")}, 0, "", nullptr, "ResourceExhausted", false, 0},
      {"a failure status after a result", {fake::send_result("word", "", {}, "")}, 13, "broke late", nullptr,
       "grpc define_word_stream Internal: broke late", true, 0},
      // A deadline that ends a stream once its answer has begun is the stream's time running out:
      // trying again would restart an answer the user is already reading.
      {"a deadline status after an update", {fake::send_entry("word", 1)}, 4, "too slow", nullptr,
       "grpc define_word_stream DeadlineExceeded: too slow", false, 1},
      {"a deadline status before any update is tried again", {}, 4, "busy", nullptr,
       "grpc define_word DeadlineExceeded: busy", true, 0},
      // gRPC's C++ status type holds 0..31 (its codes end at 16), so a peer's larger number cannot be
      // built here without undefined behaviour; 20 is an undefined code within that range.
      {"a status code no version of gRPC defines", {}, 20, "from the future", nullptr, "Code20: from the future", false,
       0},
      {"a status message of control characters", {}, 7, std::string("\x1b[31mred\r\n", 10) + std::string(3000, 'z'),
       nullptr, "PermissionDenied: ", false, 0},
      {"a status message of a megabyte is past the client's metadata limit", {}, 7, megabyte, nullptr,
       "ResourceExhausted", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    fake::FakeQuimbralService service;
    const fake::DefineScript script{c.steps, c.status_code, c.status_message};
    // A retried call uses up one script per attempt, so three equal ones give each attempt the
    // same answer. A row that is not retried leaves two unused.
    for (int i = 0; i < 3; ++i) service.queue_define(script);
    auto client = ServerClient::create(ServerEndpoint{service.url(), ServerEndpointSource::Environment}).value();
    std::size_t progress_count = 0;
    // The flag is the caller's means to cancel; it stays false, so no outcome here comes from a
    // cancellation.
    auto result = client.define_ai_lookup(kToken, word_request(), std::make_shared<std::atomic<bool>>(false),
                                          [&](AiLookupProgress) { ++progress_count; });
    if (c.definition) {
      ASSERT_TRUE(result) << result.error().display();
      c.definition(result->definition);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().display().find(c.error_display), std::string::npos) << result.error().display();
      // The row with control characters sends a status message of 3,010 bytes, so this limit holds
      // only if the client shortens it.
      EXPECT_LE(result.error().display().size(), 400u) << "service texts are cut";
      // An escape character that got through could drive the terminal or log viewer that shows the
      // error.
      EXPECT_EQ(result.error().display().find('\x1b'), std::string::npos);
      EXPECT_EQ(result.error().attempt_count, c.retried ? 3u : 1u);
    }
    // The callback counts over all attempts, so a retried row would see its updates three times.
    // The rows retried now send none before they fail, which gives 0 * 3 = 0.
    EXPECT_EQ(progress_count, c.progress_count * (c.retried ? 3 : 1));
  }
}

// The stream deadlines the rows run with: the program's, shortened so that the rows that end by a
// deadline end soon. The rows whose answer takes long to make and move (hundreds of megabytes,
// seconds under a sanitizer) keep long limits.
constexpr AiStreamDeadlines kShortDeadlines{std::chrono::milliseconds(2'000), std::chrono::milliseconds(1'000),
                                            std::chrono::milliseconds(4'000)};
// The values stand in the same order as the short set above: 2 s becomes 120 s, 1 s becomes 60 s
// and 4 s becomes 300 s.
constexpr AiStreamDeadlines kLongStream{std::chrono::milliseconds(120'000), std::chrono::milliseconds(60'000),
                                        std::chrono::milliseconds(300'000)};

// Takes the place of plain create() so that each row can choose its own stream deadlines.
ServerClient hostile_client(const std::string& url, const AiStreamDeadlines& deadlines) {
  return ServerClient::create_with_deadlines(ServerEndpoint{url, ServerEndpointSource::Environment}, deadlines).value();
}

// A hostile service must not hold the lookup: every row ends in its outcome within its time, by
// the test's clock. The time bounds are upper limits, generous for a loaded machine, and far
// below what a stream held to the whole-call deadline three times over would take.
TEST(HostileServiceAnswers, HostileStreamsEndPromptlyInTheirOutcome) {
  using std::chrono::milliseconds;
  // Keeps alive whichever service the row started; a row fills only one of the two pointers. It is
  // declared before the client in the loop, so the client is destroyed first.
  struct Services {
    std::unique_ptr<fake::FakeQuimbralService> fake;
    std::unique_ptr<fake::RawStreamService> raw;
  };
  // Every call gets the steps made anew: the large rows' scripts are hundreds of megabytes.
  const auto scripted = [](std::function<std::vector<fake::DefineStep>()> make_steps) {
    // Starting the service is put off until the row runs, so the table can be built without
    // opening a server for each row.
    return [make_steps = std::move(make_steps)](Services& services) {
      services.fake = std::make_unique<fake::FakeQuimbralService>();
      // The responder runs when a request arrives, once per attempt, so it holds its own copy of
      // the function that makes the steps.
      services.fake->set_define_responder(
          [make_steps](const v1::DefineRequest&) { return fake::DefineScript{make_steps(), 0, ""}; });
      return services.fake->url();
    };
  };
  // For answers the scripted fake cannot express, such as bytes that are no valid message or a
  // status number that gRPC's own status type cannot hold.
  const auto raw = [](fake::RawAnswer answer) {
    return [answer = std::move(answer)](Services& services) {
      services.raw = std::make_unique<fake::RawStreamService>(answer);
      return services.raw->url();
    };
  };
  v1::DefineResponse entry_message;
  entry_message.mutable_progress()->set_sequence(1);
  entry_message.mutable_progress()->set_entry(std::string(100, 'w'));  // 100 s at 1 byte/s
  // The serialized message is a little longer than its 100-byte text, so at one byte per second it
  // cannot be complete within the 6 s allowed to its row.
  const std::string entry_bytes = entry_message.SerializeAsString();
  // Endless only as far as the client can tell: 20,000 pauses of 10 ms make at least 200 s, far
  // beyond the row's 8 s bound. Because updates keep coming, a limit on silence alone would not
  // end this stream; a limit on its total time must.
  const auto endless = [] {
    std::vector<fake::DefineStep> steps;
    for (int i = 0; i < 20000; ++i) {
      steps.push_back(fake::send_explanation("still writing " + std::to_string(i), i));
      steps.push_back(fake::pause(milliseconds(10)));
    }
    return steps;
  };
  // Each message is about 1 MB and so acceptable alone, but together they pass 300 MB. This tests
  // the amount moved by a stream, not the size of one message.
  const auto many_large = [] {
    std::vector<fake::DefineStep> steps;
    for (int i = 0; i < 300; ++i) steps.push_back(fake::send_explanation(std::string(1 << 20, 'm'), i));
    steps.push_back(fake::send_result("word", "", {}, "done"));
    return steps;
  };
  // The field size is chosen for the final result, which carries it four times: 4 * 921,600 =
  // 3,686,400 bytes, below gRPC's default receive limit of 4,194,304.
  const auto huge_fields = [] {
    const std::string big(900 * 1024, 'h');
    return std::vector<fake::DefineStep>{fake::send_entry(big, 1), fake::send_translation(big, 2),
                                         fake::send_explanation(big, 3), fake::send_alternatives({big}, 4),
                                         fake::send_result(big, big, {big}, big)};
  };

  const struct {
    const char* description;
    // Starts the row's service, stores it in Services and returns its address.
    std::function<std::string(Services&)> serve;
    // Expected: success with this many updates, or an error of this kind and gRPC code.
    bool succeeds;
    std::size_t progress_count;
    // The kind and the code are read only for rows that fail, so successful rows fill them with {}
    // and 0.
    ServerClientErrorKind kind;
    int grpc_code;
    std::uint32_t attempts;
    // Bounds the whole call with all its attempts and the waits between them, not a single
    // attempt.
    milliseconds at_most;
    // Rows that name no deadlines get the short ones.
    AiStreamDeadlines deadlines = kShortDeadlines;
  } cases[] = {
      {"an undecodable message, then the stream is held",
       raw({fake::grpc_frame(std::string("\xff\xff\xff\xff\x0f", 5)), milliseconds(0), std::nullopt, ""}), false, 0,
       ServerClientErrorKind::Grpc, 13, 3, milliseconds(5'000)},
      {"a 100 MB message, past the client's receive limit, then the stream is held",
       scripted([] {
         // 104,857,600 bytes in one field. The hold after it keeps the server from ending the
         // stream, so the client has to finish the call by itself once it has refused the message.
         // The expected code 8 is RESOURCE_EXHAUSTED, with no second attempt.
         return std::vector<fake::DefineStep>{fake::send_result(std::string(100 << 20, 'x'), "", {}, ""),
                                              fake::hold_until_cancelled()};
       }),
       false, 0,
       ServerClientErrorKind::Grpc, 8, 1, milliseconds(120'000), kLongStream},
      {"a stream that never ends: an update every 10 ms",
       scripted(endless), false, 0, ServerClientErrorKind::Grpc, 4, 1, milliseconds(8'000)},
      {"a first message dripping at 1 byte/s",
       raw({fake::grpc_frame(entry_bytes), milliseconds(1'000), std::string("0"), ""}), false, 0,
       ServerClientErrorKind::Grpc, 4, 1, milliseconds(6'000)},
      {"four fields of 900 KB",
       scripted(huge_fields), true, 4, {}, 0, 1, milliseconds(60'000), kLongStream},
      {"300 updates of 1 MB", scripted(many_large), true, 300, {}, 0, 1, milliseconds(300'000), kLongStream},
      {"a status code past what gRPC's status type holds",
       raw({"", milliseconds(0), std::string("99"), "from a broken proxy"}), false, 0, ServerClientErrorKind::Grpc, 99,
       1, milliseconds(3'000)},
      {"the largest status code the wire can carry",
       raw({"", milliseconds(0), std::string("2147483646"), ""}), false, 0, ServerClientErrorKind::Grpc, 2147483646, 1,
       milliseconds(3'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Services services;
    // The service must be running before the client exists, since its address is known only after
    // the start.
    auto client = hostile_client(c.serve(services), c.deadlines);
    std::size_t progress_count = 0;
    // Taken after the service has started, so the time covers the call alone. For scripted rows
    // that includes making the steps, which happens when the request arrives.
    const auto started = std::chrono::steady_clock::now();
    auto result = client.define_ai_lookup(kToken, word_request(), std::make_shared<std::atomic<bool>>(false),
                                          [&](AiLookupProgress) { ++progress_count; });
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    // Printed for passing rows too, so that a run shows how near each one came to its bound.
    std::printf("hostile stream row \"%s\": %lld ms\n", c.description, static_cast<long long>(took.count()));
    EXPECT_LE(took, c.at_most);
    if (c.succeeds) {
      ASSERT_TRUE(result) << result.error().display();
      // One attempt is expected even for the largest streams: slow but steady progress must not be
      // taken for a failure and started over.
      EXPECT_EQ(result->attempt_count, c.attempts);
      EXPECT_EQ(progress_count, c.progress_count);
    } else {
      // The number of updates is not compared for failures: the endless row receives as many as
      // fit before its deadline, which differs from run to run.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, c.kind) << result.error().display();
      // Numbers outside gRPC's defined codes must come through unchanged: 99 stays 99 and
      // 2147483646 stays 2147483646, instead of being folded into a general code.
      EXPECT_EQ(result.error().grpc_code, c.grpc_code) << result.error().display();
      EXPECT_EQ(result.error().attempt_count, c.attempts) << result.error().display();
    }
  }
}

// Two groups of rows: enum numbers without a known meaning and negative counts are refused with a
// text that quotes the value, while large counts and odd date texts are accepted as they are.
TEST(HostileServiceAnswers, AccountStatusValuesAtTheEdgesOfTheirTypes) {
  const struct {
    const char* description;
    std::function<void(v1::GetAccountStatusResponse&)> edit;
    const char* message;  // the refusal; empty: accepted
    // Called only for accepted rows, which is why the refused ones can leave it null.
    std::function<void(const account::AccountSummary&)> check;
  } cases[] = {
      {"the largest plan number", [](auto& r) { r.set_plan(static_cast<v1::AccountPlan>(INT32_MAX)); },
       "Unsupported account plan: 2147483647.", nullptr},
      {"the smallest status number", [](auto& r) { r.set_status(static_cast<v1::SubscriptionStatus>(INT32_MIN)); },
       "Unsupported account subscription status: -2147483648.", nullptr},
      {"the smallest refill cap", [](auto& r) { r.set_context_refill_cap(INT32_MIN); },
       "context_refill_cap must not be negative: -2147483648.", nullptr},
      {"the largest allowance is kept", [](auto& r) { r.set_context_lookups_remaining(INT32_MAX); }, "",
       [](const account::AccountSummary& s) { EXPECT_EQ(s.context_lookups_remaining, 2147483647u); }},
      {"a period end that is no date is kept as sent", [](auto& r) { r.set_current_period_end("tomorrow-ish"); }, "",
       [](const account::AccountSummary& s) { EXPECT_EQ(s.current_period_end, "tomorrow-ish"); }},
      {"an empty period end is kept as sent", [](auto& r) { r.set_current_period_end(""); }, "",
       [](const account::AccountSummary& s) { EXPECT_EQ(s.current_period_end, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    v1::GetAccountStatusResponse response;
    // The plan and status start out valid, so a refusal can only come from the one field that the
    // row edits afterwards.
    response.set_plan(v1::ACCOUNT_PLAN_FREE);
    response.set_status(v1::SUBSCRIPTION_STATUS_ACTIVE);
    c.edit(response);
    // Through the wire, as the service would send it.
    fake::FakeQuimbralService service;
    // The status is OK in each row, so a refusal comes from the client's own reading of the
    // values, not from a gRPC failure.
    service.queue_account_status({0, "", response});
    auto client = ServerClient::create(ServerEndpoint{service.url(), ServerEndpointSource::Environment}).value();
    const auto result = account::fetch_account_status(client, kToken, AccountStatusFetchReason::SavedSession);
    if (*c.message != '\0') {
      ASSERT_FALSE(result);
      // A contract error tells a service that answered wrongly from one that could not be reached.
      EXPECT_EQ(result.error().kind, ServerClientErrorKind::Contract);
      EXPECT_EQ(result.error().message, c.message);
    } else {
      ASSERT_TRUE(result) << result.error().display();
      c.check(*result);
    }
  }
}

// The values contradict each other on purpose: submitting is allowed, yet a retry time is given,
// and that is no time at all. The client must neither parse the text nor reconcile the fields.
TEST(HostileServiceAnswers, FeedbackAvailabilityAtTheEdgesIsTakenAsSent) {
  fake::FakeQuimbralService service;
  v1::GetFeedbackAvailabilityResponse answer;
  answer.mutable_availability()->set_can_submit(true);
  // 4,294,967,295 would turn into -1 if it passed through a signed 32-bit integer on the way.
  answer.mutable_availability()->set_remaining_24h(UINT32_MAX);
  answer.mutable_availability()->set_retry_after("not a time");
  service.queue_feedback_availability({0, "", answer});
  auto client = ServerClient::create(ServerEndpoint{service.url(), ServerEndpointSource::Environment}).value();
  const auto result = fetch_feedback_availability(client, kToken);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result.value(), (FeedbackAvailability{true, UINT32_MAX, "not a time"}));
}

}  // namespace qm::server
