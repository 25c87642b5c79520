#include "platform/linux/tray_host_x11.h"

#include <xcb/xcb.h>

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>

#include <cstdlib>
#include <string>

#include "log/log.h"
#include "platform/linux/xcb_connection.h"

namespace qm::platform {
namespace {

constexpr const char* kTrayLog = "quimbral_desktop_vexa::platform::tray";

// The 0 lets the server create a missing atom, so the selection has a number to compare with even
// before a host has ever run.
xcb_intern_atom_cookie_t ask_atom(xcb_connection_t* c, const std::string& name) {
  return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
}

// A failed request gives XCB_ATOM_NONE, which the watch treats as having no selection to follow.
xcb_atom_t atom_of(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
  xcb::Reply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(c, cookie, nullptr)};
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The screen Qt's connection opened ($DISPLAY's ".N", 0 when it names none).
int display_screen() {
  const char* display = std::getenv("DISPLAY");
  int screen = 0;
  char* host = nullptr;
  int number = 0;
  // On failure the screen stays 0 and there is no host string to free. For ":0.1" the screen is 1,
  // so the selection asked for is _NET_SYSTEM_TRAY_S1.
  if (display && xcb_parse_display(display, &host, &number, &screen)) std::free(host);
  return screen;
}

class X11TrayHostWatch final : public TrayHostWatch, public QAbstractNativeEventFilter {
 public:
  X11TrayHostWatch(core::Executor& main, xcb_connection_t* connection)
      : TrayHostWatch(main), connection_(connection) {
    // Both asked before either answer is awaited: one round trip on the start's path.
    const auto selection = ask_atom(connection_, "_NET_SYSTEM_TRAY_S" + std::to_string(display_screen()));
    const auto manager = ask_atom(connection_, "MANAGER");
    selection_ = atom_of(connection_, selection);
    manager_ = atom_of(connection_, manager);
    // A host that was already running announced itself earlier, so it is found only by asking
    // here.
    read_owner();
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~X11TrayHostWatch() override {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
  }

  [[nodiscard]] bool present() const override { return owner_ != XCB_WINDOW_NONE; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (selection_ == XCB_ATOM_NONE || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client with SendEvent, as MANAGER messages are: 161
    // becomes 33, XCB_CLIENT_MESSAGE.
    switch (event->response_type & 0x7f) {
      case XCB_CLIENT_MESSAGE: {
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // The second data word of a MANAGER message names the selection taken, so managers of
        // other selections or screens are passed over.
        if (client->type == manager_ && client->format == 32 && client->data.data32[1] == selection_) follow_owner();
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        // The owner is read again rather than cleared, since another host may have taken the
        // selection by now.
        if (owner_ != XCB_WINDOW_NONE && destroyed->window == owner_) follow_owner();
        break;
      }
      default:
        break;
    }
    return false;  // Qt's own tray tracking sees the same events
  }

 private:
  // Reads the selection's owner and asks to hear of its window's destruction. The same mask as
  // Qt's tray tracking sets on that window through this connection.
  void read_owner() {
    // Cleared first, so that each early return below leaves no host present.
    owner_ = XCB_WINDOW_NONE;
    if (selection_ == XCB_ATOM_NONE) return;
    xcb::Reply<xcb_get_selection_owner_reply_t> reply{
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr)};
    if (!reply || reply->owner == XCB_WINDOW_NONE) return;
    owner_ = reply->owner;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, owner_, XCB_CW_EVENT_MASK, &mask);
    // No reply is awaited after the mask request, so without the flush it could sit in the output
    // buffer.
    xcb_flush(connection_);
  }

  void follow_owner() {
    const bool was_present = present();
    read_owner();
    // One host replacing another directly changes the owner but not the presence: the new window
    // is watched, and nobody is notified.
    if (present() == was_present) return;
    qm::log::info(kTrayLog, present() ? "Tray host appeared" : "Tray host went away",
                  {{"operation", "tray_host"}, {"present", present()}});
    notify();
  }

  // Borrowed from Qt and not closed here.
  xcb_connection_t* connection_;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  xcb_window_t owner_ = XCB_WINDOW_NONE;
};

// Where Qt runs without X11: no host ever comes.
class NoTrayHost final : public TrayHostWatch {
 public:
  using TrayHostWatch::TrayHostWatch;
  [[nodiscard]] bool present() const override { return false; }
};

}  // namespace

std::unique_ptr<TrayHostWatch> start_x11_tray_host_watch(core::Executor& main) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return std::make_unique<NoTrayHost>(main);
  return std::make_unique<X11TrayHostWatch>(main, x11->connection());
}

}  // namespace qm::platform
