/*
 * Maps each reason for closing the overlay to its fixed text.
 */
#include "lookup/lookup_ports.h"

namespace qm::lookup {

std::string_view lookup_overlay_dismiss_reason_label(LookupOverlayDismissReason reason) {
  switch (reason) {
    case LookupOverlayDismissReason::DismissButton: return "Dismiss button";
    case LookupOverlayDismissReason::EscapeKey: return "Escape key";
    case LookupOverlayDismissReason::OutsideClick: return "Outside click";
    case LookupOverlayDismissReason::ScrollOutside: return "Scroll outside";
    case LookupOverlayDismissReason::AppSwitch: return "App switch";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; it reads as
  // the button.
  return "Dismiss button";
}

}  // namespace qm::lookup
