#pragma once
// The lookup overlay as the program opens it: Qt windows closed by the X11 input monitor, their
// actions going to the lookup flow that opened them.
#include <memory>

#include "lookup/lookup_ports.h"
#include "ui/theme.h"

namespace qm::boot {

[[nodiscard]] std::shared_ptr<lookup::LookupOverlayHost> make_qt_overlay_host(ui::UiContext& ui);

}  // namespace qm::boot
