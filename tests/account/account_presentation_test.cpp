// The account model's caption lines and diagnostics, and the snapshot the titlebar, the Home
// card and the Settings rows draw from the sign-in state and the account status.
#include <gtest/gtest.h>

#include "account/account_model.h"
#include "account/account_snapshot.h"
#include "free_account.h"

namespace qm::account {
namespace {

using Lines = std::vector<std::string>;

using qm::testing::free_active_3_5_30;

// Takes the summary by value and returns the changed copy, so the helpers nest, as in
// without_remaining(with_status(...)), and one case cannot alter another. Only the status changes;
// the plan and the three counts stay as they came.
AccountSummary with_status(AccountSummary summary, SubscriptionStatus status) {
  summary.subscription_status = status;
  return summary;
}

// Builds on the free example, so a Pro summary still carries 3 lookups remaining and the 5/30
// refill. The Pro cases therefore also show that those counts stay out of the caption: an active
// Pro reads just "Unlimited Context".
AccountSummary pro(SubscriptionStatus status) {
  auto summary = with_status(free_active_3_5_30(), status);
  summary.plan = AccountPlan::Pro;
  return summary;
}

AccountSummary without_remaining(AccountSummary summary) {
  // Absent is not the same as 0. Without a count the caption reads "Context status unavailable",
  // while a count of 0 reads "0 welcome lookups left".
  summary.context_lookups_remaining.reset();
  return summary;
}

// A null `period_end` leaves the period end absent.
AccountSummary cancelling(AccountSummary summary, const char* period_end) {
  // The flag is set even when the period end stays absent. That pairing is needed for the case
  // where there is no date to show and the caption falls back to the status.
  summary.cancel_at_period_end = true;
  if (period_end) summary.current_period_end = period_end;
  return summary;
}

// The order is id, name, email. expect_snapshot spells out this name and email again in the user
// row it expects, so the two places have to change together.
const AuthUser kUser{"user-1", "Ada Lovelace", "ada@example.com"};

TEST(AccountSummary, CaptionOfTheWorkedExample) {
  const auto summary = free_active_3_5_30();
  EXPECT_EQ(summary.caption_lines(), (Lines{"3 welcome lookups left", "then 5 free per day (keeps up to 30)"}));
  // The one-line caption is the same lines joined by a space, a middle dot (U+00B7) and a space.
  // The Settings plan row shows this form, while the card keeps the lines apart.
  EXPECT_EQ(summary.caption(), "3 welcome lookups left \u00b7 then 5 free per day (keeps up to 30)");
}

TEST(AccountSummary, CaptionLinesBySubscription) {
  auto zero = free_active_3_5_30();
  // Keeps the count present with the value 0, so a truth test on the number in place of a presence
  // test would show up here.
  zero.context_lookups_remaining = 0;
  // The cases also pin which fact wins. A dated cancellation beats past due, and a trial beats the
  // free allowance: the free trialing summary still has 3 lookups left but reads "Trial",
  // "Unlimited Context". A canceled subscription without a count loses its "Canceled" line too.
  const struct {
    const char* description;
    AccountSummary summary;
    Lines lines;
  } cases[] = {
      {"free, active, no remaining count", without_remaining(free_active_3_5_30()), {"Context status unavailable"}},
      {"zero remaining is a count, not an absence", zero, {"0 welcome lookups left", "then 5 free per day (keeps up to 30)"}},
      {"free without a subscription shows the allowance", with_status(free_active_3_5_30(), SubscriptionStatus::None),
       {"3 welcome lookups left", "then 5 free per day (keeps up to 30)"}},
      {"pro, active", pro(SubscriptionStatus::Active), {"Unlimited Context"}},
      {"free, trialing", with_status(free_active_3_5_30(), SubscriptionStatus::Trialing), {"Trial", "Unlimited Context"}},
      {"pro, trialing", pro(SubscriptionStatus::Trialing), {"Trial", "Unlimited Context"}},
      {"past due", with_status(free_active_3_5_30(), SubscriptionStatus::PastDue), {"Payment past due"}},
      {"unpaid", with_status(free_active_3_5_30(), SubscriptionStatus::Unpaid), {"Payment unpaid"}},
      {"canceled with a count drops the refill line", with_status(free_active_3_5_30(), SubscriptionStatus::Canceled),
       {"Canceled", "3 welcome lookups left"}},
      {"canceled without a count",
       without_remaining(with_status(free_active_3_5_30(), SubscriptionStatus::Canceled)),
       {"Context status unavailable"}},
      {"cancel at period end wins over everything", cancelling(pro(SubscriptionStatus::PastDue), "2026-01-31T00:00:00Z"),
       {"Cancels on 2026-01-31T00:00:00Z"}},
      {"cancel at period end without a period end falls back to the status", cancelling(pro(SubscriptionStatus::Active), nullptr),
       {"Unlimited Context"}},
  };
  // The trace adds the description to a failure message, because the line number is the same for
  // every case. EXPECT lets the remaining cases run after a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.summary.caption_lines(), c.lines);
  }
}

// The diagnostic text names fields by stable words such as past_due and month, not by the wording
// of the captions. Each absent optional has its own word: a missing period end prints "none", a
// missing lookup count "unknown", so neither can be mistaken for a real value.
TEST(AccountStatus, DiagnosticSummaries) {
  // Has an interval but neither a lookup count nor a period end, which covers "unknown" and "none"
  // in one line of output.
  auto monthly = without_remaining(free_active_3_5_30());
  monthly.billing_interval = BillingInterval::Month;
  // "soon" is no date on purpose: the period end is passed through as text and comes out as
  // period_end=soon, without being parsed. The count of 3 is printed here although the caption of
  // such a summary would not mention it.
  auto yearly = cancelling(pro(SubscriptionStatus::PastDue), "soon");
  yearly.billing_interval = BillingInterval::Year;
  const struct {
    const char* description;
    AccountStatus status;
    const char* text;
  } cases[] = {
      {"the worked example", AccountStatus::ready(monthly),
       "plan=Free Plan, subscription=active, billing_interval=month, cancel_at_period_end=false, period_end=none, "
       "context_remaining=unknown, context_refill=5/day up to 30"},
      {"every optional field present", AccountStatus::ready(yearly),
       "plan=Quimbral Pro, subscription=past_due, billing_interval=year, cancel_at_period_end=true, period_end=soon, "
       "context_remaining=3, context_refill=5/day up to 30"},
      {"signed out", AccountStatus::signed_out(), "signed_out"},
      {"loading", AccountStatus::loading(), "loading"},
      {"unavailable", AccountStatus::unavailable("Could not load Quimbral account status."),
       "unavailable, message=Could not load Quimbral account status."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.status.diagnostic_summary(), c.text);
  }
}

// One row per state: what the card, the Settings rows and the titlebar offer.
struct Expected {
  // The text fields are bare pointers, so whatever they point at must outlive the table. Literals
  // do; the cases that use c_str() rely on a std::string declared before the table in the same
  // test.
  const char* card_title;
  Lines card_lines;
  // True only for the past due and unpaid cases. A failed sign-in, an unavailable service and a
  // coming cancellation are shown without the warning look.
  bool card_warning;
  // The card's first action. The second one is not part of this struct; the test of the waiting
  // sign-in checks it separately.
  AccountCardAction card_action;
  // The single row, or the plan row when signed in.
  const char* row_label;
  const char* row_detail;
  // One fixed id per state, compared exactly. A loaded status has the same id,
  // settings-account-status-ready-row, whatever the plan or subscription.
  const char* row_id;
  bool row_warning;
  // Has values of its own and is not a copy of the card's action: while the status cannot be
  // loaded, the card offers nothing and the row offers RetryStatus.
  SettingsAccountAction row_action;
  TitlebarAccountAction titlebar;
};

// Compares one snapshot with its table row on all three surfaces. `signed_in` decides the shape of
// the Settings section: two rows, user then plan, or one single row.
void expect_snapshot(const AccountSnapshot& s, const Expected& e, bool signed_in) {
  EXPECT_EQ(s.card.title, e.card_title);
  EXPECT_EQ(s.card.lines, e.card_lines);
  EXPECT_EQ(s.card.warning, e.card_warning);
  EXPECT_EQ(s.card.action, e.card_action);
  // Must be an ASSERT, because the lines below index the rows and call back(). It leaves only this
  // helper; the calling loop goes on with its next case.
  ASSERT_EQ(s.settings.rows.size(), signed_in ? 2u : 1u);
  if (signed_in) {
    // The user row is compared whole and does not depend on the table: it stays the same, with
    // Sign out on offer, even while the account status is loading or unavailable.
    const auto& user = s.settings.rows[0];
    EXPECT_EQ(user, (SettingsAccountRow{"ada@example.com", "Ada Lovelace", "settings-account-user-row", false, false,
                                        SettingsAccountAction::SignOut}));
  }
  // back() serves both shapes: it is the only row before sign-in and the plan row, after the
  // user's, once signed in.
  const auto& row = s.settings.rows.back();
  EXPECT_EQ(row.label, e.row_label);
  EXPECT_EQ(row.detail, e.row_detail);
  EXPECT_EQ(row.id, e.row_id);
  // Highlight follows the sign-in alone, not the plan or a warning: the plan row has it in every
  // signed-in case, the single row in none.
  EXPECT_EQ(row.highlight, signed_in);
  EXPECT_EQ(row.detail_warning, e.row_warning);
  EXPECT_EQ(row.action, e.row_action);
  EXPECT_EQ(s.titlebar_action, e.titlebar);
}

TEST(AccountSnapshot, SignInStatesWithoutAUser) {
  // Two cases share AuthState::unavailable and differ only in the message, yet one offers a retry
  // and the other a sign-in. The keyring wording is therefore more than display text: changing it
  // where it is produced can change the actions offered.
  const struct {
    const char* description;
    AuthState state;
    Expected expected;
  } cases[] = {
      {"signed out", AuthState::signed_out(),
       {"AI Context", {"Enable AI Context lookup."}, false, AccountCardAction::SignIn, "Sign in",
        "Sign in to enable AI Context lookup.", "settings-account-sign-in-row", false, SettingsAccountAction::SignIn,
        TitlebarAccountAction::SignIn}},
      {"checking", AuthState::checking(),
       {"Account", {"Checking account status..."}, false, AccountCardAction::None, "Checking account...",
        "Validating your saved session.", "settings-account-checking-row", false, SettingsAccountAction::Checking,
        TitlebarAccountAction::None}},
      {"signing in, before the address is known: Cancel, and the titlebar's Sign in stays", AuthState::signing_in(),
       {"Opening sign-in...", {"Finish signing in from your browser."}, false, AccountCardAction::None,
        "Opening sign-in...", "Finish signing in from your browser.", "settings-account-signing-in-row", false,
        SettingsAccountAction::CancelSignIn, TitlebarAccountAction::SignIn}},
      {"sign-in failed shows its message on both", AuthState::sign_in_failed("Sign-in timed out"),
       {"Sign-in failed", {"Sign-in timed out"}, false, AccountCardAction::RetrySignIn, "Sign-in failed",
        "Sign-in timed out", "settings-account-sign-in-failed-row", false, SettingsAccountAction::RetrySignIn,
        TitlebarAccountAction::None}},
      {"unavailable offers a retry on both", AuthState::unavailable("Could not reach Quimbral account services"),
       {"Account unavailable", {"Could not reach Quimbral account services"}, false, AccountCardAction::RetryAccount,
        "Account unavailable", "Could not reach Quimbral account services", "settings-account-unavailable-row", false,
        SettingsAccountAction::RetrySession, TitlebarAccountAction::None}},
      // Retrying finds no keyring either; signing in stays offered and says what is missing.
      {"an unreachable keyring keeps sign-in offered", AuthState::unavailable("Could not access the system keyring"),
       {"Account unavailable", {"Could not access the system keyring"}, false, AccountCardAction::SignIn,
        "Account unavailable", "Could not access the system keyring", "settings-account-unavailable-row", false,
        SettingsAccountAction::SignIn, TitlebarAccountAction::SignIn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The account status plays no part before the user is signed in.
    expect_snapshot(AccountSnapshot::compute(c.state, AccountStatus::ready(free_active_3_5_30())), c.expected, false);
  }
}

// While a sign-in waits for the browser, whether or not one took the address, its address can
// be copied and the sign-in cancelled; the titlebar keeps Sign in to start over.
TEST(AccountSnapshot, AWaitingSignInOffersCancelAndItsAddress) {
  // The redirect value is percent-encoded: %2F stands for a slash, %3F for a question mark and %3D
  // for an equals sign, so the inner port query stays inside the one redirect parameter. The
  // string has to be declared before the table, which keeps pointers from its c_str().
  const std::string url = "https://quimbral.app/login?redirect=%2Fauth%2Fdesktop%3Fport%3D40123";
  const struct {
    const char* description;
    // Carries the address only in the case where no browser took it. It changes the title and the
    // card's first line, while the actions and the row id stay the same.
    std::string unopened;
    // The address itself, given in both cases. It becomes the card's second line and the row's
    // detail, and it turns the card's action from None, as in the test above, into CopySignInUrl.
    std::string sign_in_url;
    Expected expected;
  } cases[] = {
      {"a browser took the address", "", url,
       {"Opening sign-in...", {"Finish signing in from your browser.", url}, false,
        AccountCardAction::CopySignInUrl, "Opening sign-in...", url.c_str(), "settings-account-signing-in-row", false,
        SettingsAccountAction::CancelSignIn, TitlebarAccountAction::SignIn}},
      {"no browser took it", url, url,
       {"Open sign-in in a browser", {"No browser could be opened. Copy the address:", url}, false,
        AccountCardAction::CopySignInUrl, "Open sign-in in a browser", url.c_str(), "settings-account-signing-in-row",
        false, SettingsAccountAction::CancelSignIn, TitlebarAccountAction::SignIn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const AccountSnapshot s = AccountSnapshot::compute(AuthState::signing_in(), AccountStatus::signed_out(), c.unopened, c.sign_in_url);
    expect_snapshot(s, c.expected, false);
    // Expected has no field for the second action, so it is checked here, next to the copy action
    // that takes the first place.
    EXPECT_EQ(s.card.second_action, AccountCardAction::CancelSignIn);
    EXPECT_EQ(s.settings.rows.at(0).copy_text, url) << "the Settings row copies the address too";
  }
}

TEST(AccountSnapshot, SignedInByAccountStatus) {
  // Named so that it lives as long as the table: row_detail keeps only the pointer from c_str(),
  // and a temporary string would be gone before the loop reads it.
  const std::string free_caption = "3 welcome lookups left \u00b7 then 5 free per day (keeps up to 30)";
  // For a loaded status the plan and the subscription choose the action together. Free offers
  // Upgrade while active, trialing or canceled, but ManageBilling when past due or unpaid; Pro
  // offers ManageBilling in each of its cases. The titlebar follows only the upgrade and is None
  // otherwise.
  const struct {
    const char* description;
    AccountStatus status;
    Expected expected;
  } cases[] = {
      {"status not fetched: the card offers sign-in, the titlebar nothing", AccountStatus::signed_out(),
       {"AI Context", {"Enable AI Context lookup."}, false, AccountCardAction::SignIn, "Sign in",
        "Sign in to enable AI Context lookup.", "settings-account-status-signed-out-row", false,
        SettingsAccountAction::StatusSignIn, TitlebarAccountAction::None}},
      {"loading", AccountStatus::loading(),
       {"Plan", {"Loading Context allowance..."}, false, AccountCardAction::None, "Plan", "Loading Context allowance...",
        "settings-account-status-loading-row", false, SettingsAccountAction::StatusLoading,
        TitlebarAccountAction::None}},
      {"status unavailable", AccountStatus::unavailable("Could not load Quimbral account status."),
       {"Plan unavailable", {"Could not load Quimbral account status."}, false, AccountCardAction::None,
        "Plan unavailable", "Could not load Quimbral account status.", "settings-account-status-unavailable-row",
        false, SettingsAccountAction::RetryStatus, TitlebarAccountAction::None}},
      {"free, active, 3/5/30: upgrade everywhere", AccountStatus::ready(free_active_3_5_30()),
       {"Free Plan", {"3 welcome lookups left", "then 5 free per day (keeps up to 30)"}, false,
        AccountCardAction::Upgrade, "Free Plan", free_caption.c_str(), "settings-account-status-ready-row", false,
        SettingsAccountAction::Upgrade, TitlebarAccountAction::Upgrade}},
      {"free, trialing: still an upgrade", AccountStatus::ready(with_status(free_active_3_5_30(), SubscriptionStatus::Trialing)),
       {"Free Plan", {"Trial", "Unlimited Context"}, false, AccountCardAction::Upgrade, "Free Plan",
        "Trial \u00b7 Unlimited Context", "settings-account-status-ready-row", false, SettingsAccountAction::Upgrade,
        TitlebarAccountAction::Upgrade}},
      {"free, canceled", AccountStatus::ready(with_status(free_active_3_5_30(), SubscriptionStatus::Canceled)),
       {"Free Plan", {"Canceled", "3 welcome lookups left"}, false, AccountCardAction::Upgrade, "Free Plan",
        "Canceled \u00b7 3 welcome lookups left", "settings-account-status-ready-row", false,
        SettingsAccountAction::Upgrade, TitlebarAccountAction::Upgrade}},
      {"free, past due: a warning and the account page", AccountStatus::ready(with_status(free_active_3_5_30(), SubscriptionStatus::PastDue)),
       {"Free Plan", {"Payment past due"}, true, AccountCardAction::ManageBilling, "Free Plan", "Payment past due",
        "settings-account-status-ready-row", true, SettingsAccountAction::ManageBilling, TitlebarAccountAction::None}},
      {"free, unpaid", AccountStatus::ready(with_status(free_active_3_5_30(), SubscriptionStatus::Unpaid)),
       {"Free Plan", {"Payment unpaid"}, true, AccountCardAction::ManageBilling, "Free Plan", "Payment unpaid",
        "settings-account-status-ready-row", true, SettingsAccountAction::ManageBilling, TitlebarAccountAction::None}},
      {"pro, active: the account page, nothing in the titlebar", AccountStatus::ready(pro(SubscriptionStatus::Active)),
       {"Quimbral Pro", {"Unlimited Context"}, false, AccountCardAction::ManageBilling, "Quimbral Pro",
        "Unlimited Context", "settings-account-status-ready-row", false, SettingsAccountAction::ManageBilling,
        TitlebarAccountAction::None}},
      {"pro, trialing", AccountStatus::ready(pro(SubscriptionStatus::Trialing)),
       {"Quimbral Pro", {"Trial", "Unlimited Context"}, false, AccountCardAction::ManageBilling, "Quimbral Pro",
        "Trial \u00b7 Unlimited Context", "settings-account-status-ready-row", false,
        SettingsAccountAction::ManageBilling, TitlebarAccountAction::None}},
      {"pro cancelling at the period end", AccountStatus::ready(cancelling(pro(SubscriptionStatus::Active), "2026-02-01")),
       {"Quimbral Pro", {"Cancels on 2026-02-01"}, false, AccountCardAction::ManageBilling, "Quimbral Pro",
        "Cancels on 2026-02-01", "settings-account-status-ready-row", false, SettingsAccountAction::ManageBilling,
        TitlebarAccountAction::None}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The sign-in state is the same for the whole table, so every difference between the cases
    // comes from the account status. Passing true asks for the user row as well.
    expect_snapshot(AccountSnapshot::compute(AuthState::signed_in(kUser), c.status), c.expected, true);
  }
}

}  // namespace
}  // namespace qm::account
