#pragma once
// Account and history values as the account and history areas will hand them to the pages:
// signed out, a Free plan with its allowance, and Pro; an empty and a full recent list.
#include <string>
#include <vector>

#include "ui/account_view.h"
#include "ui/home_page/home_page.h"

namespace qm::ui::testing {

inline AccountView free_account() {
  return {{"Free Plan", {"12 welcome lookups left", "then 5 free per day (keeps up to 20)"}, false,
           PlanCardAction::Upgrade},
          {{"ada@example.com", "Ada Lovelace", "settings-account-user-row", false, false, AccountRowAction::SignOut},
           {"Free Plan", "12 welcome lookups left", "settings-account-status-ready-row", true, false,
            AccountRowAction::Upgrade}}};
}

inline AccountView pro_account() {
  return {{"Quimbral Pro", {"Unlimited Context"}, false, PlanCardAction::ManageBilling},
          {{"ada@example.com", "Ada Lovelace", "settings-account-user-row", false, false, AccountRowAction::SignOut},
           {"Quimbral Pro", "Unlimited Context", "settings-account-status-ready-row", true, false,
            AccountRowAction::ManageBilling}}};
}

inline std::vector<RecentWordView> five_recent_words() {
  return {{41, "ephemeral", "lasting a very short time", "English to Russian", "Just now"},
          {40, "serendipity", "a happy accident", "English to Russian", "4m ago"},
          {38, "Weltschmerz", "world-weariness", "German to English", "2h ago"},
          {37, "lumière", "light", "French to English", "Dec 12"},
          {12, "ubiquitous", "Dictionary result saved.", "English to Russian", "Mar 3, 2025"}};
}

}  // namespace qm::ui::testing
