/*
 * Carries a Grant click from the store's method through a handler to the platform provider, and
 * from there back into the store. A request that comes back without the permission falls through
 * to the matching privacy pane. The handlers get no result from the request, so the store learns
 * the outcome only from the refresh, which therefore has to come last.
 */
#include "startup/permission_requests.h"

#include "log/log.h"

namespace qm::startup {
namespace {
constexpr std::string_view kPermissionRequestsLog = "quimbral_desktop_vexa::startup::permissions";
}

void open_privacy_pane(platform::PermissionProvider& provider, std::string_view anchor) {
  auto opened = provider.open_privacy_pane(anchor);
  if (opened) {
    log::info(kPermissionRequestsLog, "Opened System Settings privacy pane",
              {{"operation", "permission_open_settings"}, {"anchor", anchor}});
    return;
  }
  log::warn(kPermissionRequestsLog, "Failed to open System Settings privacy pane",
            {{"operation", "permission_open_settings"}, {"anchor", anchor}, {"error", opened.error().message()}});
}

void request_accessibility(platform::PermissionProvider& provider) {
  // Logged before the call as well as after it, so a request that never returns still leaves a
  // trace.
  log::info(kPermissionRequestsLog, "Accessibility permission request started",
            {{"operation", "permission_request"}, {"permission", "accessibility"}});
  const bool granted = provider.request_accessibility();
  log::info(kPermissionRequestsLog, "Accessibility permission request returned",
            {{"operation", "permission_request"}, {"permission", "accessibility"}, {"granted", granted}});
  if (!granted) open_privacy_pane(provider, kPrivacyAccessibility);
}

void request_screen_recording(platform::PermissionProvider& provider) {
  log::info(kPermissionRequestsLog, "Screen Recording permission request started",
            {{"operation", "permission_request"}, {"permission", "screen_recording"}});
  const bool granted = provider.request_screen_recording();
  log::info(kPermissionRequestsLog, "Screen Recording permission request returned",
            {{"operation", "permission_request"}, {"permission", "screen_recording"}, {"granted", granted}});
  if (!granted) open_privacy_pane(provider, kPrivacyScreenCapture);
}

void on_grant_accessibility(Startup& startup) {
  request_accessibility(startup.permissions());
  // The text says only that a request was made, because it is passed whether or not the permission
  // was granted.
  startup.refresh_permission_status("Requested Accessibility permission.");
}

void on_grant_screen_recording(Startup& startup) {
  request_screen_recording(startup.permissions());
  startup.refresh_permission_status("Requested Screen Recording permission.");
}

// Inside this member its own name hides the free function of the same name, so the call goes
// through the differently named handler.
void Startup::request_screen_recording() { on_grant_screen_recording(*this); }

void Startup::request_accessibility() { on_grant_accessibility(*this); }

}  // namespace qm::startup
