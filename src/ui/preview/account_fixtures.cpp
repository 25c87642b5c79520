/*
 * Supplies fixed account situations for the preview without contacting any account service. A
 * static table pairs each fixture with an id and a label, and one switch turns a fixture into an
 * auth state and an account status. The card and the settings rows are both computed by
 * AccountSnapshot::compute from that same pair, so a change to a fixture reaches both views. The
 * table is the one thing kept between calls; states are built afresh.
 */
#include "ui/preview/pages_fixtures.h"

namespace qm::ui {
namespace {
account::AccountSummary summary(account::AccountPlan plan, account::SubscriptionStatus status,
                                std::optional<account::BillingInterval> interval,
                                std::optional<std::uint32_t> remaining, std::uint32_t refill, std::uint32_t cap) {
  account::AccountSummary s;
  s.plan = plan;
  s.subscription_status = status;
  s.billing_interval = interval;
  s.context_lookups_remaining = remaining;
  s.context_refill_amount = refill;
  s.context_refill_cap = cap;
  return s;
}
}  // namespace

const std::array<AccountReviewFixtureInfo, 9>& account_review_fixtures() {
  using F = AccountReviewFixture;
  static const std::array<AccountReviewFixtureInfo, 9> fixtures = {{
      {F::SignedOut, "signed-out", "Signed out"},
      {F::Checking, "checking", "Checking"},
      {F::SigningIn, "signing-in", "Signing in"},
      {F::SignInFailed, "sign-in-failed", "Sign-in failed"},
      {F::Free, "free", "Free Plan"},
      {F::Pro, "pro", "Quimbral Pro"},
      {F::PaymentIssue, "payment-issue", "Payment issue"},
      {F::Loading, "loading", "Loading plan"},
      {F::Unavailable, "unavailable", "Unavailable"},
  }};
  return fixtures;
}

account::AuthUser surface_reviewer() { return {"surface-user", "Surface Reviewer", "reviewer@quimbral.test"}; }

std::pair<account::AuthState, account::AccountStatus> account_review_state(AccountReviewFixture fixture) {
  using F = AccountReviewFixture;
  using account::AccountPlan;
  using account::AccountStatus;
  using account::AuthState;
  using account::SubscriptionStatus;
  // A lambda, so the reviewer user is built only in the cases that are signed in.
  const auto signed_in = [] { return AuthState::signed_in(surface_reviewer()); };
  switch (fixture) {
    case F::SignedOut: return {AuthState::signed_out(), AccountStatus::signed_out()};
    // Until sign-in succeeds there is no account to describe, so the status stays signed_out while
    // the auth state moves on.
    case F::Checking: return {AuthState::checking(), AccountStatus::signed_out()};
    case F::SigningIn: return {AuthState::signing_in(), AccountStatus::signed_out()};
    case F::SignInFailed:
      return {AuthState::sign_in_failed("Browser sign-in did not complete."), AccountStatus::signed_out()};
    // The balance of 258 lies above the refill cap of 30, so this case also shows a count that
    // refilling by 5 would not produce. Free has no billing interval.
    case F::Free:
      return {signed_in(), AccountStatus::ready(summary(AccountPlan::Free, SubscriptionStatus::Active, std::nullopt,
                                                        258, 5, 30))};
    case F::Pro:
      return {signed_in(), AccountStatus::ready(summary(AccountPlan::Pro, SubscriptionStatus::Active,
                                                        account::BillingInterval::Month, std::nullopt, 0, 0))};
    // Differs from Pro only in the PastDue status, so a difference between the two previews comes
    // from that field.
    case F::PaymentIssue:
      return {signed_in(), AccountStatus::ready(summary(AccountPlan::Pro, SubscriptionStatus::PastDue,
                                                        account::BillingInterval::Month, std::nullopt, 0, 0))};
    case F::Loading: return {signed_in(), AccountStatus::loading()};
    case F::Unavailable:
      return {signed_in(), AccountStatus::unavailable("Could not reach Quimbral account services.")};
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets
  // compilers warn when a new fixture lacks a case.
  return {AuthState::signed_out(), AccountStatus::signed_out()};
}

account::AccountCardPresentation account_review_presentation(AccountReviewFixture fixture) {
  const auto [auth, status] = account_review_state(fixture);
  return account::AccountSnapshot::compute(auth, status).card;
}

std::vector<account::SettingsAccountRow> account_review_settings_rows(AccountReviewFixture fixture) {
  const auto [auth, status] = account_review_state(fixture);
  return account::AccountSnapshot::compute(auth, status).settings.rows;
}

}  // namespace qm::ui
