/*
 * Builds the Qt overlay host over the given UI context, with X11 as its input source.
 */
#include "boot/overlay_host.h"

#include "platform/overlay_close_x11.h"
#include "ui/lookup_overlay/lookup_overlay.h"

namespace qm::boot {

std::shared_ptr<lookup::LookupOverlayHost> make_qt_overlay_host(ui::UiContext& ui) {
  return std::make_shared<ui::QtLookupOverlayHost>(ui, platform::x11_overlay_input_source_factory());
}

}  // namespace qm::boot
