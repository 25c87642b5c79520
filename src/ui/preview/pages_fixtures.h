#pragma once
// The fixtures of the Pages Preview: the page surfaces it draws (one list; a new page is one
// entry), the nine account situations and the compact evidence row of the debug specimen.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "account/account_snapshot.h"
#include "account/auth_session.h"
#include "ui/theme.h"

namespace qm::ui {

struct PagesSurface {
  std::string_view key;    // "startup-progress": the tile is "surface-{key}-specimen"
  std::string_view label;  // the tile's caption
  std::function<QWidget*(UiContext&)> build;
};
[[nodiscard]] const std::vector<PagesSurface>& pages_surfaces();

// Further tiles of the "Surface states" section after the Home empty state.
struct PagesSurfaceState {
  std::string id;
  std::string label;
  std::function<QWidget*(UiContext&)> build;
};
[[nodiscard]] const std::vector<PagesSurfaceState>& extra_surface_states();

enum class AccountReviewFixture : std::uint8_t {
  SignedOut, Checking, SigningIn, SignInFailed, Free, Pro, PaymentIssue, Loading, Unavailable,
};
struct AccountReviewFixtureInfo {
  AccountReviewFixture fixture;
  std::string_view key;
  std::string_view label;
};
[[nodiscard]] const std::array<AccountReviewFixtureInfo, 9>& account_review_fixtures();
[[nodiscard]] account::AuthUser surface_reviewer();
[[nodiscard]] std::pair<account::AuthState, account::AccountStatus> account_review_state(AccountReviewFixture fixture);
[[nodiscard]] account::AccountCardPresentation account_review_presentation(AccountReviewFixture fixture);
[[nodiscard]] std::vector<account::SettingsAccountRow> account_review_settings_rows(AccountReviewFixture fixture);

// One label/value row of the debug specimen, "ui-surface-debug-{label slug}".
[[nodiscard]] QWidget* compact_debug_evidence_row(std::string_view label, const std::string& value,
                                                  UiContext& context);

}  // namespace qm::ui
