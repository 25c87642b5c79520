/*
 * Asks the X11 window manager to activate a window, using the connection Qt already has open. A
 * window that is exposed gets its request at once; for one that is not, an event filter waits for
 * the exposure and then removes itself. Where X11 or what the message needs is not available, Qt's
 * own activation request is used instead.
 */
#include "platform/window_activation_x11.h"

#include <xcb/xcb.h>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qm::platform {
namespace {

// Waits for the server's answer. The 0 lets the server create the atom if it is new, so
// XCB_ATOM_NONE here means the request failed.
xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// EWMH: a client message to the root; source indication 2 is a request made for the user.
void send_active_window(QWindow& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    window.requestActivate();
    return;
  }
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t active = intern(connection, "_NET_ACTIVE_WINDOW");
  const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  if (active == XCB_ATOM_NONE || screens.rem == 0) {
    window.requestActivate();
    return;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = xcb_window_t(window.winId());
  event.type = active;
  event.data.data32[0] = 2;
  // Neither a time stamp nor a currently active window of the requester is given.
  event.data.data32[1] = XCB_CURRENT_TIME;
  event.data.data32[2] = XCB_NONE;
  // The window manager listens on the root window with these masks, which is how an event sent to
  // the root reaches it.
  xcb_send_event(connection, 0, screens.data->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  // xcb buffers requests; without the flush this one could stay unsent.
  xcb_flush(connection);
}

// A window just shown is not yet managed by the window manager, which ignores requests for
// windows it does not manage: the request waits for the window's first exposure.
class ActivateWhenExposed final : public QObject {
 public:
  // Being a child of the window, a filter whose window is never exposed is deleted with it.
  explicit ActivateWhenExposed(QWindow& window) : QObject(&window), window_(&window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Expose events also arrive when a window stops being visible, so isExposed() is checked as
    // well.
    if (event->type() == QEvent::Expose && window_ && window_->isExposed()) {
      send_active_window(*window_);
      // Deletion is deferred because the object is still running its own eventFilter.
      deleteLater();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWindow> window_;
};

}  // namespace

void X11WindowActivation::activate(QWindow& window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    window.requestActivate();
    return;
  }
  if (window.isExposed()) {
    send_active_window(window);
    return;
  }
  for (auto* pending : window.findChildren<ActivateWhenExposed*>(Qt::FindDirectChildrenOnly)) delete pending;
  window.installEventFilter(new ActivateWhenExposed(window));
}

}  // namespace qm::platform
