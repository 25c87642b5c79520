// The feedback calls against the in-process fake service: the availability as sent, and the
// submission: what goes on the wire, what is logged (never the message), the one attempt, and the
// receipt's contract.
#include "server/feedback_submit.h"

#include <gtest/gtest.h>

#include "fake_service.h"
#include "log_capture.h"
#include "server/server_calls.h"

namespace qm::server {
namespace {

// The order of the members matters: the client is built from the fake's address, so the fake must
// be initialised first, and on destruction the client goes before the service it talks to.
struct Service {
  fake_service::FakeQuimbralService fake;
  ServerClient client = ServerClient::create({fake.url(), ServerEndpointSource::Environment}).value();
};

// Builds a complete answer. Touching the availability makes the record present even when its
// values are false and 0, and the retry time stays unset, which the outcome shows as nullopt.
v1::SubmitFeedbackResponse receipt(std::string id, bool can_submit, std::uint32_t remaining) {
  v1::SubmitFeedbackResponse response;
  response.set_id(std::move(id));
  response.mutable_availability()->set_can_submit(can_submit);
  response.mutable_availability()->set_remaining_24h(remaining);
  return response;
}

TEST(FeedbackSubmitCall, ABareMessageSendsOnlyItsTextAndTimingsAndLogsNoContent) {
  Service service;
  testing::LogCapture log;
  // The queued answer is a gRPC status code, a status message and the response body; 0 is OK.
  service.fake.queue_submit_feedback({0, "", receipt("fb-1", true, 4)});
  FeedbackSubmitRequest request;
  request.message = "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac";  // ten 3-byte characters
  request.timings = {{"Capture ready", 12}, {"OCR ready", 40}};

  const auto result = submit_feedback(service.client, "tok-secret", request);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result.value(), (FeedbackSubmitOutcome{"fb-1", {true, 4, std::nullopt}}));

  const auto calls = service.fake.calls();
  // This must stop the test on a mismatch, because the next lines index the list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authorization, "Bearer tok-secret");
  const v1::SubmitFeedbackRequest& sent = calls[0].feedback_request;
  EXPECT_EQ(sent.message(), request.message);
  // The parts left out of the request must be absent on the wire, not present and empty.
  EXPECT_FALSE(sent.has_system_info());
  EXPECT_FALSE(sent.has_last_lookup());
  EXPECT_FALSE(sent.has_screenshot());
  ASSERT_EQ(sent.timings_size(), 2);
  EXPECT_EQ(sent.timings(1).label(), "OCR ready");
  EXPECT_EQ(sent.timings(1).duration_ms(), 40u);

  const auto started = log.with_message("Submitting feedback");
  ASSERT_EQ(started.size(), 1u);
  // The message is 30 bytes long, so 10 shows that characters are counted and not bytes.
  EXPECT_EQ(started[0].value("message_chars"), "10");
  EXPECT_EQ(started[0].value("has_system_info"), "false");
  EXPECT_EQ(started[0].value("has_last_lookup"), "false");
  EXPECT_EQ(started[0].value("screenshot_bytes"), "0");
  EXPECT_EQ(started[0].value("timing_count"), "2");
  // Looks through each captured event, not just the two named here. Searching for a single
  // character of the message also catches a shortened excerpt of it.
  for (const auto& event : log.events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(field.value.find("\u20ac"), std::string::npos) << event.message << " logs the message";
      EXPECT_EQ(field.value.find("tok-secret"), std::string::npos) << event.message << " logs the token";
    }
  }
  const auto submitted = log.with_message("Feedback submitted");
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].value("feedback_id"), "fb-1");
  EXPECT_EQ(submitted[0].value("remaining_24h"), "4");
}

TEST(FeedbackSubmitCall, EveryFieldReachesTheWireUnchanged) {
  Service service;
  // An empty id with no submissions left is still a successful receipt: the availability tells
  // about the next submission, not this one.
  service.fake.queue_submit_feedback({0, "", receipt("", false, 0)});
  FeedbackSubmitRequest request;
  request.message = "The card was empty.";
  // The nullopt entries here and in the lookup are checked with has_ calls below, since an unset
  // optional must not turn into an empty string on the wire.
  request.system_info = FeedbackSystemInfo{"0.12.1", "linux", "x86_64", std::nullopt};
  request.last_lookup = FeedbackLastLookup{"serendipity", "en", "de", std::nullopt, "Text Editor",
                                           std::nullopt, "2025-03-05T08:07:00+00:00"};
  // The explicit length is needed because of the two zero bytes inside: without it the string
  // would end after the 4 bytes of "RIFF" instead of holding all 10.
  request.screenshot = std::string("RIFF\0\0WEBP", 10);

  const auto result = submit_feedback(service.client, "tok-77", request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->feedback_id, "") << "an empty id is taken as it is";
  // Copied, so the message stays valid after the list of calls it was taken from is gone.
  const v1::SubmitFeedbackRequest sent = service.fake.calls().at(0).feedback_request;
  EXPECT_EQ(sent.system_info().os(), "linux");
  EXPECT_FALSE(sent.system_info().has_os_version());
  EXPECT_EQ(sent.last_lookup().word(), "serendipity");
  EXPECT_FALSE(sent.last_lookup().has_result());
  EXPECT_EQ(sent.last_lookup().source_app_name(), "Text Editor");
  EXPECT_FALSE(sent.last_lookup().has_source_window_title());
  EXPECT_EQ(sent.last_lookup().captured_at(), "2025-03-05T08:07:00+00:00");
  EXPECT_EQ(sent.screenshot(), std::string("RIFF\0\0WEBP", 10));
  EXPECT_EQ(sent.timings_size(), 0);
}

// The rows cover two ways to fail: a gRPC status (14 is UNAVAILABLE, 8 is RESOURCE_EXHAUSTED) and
// an OK status whose body breaks the contract. A submission that was sent may have been stored
// even if its answer is an error, so a repeat could file it twice.
TEST(FeedbackSubmitCall, FailuresAreOneAttemptAndKeepTheChannel) {
  const struct {
    const char* description;
    fake_service::UnaryAnswer<v1::SubmitFeedbackResponse> answer;
    ServerClientErrorKind kind;
    const char* message;
  } cases[] = {
      {"unavailable is not retried", {14, "down", {}}, ServerClientErrorKind::Grpc, "down"},
      {"the rolling limit", {8, "limit", {}}, ServerClientErrorKind::Grpc, "limit"},
      {"an id without availability", {0, "", [] {
         // Built by hand because receipt() creates the availability record each time.
         v1::SubmitFeedbackResponse response;
         response.set_id("fb-9");
         return response;
       }()}, ServerClientErrorKind::Contract, "feedback response is missing availability"},
  };
  for (const auto& c : cases) {
    // A new service and log for each row keep the counts below to that row's one submission.
    Service service;
    testing::LogCapture log;
    service.fake.queue_submit_feedback(c.answer);
    FeedbackSubmitRequest request;
    request.message = "hello";
    const auto result = submit_feedback(service.client, "tok-77", request);
    ASSERT_FALSE(result) << c.description;
    EXPECT_EQ(result.error().kind, c.kind) << c.description;
    EXPECT_EQ(result.error().message, c.message) << c.description;
    EXPECT_EQ(service.fake.calls().size(), 1u) << c.description;
    EXPECT_EQ(log.with_message("Feedback submit failed").size(), 1u) << c.description;
    // This log line is the outward sign that the client gave up its channel; even UNAVAILABLE must
    // not cause it here.
    EXPECT_FALSE(log.contains("Dropped cached Quimbral server channel after retryable error")) << c.description;
  }
}

TEST(FeedbackAvailabilityCall, ValuesAreTakenUncheckedAndAMissingRecordIsRefused) {
  Service service;
  v1::GetFeedbackAvailabilityResponse limited;
  // False and 0 equal the protobuf defaults, but setting them creates the record. So the first
  // answer has an availability and the second, default-built, has none.
  limited.mutable_availability()->set_can_submit(false);
  limited.mutable_availability()->set_remaining_24h(0);
  limited.mutable_availability()->set_retry_after("2026-01-01T10:00:00Z");
  service.fake.queue_feedback_availability({0, "", limited});
  service.fake.queue_feedback_availability({0, "", v1::GetFeedbackAvailabilityResponse{}});

  const auto first = fetch_feedback_availability(service.client, "token");
  ASSERT_TRUE(first);
  // The retry time is compared as the text that was sent.
  EXPECT_EQ(first.value(), (FeedbackAvailability{false, 0, "2026-01-01T10:00:00Z"}));
  const auto second = fetch_feedback_availability(service.client, "token");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "feedback response is missing availability");
  EXPECT_FALSE(second.error().retryable);
  // Two fetches made two calls, so the refused answer was not asked for again.
  EXPECT_EQ(service.fake.calls().size(), 2u);
}

}  // namespace
}  // namespace qm::server
