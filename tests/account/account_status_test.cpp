// The account status answer's conversion with its refusals in order, and the call against the
// in-process fake service (whose answer comes through the client's port as the plain answer).
#include <gtest/gtest.h>

#include "fake_service.h"
#include "free_account_response.h"
#include "log_capture.h"
#include "account/account_status.h"
#include "server/server_calls.h"

namespace qm::account {
namespace {

namespace v1 = ::quimbral::v1;
using server::AccountStatusAnswer;
using server::AccountStatusFetchReason;
using server::ServerClient;
using server::ServerClientErrorKind;
using server::ServerEndpointSource;

// A valid answer for the refusal cases to change. Plan and status are plain numbers here, so a
// case can set values outside the enumerations; the billing interval and period end are left
// unset.
AccountStatusAnswer free_active_3_5_30_answer() {
  AccountStatusAnswer answer;
  answer.plan = 1;    // free
  answer.status = 1;  // active
  answer.context_lookups_remaining = 3;
  answer.context_refill_amount = 5;
  answer.context_refill_cap = 30;
  return answer;
}

TEST(AccountSummaryFromAnswer, TheWorkedExample) {
  auto answer = free_active_3_5_30_answer();
  answer.billing_interval = 1;
  answer.cancel_at_period_end = true;
  answer.current_period_end = "2026-01-31T00:00:00Z";
  const auto summary = account_summary_from_answer(answer);
  // Streams the refusal's message into the failure, and stops before value() is read from a result
  // that has none.
  ASSERT_TRUE(summary) << summary.error().message;
  AccountSummary expected;
  expected.plan = AccountPlan::Free;
  expected.subscription_status = SubscriptionStatus::Active;
  expected.billing_interval = BillingInterval::Month;
  expected.cancel_at_period_end = true;
  expected.current_period_end = "2026-01-31T00:00:00Z";
  expected.context_lookups_remaining = 3;
  expected.context_refill_amount = 5;
  expected.context_refill_cap = 30;
  // Compares the whole summary and not single fields, so a mix-up between the three counts (3, 5
  // and 30) or an extra value would show.
  EXPECT_EQ(summary.value(), expected);
}

// An optional field missing from the answer must not turn into a default value: an absent count
// stays absent, while a count of 0 arrives as 0.
TEST(AccountSummaryFromAnswer, AbsentOptionalsStayAbsentAndZeroIsValid) {
  AccountStatusAnswer answer;
  answer.plan = 2;    // pro
  answer.status = 6;  // none
  const auto summary = account_summary_from_answer(answer);
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->billing_interval);
  EXPECT_FALSE(summary->context_lookups_remaining);
  EXPECT_FALSE(summary->current_period_end);
  answer.context_lookups_remaining = 0;
  // The count is still an optional, so comparing it with 0u also proves it is present: an absent
  // one would not be equal.
  EXPECT_EQ(account_summary_from_answer(answer)->context_lookups_remaining, 0u);
}

// The conversion stops at its first objection, so its order decides which message is seen. Zero
// and unknown numbers get different texts: plan 0 is "missing", plan 3 is "Unsupported account
// plan: 3."
TEST(AccountSummaryFromAnswer, RefusalsInOrder) {
  using Edit = void (*)(AccountStatusAnswer&);
  const struct {
    const char* description;
    // Applied to a fresh valid answer in each case, so what the edit changes is the only reason
    // for the refusal.
    Edit edit;
    const char* message;
  } cases[] = {
      {"missing plan wins over everything else", [](AccountStatusAnswer& a) {
         // Three bad fields at once: plan, status and refill cap. Only the plan may be named,
         // which shows that it is checked before the other two.
         a.plan = 0;
         a.status = 9;
         a.context_refill_cap = -1;
       }, "Account status is missing a plan."},
      {"plan 3", [](AccountStatusAnswer& a) { a.plan = 3; }, "Unsupported account plan: 3."},
      {"plan -1", [](AccountStatusAnswer& a) { a.plan = -1; }, "Unsupported account plan: -1."},
      {"missing status", [](AccountStatusAnswer& a) { a.status = 0; },
       "Account status is missing a subscription status."},
      {"status 7", [](AccountStatusAnswer& a) { a.status = 7; }, "Unsupported account subscription status: 7."},
      {"status -2", [](AccountStatusAnswer& a) { a.status = -2; }, "Unsupported account subscription status: -2."},
      {"present interval 0", [](AccountStatusAnswer& a) { a.billing_interval = 0; },
       "Account status has an unspecified billing interval."},
      {"present interval 3", [](AccountStatusAnswer& a) { a.billing_interval = 3; },
       "Unsupported billing interval: 3."},
      {"negative remaining named before a negative refill", [](AccountStatusAnswer& a) {
         // Both counts are negative, and the message must name the remaining lookups with -1, not
         // the refill with -5.
         a.context_lookups_remaining = -1;
         a.context_refill_amount = -5;
       }, "context_lookups_remaining must not be negative: -1."},
      {"negative refill amount", [](AccountStatusAnswer& a) { a.context_refill_amount = -5; },
       "context_refill_amount must not be negative: -5."},
      {"negative refill cap", [](AccountStatusAnswer& a) { a.context_refill_cap = -30; },
       "context_refill_cap must not be negative: -30."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto answer = free_active_3_5_30_answer();
    c.edit(answer);
    const auto result = account_summary_from_answer(answer);
    // ASSERT, because error() below needs a refused result. It ends the whole test, so the cases
    // after an accepted answer do not run.
    ASSERT_FALSE(result);
    // A refused answer is a contract error and not retryable. The attempt count is absent because
    // the conversion makes no call itself.
    EXPECT_EQ(result.error().kind, ServerClientErrorKind::Contract);
    EXPECT_FALSE(result.error().retryable);
    EXPECT_FALSE(result.error().attempt_count);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// The member order matters: the client's initializer reads fake.url(), so the fake has to be
// constructed first. Destruction runs the other way, and the client goes before the service it
// talks to.
struct Service {
  fake_service::FakeQuimbralService fake;
  ServerClient client = ServerClient::create({fake.url(), ServerEndpointSource::Environment}).value();
};

// The call itself succeeds and only the content is refused. Asking again would not help, so there
// is one attempt, and the connection is kept because nothing was wrong with it.
TEST(AccountStatusCall, PlanThreeIsRefusedAfterOneAttemptAndTheChannelStays) {
  Service service;
  auto response = testing::free_active_3_5_30_response();
  // The cast puts a number on the wire that has no name in the enumeration.
  response.set_plan(static_cast<v1::AccountPlan>(3));
  service.fake.queue_account_status({0, "", response});
  // Created before the fetch, so that it is in place when the messages checked below are written.
  testing::LogCapture log;
  const auto result = fetch_account_status(service.client, "token", AccountStatusFetchReason::SignIn);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Unsupported account plan: 3.");
  EXPECT_EQ(result.error().kind, ServerClientErrorKind::Contract);
  // One recorded call proves that no retry was made; the missing retry message confirms it from
  // the client's side.
  EXPECT_EQ(service.fake.calls().size(), 1u);
  EXPECT_FALSE(log.contains("Retrying Quimbral account status fetch"));
  EXPECT_TRUE(service.client.has_cached_channel());
  const auto failed = log.with_message("Quimbral account status fetch failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("retryable"), "false");
  EXPECT_EQ(failed[0].value("reason"), "sign-in");
}

// Every field of the wire answer reaches the summary, an unknown enumeration number included
// (refused here, not lost on the way).
TEST(AccountStatusCall, TheWireAnswerReachesTheSummaryWhole) {
  Service service;
  auto response = testing::free_active_3_5_30_response();
  response.set_plan(v1::ACCOUNT_PLAN_PRO);
  response.set_status(v1::SUBSCRIPTION_STATUS_PAST_DUE);
  response.set_billing_interval(v1::BILLING_INTERVAL_YEAR);
  response.set_cancel_at_period_end(true);
  response.set_current_period_end("2026-01-31T00:00:00Z");
  service.fake.queue_account_status({0, "", response});
  // Only the interval differs in the second answer. The queue hands answers out in order, so the
  // first fetch below still sees the year and the second sees 7.
  response.set_billing_interval(static_cast<v1::BillingInterval>(7));
  service.fake.queue_account_status({0, "", response});
  const auto summary = fetch_account_status(service.client, "token", AccountStatusFetchReason::SignIn);
  ASSERT_TRUE(summary) << summary.error().message;
  AccountSummary expected;
  expected.plan = AccountPlan::Pro;
  expected.subscription_status = SubscriptionStatus::PastDue;
  expected.billing_interval = BillingInterval::Year;
  expected.cancel_at_period_end = true;
  expected.current_period_end = "2026-01-31T00:00:00Z";
  expected.context_lookups_remaining = 3;
  expected.context_refill_amount = 5;
  expected.context_refill_cap = 30;
  EXPECT_EQ(summary.value(), expected);
  // Shows that 7 survived the trip through the client's plain answer: the message can name the
  // number only if it was not dropped or mapped to 0 on the way.
  const auto refused = fetch_account_status(service.client, "token", AccountStatusFetchReason::Retry);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unsupported billing interval: 7.");
}

TEST(AccountStatusCall, SuccessLogsThePlanLabel) {
  Service service;
  service.fake.queue_account_status({0, "", testing::free_active_3_5_30_response()});
  testing::LogCapture log;
  const auto result = fetch_account_status(service.client, "token", AccountStatusFetchReason::SavedSession);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->context_lookups_remaining, 3u);
  // The caller passes the bare token; the "Bearer " prefix is added on the way to the service.
  EXPECT_EQ(service.fake.calls().at(0).authorization, "Bearer token");
  const auto started = log.with_message("Fetching Quimbral account status");
  ASSERT_EQ(started.size(), 1u);
  // Matches the ServerEndpointSource::Environment given in Service. A change there changes this
  // text.
  EXPECT_EQ(started[0].value("endpoint_source"), "environment");
  const auto fetched = log.with_message("Fetched Quimbral account status");
  ASSERT_EQ(fetched.size(), 1u);
  // The log has the display label and not the wire number 1, and the reason as a hyphenated word,
  // not the enumerator's name.
  EXPECT_EQ(fetched[0].value("plan"), "Free Plan");
  EXPECT_EQ(fetched[0].value("reason"), "saved-session");
}

}  // namespace
}  // namespace qm::account
