#include "boot/overlay_host.h"

#include "lookup/lookup_flow.h"
#include "platform/overlay_close_x11.h"
#include "ui/lookup_overlay/lookup_overlay.h"

namespace qm::boot {

std::shared_ptr<lookup::LookupOverlayHost> make_qt_overlay_host(ui::UiContext& ui) {
  ui::LookupOverlayActions actions;
  const auto with_flow = [](void (lookup::LookupFlow::*action)(const std::shared_ptr<lookup::LookupRunEntity>&)) {
    return [action](const std::weak_ptr<lookup::LookupFlow>& flow, const std::shared_ptr<lookup::LookupRunEntity>& run) {
      if (auto alive = flow.lock()) (alive.get()->*action)(run);
    };
  };
  actions.copy_result = with_flow(&lookup::LookupFlow::copy_run_result);
  actions.retry_lookup = with_flow(&lookup::LookupFlow::retry_lookup);
  actions.ask_ai_about_screen = with_flow(&lookup::LookupFlow::request_direct_ai);
  actions.sign_in = [](const std::weak_ptr<lookup::LookupFlow>& flow, const auto&) {
    if (auto alive = flow.lock()) alive->sign_in();
  };
  actions.dismissed = [](const std::weak_ptr<lookup::LookupFlow>& flow, lookup::LookupOverlayWindowId window,
                         lookup::LookupOverlayDismissReason reason) {
    if (auto alive = flow.lock()) alive->overlay_dismissed(window, reason);
  };
  actions.dictionary_outcome_shown = [](const std::weak_ptr<lookup::LookupFlow>& flow,
                                        lookup::LookupOverlayWindowId window) {
    if (auto alive = flow.lock()) alive->overlay_showed_dictionary_outcome(window);
  };
  return std::make_shared<ui::QtLookupOverlayHost>(ui, platform::x11_overlay_input_source_factory(), std::move(actions));
}

}  // namespace qm::boot
