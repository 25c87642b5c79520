// The feedback flow: its ids over a whole dialog session against the fake service, the
// screenshot cap, the failure texts, stale results, and the attachment of the last lookup.
#include "feedback/feedback_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "fake_service.h"
#include "log_capture.h"
#include "platform/fake/recording_url_opener.h"
#include "run_until.h"
#include "temp_dir.h"

namespace qm::feedback {
namespace {

namespace v1 = ::quimbral::v1;
using Kind = FeedbackPhase::Kind;

// Each store test builds a Fixture, scripts the fake service's replies, calls the store and runs
// the main executor until the expected phase shows. It then checks three things: the phase, the
// calls the fake recorded, and the log events under this target. Background work runs on a real
// thread pool, so tests wait on a condition and never assume when a reply arrives. The last two
// tests need no fixture: they call the state machine and the attachment functions directly.
constexpr const char* kStoreTarget = "quimbral_desktop_vexa::feedback::store";

// Without a retry_after the field stays unset, which a reader of the message can tell apart from
// an empty string.
v1::GetFeedbackAvailabilityResponse availability(bool can_submit, std::uint32_t remaining,
                                                 std::optional<std::string> retry_after = std::nullopt) {
  v1::GetFeedbackAvailabilityResponse response;
  response.mutable_availability()->set_can_submit(can_submit);
  response.mutable_availability()->set_remaining_24h(remaining);
  if (retry_after) response.mutable_availability()->set_retry_after(*retry_after);
  return response;
}

// The lambda captures signed_in by value, because it runs long after this function has returned.
// The token it hands out is the one the first test expects to find behind "Bearer" in the
// submission.
account::AccountServices signed_in_services(bool signed_in) {
  account::AccountServices services;
  services.validate_saved_session = [signed_in](account::SessionValidationReason, const account::SessionStoreKind&)
      -> account::AuthSessionValidationOutcome {
    if (!signed_in) return account::SessionSignedOut{};
    return account::SessionValid{{"session-tok-1", {"user-1", "Ada Lovelace", "ada@example.com"}}};
  };
  // The status fetch fails on purpose: these tests need only a session token, and the fixture gets
  // one although the account summary never loads.
  services.fetch_account_status = [](const server::ServerClient&, std::string, server::AccountStatusFetchReason)
      -> Result<account::AccountSummary, server::ServerClientError> {
    return Err{server::ServerClientError::transport("not in this test")};
  };
  return services;
}

// Members are built in the order declared, so main and fake must stay above server, whose
// initializer uses both. The log capture stands before the store and so is already there when the
// store is made.
struct Fixture {
  core::ManualExecutor main;
  core::ThreadPoolExecutor pool{4};
  fake_service::FakeQuimbralService fake;
  std::shared_ptr<server::ServerStore> server = std::make_shared<server::ServerStore>(
      main, server::ServerClient::create({fake.url(), server::ServerEndpointSource::Environment}).value());
  std::shared_ptr<account::AccountStore> account;
  testing::LogCapture log;
  std::unique_ptr<FeedbackStore> store;

  // A signed-in fixture waits for the token before any test body runs, since a submission without
  // one is skipped. The check is EXPECT because gtest's ASSERT macros cannot be used in a
  // constructor, so after a failed sign-in the test still goes on.
  explicit Fixture(bool signed_in = true, FeedbackServices services = FeedbackServices::service_calls()) {
    account = std::make_shared<account::AccountStore>(
        main, pool, server, account::SessionStoreKind{account::MemorySessionStore{}}, signed_in_services(signed_in),
        std::make_shared<platform::RecordingUrlOpener>(), "http://127.0.0.1:9");
    if (signed_in) {
      account->activate();
      EXPECT_TRUE(until([&] { return account->session_token().has_value(); }));
    }
    store = std::make_unique<FeedbackStore>(main, pool, server, account, std::move(services));
  }
  // The store goes before the account it was given, and both go before the pool is shut down; the
  // executors and the fake are members and outlive this body. One test has already shut the pool
  // down by then, so a second shutdown has to be harmless.
  ~Fixture() {
    store.reset();
    account.reset();
    pool.shutdown(std::chrono::seconds(5));
  }

  template <class Predicate>
  bool until(Predicate done) {
    return testing::run_until(main, done);
  }
  // Only the kind is compared, so a phase that already holds ends the wait at once. A test that
  // must tell one Ready from an earlier one has to look at check_id as well.
  bool until_phase(Kind kind) {
    return until([&] { return store->phase().kind == kind; });
  }
  // The store's events as "message #check_id", in order.
  std::vector<std::string> store_events() const {
    // Events of other targets are passed over, and an event without a check_id ends in "#-".
    std::vector<std::string> out;
    for (const auto& event : log.events()) {
      if (event.target != kStoreTarget) continue;
      out.push_back(event.message + " #" + event.value("check_id").value_or("-"));
    }
    return out;
  }
};

// Ids and service calls are counted apart. The check takes id 1, the submission 2, the new check 3
// and the close 4, while the fake sees just three calls because closing sends nothing.
TEST(FeedbackStore, ADialogSessionWithTheRollingLimitCountsChecksSubmissionsAndTheClose) {
  Fixture f;
  // The two availability replies are used in the order queued: the first answers the opening
  // check, the second the check that follows the refusal.
  f.fake.queue_feedback_availability({0, "", availability(true, 3)});
  // Status 8 makes the store check again, whereas the 14 in the failures test ends in Failed.
  f.fake.queue_submit_feedback({8, "limit reached", {}});
  f.fake.queue_feedback_availability({0, "", availability(false, 0, "2025-03-05T08:07:00Z")});

  f.store->start_availability_check();
  // The phase changes inside the call itself, before the main executor has run anything.
  EXPECT_EQ(f.store->phase().kind, Kind::Checking);
  ASSERT_TRUE(f.until_phase(Kind::Ready));
  f.store->submit("The card was empty.", false, std::nullopt);
  EXPECT_EQ(f.store->phase().kind, Kind::Submitting);
  // Refused by the limit: a new check at once, then the limit's allowance; never Failed.
  ASSERT_TRUE(f.until([&] { return f.store->state().check_id == 3 && f.store->phase().kind == Kind::Ready; }));
  EXPECT_FALSE(f.store->phase().availability.can_submit);
  EXPECT_EQ(f.store->phase().availability.retry_after, "2025-03-05T08:07:00Z");
  f.store->close();

  // Closing takes a new id even with no request under way, and it logs nothing: the list below
  // ends with the events of id 3.
  EXPECT_EQ(f.store->state().check_id, 4u);
  EXPECT_EQ(f.store->phase().kind, Kind::Idle);
  EXPECT_EQ(f.store_events(), (std::vector<std::string>{
                                  "Started feedback availability check #1",
                                  "Feedback availability ready #1",
                                  "Started feedback submit #2",
                                  "Feedback submit denied by the rolling limit #2",
                                  "Started feedback availability check #3",
                                  "Feedback availability ready #3",
                              }));
  const auto calls = f.fake.calls();
  // This has to be an ASSERT, as calls[1] below would read past the end of a shorter list.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].method, "SubmitFeedback");
  EXPECT_EQ(calls[1].authorization, "Bearer session-tok-1");
}

TEST(FeedbackStore, TheScreenshotGoesOutOnlyUpToTheCapAndDetailsOnlyWhenAsked) {
  testing::TempDir dir;
  // The stream is a temporary, so the file is flushed and closed at the end of that statement and
  // has its full size before the path is returned.
  const auto write_file = [&](const char* name, std::size_t size) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'w');
    return path;
  };
  const struct {
    const char* description;
    std::optional<std::filesystem::path> path;
    bool include_details;
    std::optional<std::size_t> sent_bytes;
    const char* logged;
  } cases[] = {
      {"exactly the cap is sent", write_file("cap.webp", kScreenshotCap), true, kScreenshotCap, nullptr},
      {"one byte over is left out", write_file("over.webp", kScreenshotCap + 1), false, std::nullopt,
       "Feedback screenshot skipped over the size cap"},
      {"a missing file is left out", dir.path() / "gone.webp", false, std::nullopt,
       "Feedback screenshot could not be read"},
      {"no path, no screenshot", std::nullopt, true, std::nullopt, nullptr},
      {"a link to another file is never followed", [&] {
         // The target is only 100 bytes, far below the cap, so size cannot be why it is left out;
         // the expected log text shows that the read itself was refused.
         const auto secret = write_file("secret-key", 100);
         std::filesystem::create_symlink(secret, dir.path() / "linked.webp");
         return dir.path() / "linked.webp";
       }(), false, std::nullopt, "Feedback screenshot could not be read"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case starts with no calls and no log events, which the exact counts
    // below depend on.
    Fixture f;
    v1::FeedbackAvailability allowance;
    allowance.set_can_submit(true);
    allowance.set_remaining_24h(5);
    f.fake.set_feedback_allowance(allowance);
    f.store->start_availability_check();
    ASSERT_TRUE(f.until_phase(Kind::Ready)) << c.description;
    FeedbackLookupAttachment attachment;
    attachment.last_lookup.word = "serendipity";
    attachment.timings = {{"Lookup started", 0}, {"OCR ready", 31}};
    attachment.screenshot_path = c.path;
    f.store->submit("hello", c.include_details, attachment);
    ASSERT_TRUE(f.until_phase(Kind::Sent)) << c.description;

    // The submission is the last call the fake has recorded once the phase is Sent, so back()
    // holds its request.
    const v1::SubmitFeedbackRequest sent = f.fake.calls().back().feedback_request;
    EXPECT_EQ(sent.has_screenshot(), c.sent_bytes.has_value()) << c.description;
    if (c.sent_bytes) { EXPECT_EQ(sent.screenshot().size(), *c.sent_bytes) << c.description; }
    // A screenshot that is left out does not hold back the rest: the word and both timings still
    // go out.
    EXPECT_EQ(sent.last_lookup().word(), "serendipity") << c.description;
    EXPECT_EQ(sent.timings_size(), 2) << c.description;
    ASSERT_EQ(sent.has_system_info(), c.include_details) << c.description;
    if (c.include_details) {
      // Version and system are spelled out, so a new app version or another platform needs a
      // change here. The architecture depends on the build machine and is therefore taken from the
      // function under test.
      EXPECT_EQ(sent.system_info().app_version(), "0.12.1");
      EXPECT_EQ(sent.system_info().os(), "linux");
      EXPECT_EQ(sent.system_info().arch(), feedback_system_info().arch);
      EXPECT_FALSE(sent.system_info().has_os_version());
    }
    if (c.logged) {
      const auto events = f.log.with_message(c.logged);
      ASSERT_EQ(events.size(), 1u) << c.description;
      // Of the expected log texts only the one about the size contains "cap", and only that event
      // is checked for its numbers: 524288 + 1 = 524289 bytes.
      if (c.sent_bytes == std::nullopt && std::string(c.logged).find("cap") != std::string::npos) {
        EXPECT_EQ(events[0].value("bytes"), "524289");
        EXPECT_EQ(events[0].value("cap"), "524288");
      }
    }
    EXPECT_EQ(f.log.with_message("Feedback sent").size(), 1u) << c.description;
  }
}

TEST(FeedbackStore, FailuresShowTheFeedbackTextsAfterOneSubmission) {
  {
    Fixture f;
    f.fake.queue_feedback_availability({0, "", availability(true, 2)});
    f.fake.queue_submit_feedback({14, "down", {}});
    f.store->start_availability_check();
    ASSERT_TRUE(f.until_phase(Kind::Ready));
    f.store->submit("hello", false, std::nullopt);
    ASSERT_TRUE(f.until_phase(Kind::Failed));
    EXPECT_EQ(f.store->phase().message, "Could not send Quimbral feedback.");
    EXPECT_EQ(f.fake.calls().size(), 2u) << "one availability check and one submission, no retry";
    // Only the last such event is examined, so the test does not fix how many there are.
    const auto failed = f.log.with_message("Feedback submit failed");
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().value("user_event"), "Feedback failed: Could not send Quimbral feedback.");
  }
  {
    Fixture f;
    // The call succeeds with status 0, but the response has no availability set; the store must
    // treat that as a failed check and not as an allowance of zero.
    f.fake.queue_feedback_availability({0, "", v1::GetFeedbackAvailabilityResponse{}});
    f.store->start_availability_check();
    ASSERT_TRUE(f.until_phase(Kind::Failed));
    EXPECT_EQ(f.store->phase().message, "Could not check Quimbral feedback availability.");
    const auto failed = f.log.with_message("Feedback availability check failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value("user_event"),
              "Could not open feedback: Could not check Quimbral feedback availability.");
  }
}

TEST(FeedbackStore, WithoutASessionNothingRunsAndNothingIsSent) {
  Fixture f(false);
  f.store->start_availability_check();
  EXPECT_EQ(f.store->phase().kind, Kind::Idle);
  // The check uses up an id although it never leaves Idle and logs nothing.
  EXPECT_EQ(f.store->state().check_id, 1u);
  f.store->submit("hello", true, std::nullopt);
  // Running what is queued gives a request started by mistake the chance to show up in the checks
  // below.
  f.main.run_all();
  EXPECT_EQ(f.store_events(), (std::vector<std::string>{"Feedback submit skipped without a session #-"}));
  EXPECT_EQ(f.log.with_message("Feedback submit skipped without a session")[0].value("reason"), "no_session");
  EXPECT_TRUE(f.fake.calls().empty());
}

// The availability call is held until after the close, so its result is sure to arrive late. The
// early submission is turned away while the check is still running and leaves that check alone.
TEST(FeedbackStore, ResultsAfterACloseOrOutsideReadyAreDropped) {
  std::promise<void> release;
  // A shared future can be copied, which the lambda needs in order to be stored in a
  // std::function.
  std::shared_future<void> released = release.get_future().share();
  FeedbackServices services;
  services.fetch_availability = [released](const server::ServerClient&, std::string)
      -> Result<FeedbackAvailability, server::ServerClientError> {
    released.wait();
    return FeedbackAvailability{true, 1, std::nullopt};
  };
  Fixture f(true, services);
  f.store->start_availability_check();
  f.store->submit("too early", false, std::nullopt);  // still checking
  f.store->close();
  f.main.run_all();
  // Counted after the queue has run, so notifications from the start and the close are already
  // included and any further one must come from the late result.
  const auto delivered = f.store->notifications_delivered();
  // The order matters: release the call, let the pool finish it, then run the main executor.
  // Without the shutdown in between, the queue could run before the late result was in it, and the
  // test would pass without testing anything.
  release.set_value();
  f.pool.shutdown(std::chrono::seconds(5));  // the blocked check has ended
  f.main.run_all();
  EXPECT_EQ(f.store->notifications_delivered(), delivered);
  EXPECT_EQ(f.store->phase().kind, Kind::Idle);
  EXPECT_EQ(f.store_events(), (std::vector<std::string>{"Started feedback availability check #1",
                                                        "Feedback submit skipped outside the ready phase #-"}));
  EXPECT_EQ(f.log.with_message("Feedback submit skipped outside the ready phase")[0].value("phase"), "checking");
}

// The state on its own: the stale-id rules apply to both kinds of result.
TEST(FeedbackState, StaleIdsAndWrongPhasesAreIgnored) {
  FeedbackState state;
  const std::uint64_t first = state.start_check(true);
  const std::uint64_t second = state.start_check(true);
  // The first id is refused although the phase is still Checking, because the second start
  // replaced it. The second id is then accepted once; its repeat fails on the phase, not on the
  // id.
  EXPECT_EQ(state.finish_check(first, FeedbackAvailability{true, 1, {}}).kind, FeedbackCheckFinish::Kind::Ignored);
  EXPECT_EQ(state.finish_check(second, FeedbackAvailability{true, 1, {}}).kind, FeedbackCheckFinish::Kind::Ready);
  EXPECT_EQ(state.finish_check(second, FeedbackAvailability{false, 0, {}}).kind, FeedbackCheckFinish::Kind::Ignored)
      << "the phase is no longer Checking";
  const FeedbackSubmitStart start = state.start_submit();
  ASSERT_EQ(start.kind, FeedbackSubmitStart::Kind::Started);
  // The submission has an id of its own, so the finished check's id no longer counts. Being
  // ignored leaves the phase as it was, and the right id still succeeds afterwards.
  EXPECT_EQ(state.finish_submit(second, server::FeedbackSubmitOutcome{"x", {}}).kind,
            FeedbackSubmitFinish::Kind::Ignored);
  const auto sent = state.finish_submit(start.check_id, server::FeedbackSubmitOutcome{"fb-3", {}});
  EXPECT_EQ(sent.kind, FeedbackSubmitFinish::Kind::Sent);
  EXPECT_EQ(sent.feedback_id, "fb-3");
  // A refused start names the phase that blocked it.
  EXPECT_EQ(state.start_submit().phase_label, "sent");
}

TEST(FeedbackAttachment, TheNewestEntrySendsItsTextsAndScreenshotPath) {
  using history::HistoryEntry;
  using history::HistoryResult;
  HistoryEntry hit;
  hit.result = HistoryResult::dictionary_hit("serendipity", std::nullopt, std::nullopt).value();
  hit.source_language = "en";
  hit.target_language = "de";
  hit.captured_at = history::HistoryTime(std::chrono::seconds(1741162020));  // 2025-03-05T08:07:00Z
  hit.capture_path = "/data/history/capture/a.webp";
  // The copy keeps the capture path and languages of the hit, so only the fields set below differ.
  HistoryEntry ai = hit;
  ai.result = HistoryResult::ai_answer("Zufall", "happy accident", {"luck"}, std::nullopt, std::nullopt).value();
  ai.source_context = source_context::SourceContext::make("Text Editor", "org.example.editor", std::nullopt);
  // This makes the answer the newer entry and also covers fractions: a whole second is written
  // without one, 250 milliseconds as ".250".
  ai.captured_at += std::chrono::milliseconds(250);

  const auto from_hit = last_lookup_from_entry(hit);
  EXPECT_EQ(from_hit.word, "serendipity");
  EXPECT_FALSE(from_hit.result) << "a hit without a preview sends no result";
  EXPECT_FALSE(from_hit.source_app_name);
  EXPECT_FALSE(from_hit.source_window_title);
  EXPECT_EQ(from_hit.captured_at, "2025-03-05T08:07:00+00:00");

  const auto attachment = lookup_attachment({ai, hit}, {{"OCR ready", 9}});
  ASSERT_TRUE(attachment);
  // The result sent is the second text given to ai_answer, not the first, "Zufall".
  EXPECT_EQ(attachment->last_lookup.result, "happy accident");
  EXPECT_EQ(attachment->last_lookup.source_app_name, "Text Editor");
  EXPECT_FALSE(attachment->last_lookup.source_window_title);
  EXPECT_EQ(attachment->last_lookup.captured_at, "2025-03-05T08:07:00.250+00:00");
  EXPECT_EQ(attachment->screenshot_path, std::filesystem::path("/data/history/capture/a.webp"));
  EXPECT_EQ(attachment->timings.size(), 1u);
  // With no entries there is no attachment at all, rather than an empty one.
  EXPECT_FALSE(lookup_attachment({}, {}));
}

}  // namespace
}  // namespace qm::feedback
