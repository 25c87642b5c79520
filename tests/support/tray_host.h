#pragma once
// A tray host for the tests, on a connection of its own to a test display: it owns the
// `_NET_SYSTEM_TRAY_S0` selection and announces it with the MANAGER client message, as a panel's
// notification area does, and counts the icons that ask to dock. It embeds nothing; destroying
// it (or `leave`) ends the host as a panel that quits does: its window goes, and the selection
// with it.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qm::testing {

class TestTrayHost {
 public:
  explicit TestTrayHost(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    selection_ = intern("_NET_SYSTEM_TRAY_S0");
    opcode_ = intern("_NET_SYSTEM_TRAY_OPCODE");
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection_, window_, selection_, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = root_;
    manager.type = intern("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection_;
    manager.data.data32[2] = window_;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
    xcb_flush(connection_);
    owns_ = owner() == window_;
  }
  ~TestTrayHost() { leave(); }
  TestTrayHost(const TestTrayHost&) = delete;
  TestTrayHost& operator=(const TestTrayHost&) = delete;

  // Whether it became the host (it owns the selection).
  [[nodiscard]] bool hosting() const { return owns_; }

  // The windows that asked to dock so far (SYSTEM_TRAY_REQUEST_DOCK), reading what has come.
  [[nodiscard]] const std::vector<std::uint32_t>& dock_requests() {
    if (!connection_) return docked_;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type == opcode_ && message->data.data32[1] == 0) docked_.push_back(message->data.data32[2]);
      }
      std::free(event);
    }
    return docked_;
  }

  void leave() {
    if (!connection_) return;
    xcb_disconnect(connection_);  // the server destroys its window, and the selection is free
    connection_ = nullptr;
  }

 private:
  xcb_atom_t intern(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }
  xcb_window_t owner() {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
    const xcb_window_t window = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return window;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t opcode_ = XCB_ATOM_NONE;
  bool owns_ = false;
  std::vector<std::uint32_t> docked_;
};

}  // namespace qm::testing
