#pragma once
// The side of the permissions that involves the user: one request per permission, which may
// show the desktop's prompt and opens its privacy settings when the permission is still
// missing, and the Grant buttons' handlers, which request and then refresh the startup store.
// Main thread. The requests ignore the mock flag; the refresh that follows honours it.
#include <string_view>

#include "platform/permissions.h"
#include "startup/startup_store.h"

namespace qm::startup {

inline constexpr std::string_view kPrivacyAccessibility = "Privacy_Accessibility";
inline constexpr std::string_view kPrivacyScreenCapture = "Privacy_ScreenCapture";

void request_accessibility(platform::PermissionProvider& provider);
void request_screen_recording(platform::PermissionProvider& provider);
// Never reports a failure to its caller: a pane that cannot be opened is only logged.
void open_privacy_pane(platform::PermissionProvider& provider, std::string_view anchor);

void on_grant_accessibility(Startup& startup);
void on_grant_screen_recording(Startup& startup);

}  // namespace qm::startup
