/*
 * Checks what a ServerClientError says and whether it may be retried, given how it was made. The
 * tests build errors through the static factories (runtime, endpoint, transport, grpc, contract,
 * cancelled) and compare the derived texts and flags with tables, printing the row's label or code
 * on a mismatch. Account, AI and feedback wordings are three separate mappings over the same
 * error, chosen by its kind and, for gRPC errors, by its status code. No service or channel takes
 * part, so a failure here points at the mapping itself.
 */
#include "server/server_client_error.h"

#include <gtest/gtest.h>

namespace qm::server {
namespace {

// One error with its sentence for each audience: user_text is compared with user_message() and
// ai_text with ai_user_message(). The label is used only in failure output.
struct TextCase {
  const char* what;
  ServerClientError error;
  const char* user_text;
  const char* ai_text;
};

TEST(ServerClientErrorTest, EveryKindAndCodeHasBothUserTexts) {
  // The two wordings do not split at the same places. Code 8 has its own AI sentence but the
  // general account one, while code 16 has its own in both. Code 42 lies past the last standard
  // code, 16, and must fall back to the general sentences like code 13.
  const TextCase cases[] = {
      {"runtime", ServerClientError::runtime("lock"), "Could not reach Quimbral account services.",
       "Could not reach Quimbral AI services."},
      {"endpoint", ServerClientError::endpoint("bad url"), "Quimbral server endpoint is not configured correctly.",
       "Quimbral server endpoint is not configured correctly."},
      {"transport", ServerClientError::transport("refused"), "Could not reach Quimbral account services.",
       "Could not reach Quimbral AI services."},
      {"limit", ServerClientError::grpc(ServerOperation::DefineWord, 8, ""), "Could not load Quimbral account status.",
       "AI Context limit reached. Upgrade or wait for the next refill."},
      {"unauthenticated", ServerClientError::grpc(ServerOperation::GetAccountStatus, 16, ""),
       "Quimbral account session is not accepted by the API.", "Sign in to use AI Context."},
      {"other code", ServerClientError::grpc(ServerOperation::DefineWordStream, 13, "boom"),
       "Could not load Quimbral account status.", "Could not finish Quimbral AI lookup."},
      {"code past the standard ones", ServerClientError::grpc(ServerOperation::DefineWord, 42, ""),
       "Could not load Quimbral account status.", "Could not finish Quimbral AI lookup."},
      {"contract", ServerClientError::contract("missing result"), "Could not load Quimbral account status.",
       "Could not finish Quimbral AI lookup."},
      {"cancelled", ServerClientError::cancelled(), "Quimbral account request was cancelled.",
       "AI lookup was cancelled."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.user_message(), c.user_text) << c.what;
    EXPECT_EQ(c.error.ai_user_message(), c.ai_text) << c.what;
  }
}

// Feedback keeps the account table, except that the account-status sentence, which would tell
// the user the wrong thing, names the feedback step instead.
TEST(ServerClientErrorTest, FeedbackTextsNameTheStepThatFailed) {
  using Step = ServerClientError::FeedbackStep;
  // The two texts differ just where the account table would have used its general sentence, here
  // for code 14 and the contract error. The other rows repeat one text for both steps because the
  // cause matters more than the step.
  const struct {
    const char* what;
    ServerClientError error;
    const char* check_text;
    const char* send_text;
  } cases[] = {
      {"transport", ServerClientError::transport("refused"), "Could not reach Quimbral account services.",
       "Could not reach Quimbral account services."},
      {"endpoint", ServerClientError::endpoint("bad"), "Quimbral server endpoint is not configured correctly.",
       "Quimbral server endpoint is not configured correctly."},
      {"unauthenticated", ServerClientError::grpc(ServerOperation::SubmitFeedback, 16, ""),
       "Quimbral account session is not accepted by the API.", "Quimbral account session is not accepted by the API."},
      {"unavailable", ServerClientError::grpc(ServerOperation::SubmitFeedback, 14, "down"),
       "Could not check Quimbral feedback availability.", "Could not send Quimbral feedback."},
      {"contract", ServerClientError::contract("feedback response is missing availability"),
       "Could not check Quimbral feedback availability.", "Could not send Quimbral feedback."},
      {"cancelled", ServerClientError::cancelled(), "Quimbral account request was cancelled.",
       "Quimbral account request was cancelled."},
  };
  for (const auto& c : cases) {
    // Both steps are asked of the same error object, so the step is an argument of the text and
    // not part of the error.
    EXPECT_EQ(c.error.feedback_user_message(Step::Check), c.check_text) << c.what;
    EXPECT_EQ(c.error.feedback_user_message(Step::Send), c.send_text) << c.what;
  }
}

TEST(ServerClientErrorTest, DisplayTextAndRetryRule) {
  const auto unauthenticated = ServerClientError::grpc(ServerOperation::GetAccountStatus, 16, "");
  // An empty service message still leaves the colon and the space at the end, and the operation
  // appears in its snake case form.
  EXPECT_EQ(unauthenticated.display(), "grpc get_account_status Unauthenticated: ");
  EXPECT_FALSE(unauthenticated.retryable);
  EXPECT_EQ(ServerClientError::grpc(ServerOperation::GetAccountStatus, 14, "down").display(),
            "grpc get_account_status Unavailable: down");
  EXPECT_EQ(ServerClientError::transport("connection refused").display(), "transport: connection refused");
  EXPECT_TRUE(ServerClientError::transport("x").retryable);

  // Only DeadlineExceeded, Aborted, Internal and Unavailable are tried again; a status of
  // Cancelled is a service answer, not the caller's cancellation.
  for (int code = 0; code <= 16; ++code) {
    // In the order of the names above these are 4, 10, 13 and 14. Walking all codes from 0 to 16
    // also catches a code that becomes retryable by mistake.
    const bool expected = code == 4 || code == 10 || code == 13 || code == 14;
    EXPECT_EQ(ServerClientError::grpc(ServerOperation::DefineWord, code, "").retryable, expected) << code;
  }
  // Code 1 keeps the Grpc kind, so it gets the general sentences and not the cancellation texts.
  EXPECT_EQ(ServerClientError::grpc(ServerOperation::DefineWord, 1, "").kind, ServerClientErrorKind::Grpc);
}

// The client's failure table: a runtime that could not be built and a failed lock may work on the
// next try; a bad endpoint, a broken contract and the caller's cancellation never do.
TEST(ServerClientErrorTest, EachKindCarriesTheRetryFlagOfTheFailureTable) {
  // The Grpc kind has no row because its flag depends on the status code, which other tests cover.
  // The two Runtime rows differ in their message alone.
  const struct {
    const char* what;
    ServerClientError error;
    ServerClientErrorKind kind;
    bool retryable;
  } cases[] = {
      {"runtime not built", ServerClientError::runtime("no threads"), ServerClientErrorKind::Runtime, true},
      {"poisoned lock", ServerClientError::runtime("poisoned lock: another task failed inside"),
       ServerClientErrorKind::Runtime, true},
      {"invalid endpoint", ServerClientError::endpoint("bad url"), ServerClientErrorKind::Endpoint, false},
      {"connection failed", ServerClientError::transport("refused"), ServerClientErrorKind::Transport, true},
      {"contract", ServerClientError::contract("failed to parse metadata value"), ServerClientErrorKind::Contract, false},
      {"cancelled", ServerClientError::cancelled(), ServerClientErrorKind::Cancelled, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind) << c.what;
    EXPECT_EQ(c.error.retryable, c.retryable) << c.what;
    // The factories leave both counts unset. These are presence checks, so a count of zero would
    // fail them too.
    EXPECT_FALSE(c.error.attempt_count) << c.what;
    EXPECT_FALSE(c.error.retry_count) << c.what;
  }
}

}  // namespace
}  // namespace qm::server

namespace qm::server {
namespace {

TEST(ServerClientErrorTest, EveryStatusCodeHasItsUserTextsAndRetryFlag) {
  // The name is the spelling that display() puts between the operation and the message.
  struct Row {
    int code;
    const char* name;
    bool retryable;
    const char* user_text;
    const char* ai_text;
  };
  // The fallback sentences, named so that the rows that depart from them stand out: 8 in the AI
  // text, 16 in both. A retryable code such as 14 still uses them, since the flag and the wording
  // are independent.
  constexpr const char* kAccount = "Could not load Quimbral account status.";
  constexpr const char* kAi = "Could not finish Quimbral AI lookup.";
  const Row rows[] = {
      {0, "Ok", false, kAccount, kAi},
      {1, "Cancelled", false, kAccount, kAi},
      {2, "Unknown", false, kAccount, kAi},
      {3, "InvalidArgument", false, kAccount, kAi},
      {4, "DeadlineExceeded", true, kAccount, kAi},
      {5, "NotFound", false, kAccount, kAi},
      {6, "AlreadyExists", false, kAccount, kAi},
      {7, "PermissionDenied", false, kAccount, kAi},
      {8, "ResourceExhausted", false, kAccount, "AI Context limit reached. Upgrade or wait for the next refill."},
      {9, "FailedPrecondition", false, kAccount, kAi},
      {10, "Aborted", true, kAccount, kAi},
      {11, "OutOfRange", false, kAccount, kAi},
      {12, "Unimplemented", false, kAccount, kAi},
      {13, "Internal", true, kAccount, kAi},
      {14, "Unavailable", true, kAccount, kAi},
      {15, "DataLoss", false, kAccount, kAi},
      {16, "Unauthenticated", false, "Quimbral account session is not accepted by the API.", "Sign in to use AI Context."},
  };
  for (const auto& row : rows) {
    // One operation serves every row, AI texts included, because the sentences do not depend on
    // it. The message "m" makes the tail of the display text visible: code 5 gives "grpc
    // get_account_status NotFound: m".
    const auto error = ServerClientError::grpc(ServerOperation::GetAccountStatus, row.code, "m");
    EXPECT_EQ(error.display(), std::string("grpc get_account_status ") + row.name + ": m") << row.code;
    EXPECT_EQ(error.retryable, row.retryable) << row.code;
    EXPECT_EQ(error.user_message(), row.user_text) << row.code;
    EXPECT_EQ(error.ai_user_message(), row.ai_text) << row.code;
  }
}

}  // namespace
}  // namespace qm::server
