#pragma once
// The X11 tray host watch, on Qt's own xcb connection (the one the tray icon docks through), so
// that it sees the host as Qt does: a new host announces itself with a MANAGER client message on
// the root window (which Qt's connection already listens to), and a host that goes away destroys
// the window that owns the selection (whose destruction the watch asks to be told of). Main
// thread only, on the xcb platform (anywhere else no host is ever present).
#include <cstdint>
#include <memory>

#include "core/executor.h"
#include "platform/tray_host.h"

namespace qm::platform {

[[nodiscard]] std::unique_ptr<TrayHostWatch> start_x11_tray_host_watch(core::Executor& main);

}  // namespace qm::platform
