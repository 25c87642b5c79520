#pragma once
// The account's verbs as the window's blocks call them: the account store's own interface.
#include "account/account_commands.h"

namespace qm::ui {

using AccountActions = account::AccountCommands;

}  // namespace qm::ui
