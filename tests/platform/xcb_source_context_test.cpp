// End-to-end test of the active-window reading against a real (Xvfb) display; runs only when
// $QUIMBRAL_TEST_DISPLAY names one. The test plays the window manager itself by setting the EWMH
// root properties, and removes them afterwards.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <fstream>

#include "platform/linux/xcb_source_context.h"
#include "x11_display.h"

using namespace qm::platform;
using namespace std::chrono_literals;

namespace {
// Poses as a window manager: the check window announces that one is running, and the client window
// is the one reported as active. Both windows belong to this connection and vanish with it, but
// the root window belongs to the server, so what is written there has to be taken back by hand.
struct FakeWindowManager {
  xcb_connection_t* c;
  xcb_window_t root, check, client;
  xcb_atom_t wm_check, active, net_wm_name, utf8, pid_atom;

  // The 0 lets the server create a name it has not seen, so this works on a fresh display where no
  // client has used the EWMH names yet. The reply is heap memory owned by the caller, so the atom
  // is copied out before it is freed.
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    free(r);
    return a;
  }
  xcb_window_t window() {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return w;
  }
  // The count n is in items of the given format, not in bytes: one window id is format 32 with n =
  // 1, a text is format 8 with n as its byte length. Replace mode lets a later scenario overwrite
  // an earlier one. The request is only queued here, so call sync() before reading through another
  // connection.
  void set(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, int format, const void* data, std::size_t n) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, std::uint8_t(format), std::uint32_t(n), data);
  }
  // The server handles one connection's requests in order, so once this reply is back all the
  // requests queued before it have been carried out.
  void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

  explicit FakeWindowManager(const char* display) {
    c = xcb_connect(display, nullptr);
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    wm_check = atom("_NET_SUPPORTING_WM_CHECK");
    active = atom("_NET_ACTIVE_WINDOW");
    net_wm_name = atom("_NET_WM_NAME");
    utf8 = atom("UTF8_STRING");
    pid_atom = atom("_NET_WM_PID");
    check = window();
    client = window();
    set(check, wm_check, XCB_ATOM_WINDOW, 32, &check, 1);
    set(root, wm_check, XCB_ATOM_WINDOW, 32, &check, 1);
    set(root, active, XCB_ATOM_WINDOW, 32, &client, 1);
    // EWMH wants the check window to name itself as well as being named by the root, which tells a
    // live window manager from a leftover root property.
    sync();
  }
  // The round trip comes before the disconnect because closing the connection does not flush
  // requests that are still buffered. Root properties left behind would make the display look
  // managed to the next test.
  ~FakeWindowManager() {
    xcb_delete_property(c, root, wm_check);
    xcb_delete_property(c, root, active);
    sync();
    xcb_disconnect(c);
  }
};

// Read from the kernel instead of being written out, because Linux cuts this name to 15 characters
// and the expected value must be cut alike.
std::string own_comm() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}
// The zeroed buffer and the length one short of its size keep the name terminated even if it is
// truncated.
std::string host() {
  char b[256] = {};
  gethostname(b, sizeof b - 1);
  return b;
}
}  // namespace

TEST(XcbSourceContext, ReadsTheActiveWindowOrNothing) {
  const std::string display_name = qm::testing::test_display();
  if (display_name.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  const char* display = display_name.c_str();
  // One reader serves all the scenarios, so each change must be noticed by a reader that has
  // already been used.
  XcbSourceContextReader reader(display);
  {
    SCOPED_TRACE("no window manager");
    xcb_connection_t* c = xcb_connect(display, nullptr);
    // The 1 asks for the atom only if it exists, so the probe leaves the display as it was; an
    // unknown name comes back as XCB_ATOM_NONE. 24 is the length of the name.
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
    const bool wm_running = r && r->atom != XCB_ATOM_NONE &&
                            [&] {
                              auto* p = xcb_get_property_reply(
                                  c, xcb_get_property(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                                                      r->atom, XCB_ATOM_ANY, 0, 1),
                                  nullptr);
                              // A property that is not set on the window still gets a reply, with
                              // type None.
                              const bool set = p && p->type != XCB_ATOM_NONE;
                              free(p);
                              return set;
                            }();
    free(r);
    xcb_disconnect(c);
    // With a real window manager on the display the answer would depend on its active window, so
    // nothing is expected then.
    if (!wm_running) { EXPECT_EQ(current_source_context(reader), std::nullopt); }
  }

  FakeWindowManager wm(display);
  {
    SCOPED_TRACE("title, class and process of a local window");
    // The double space and the trailing space are deliberate: the expected title has one space and
    // no trailing one.
    const std::string title = "Gr\u00fc\u00dfe \u2713  doc.txt ";
    wm.set(wm.client, wm.net_wm_name, wm.utf8, 8, title.data(), title.size());
    // WM_CLASS holds two terminated strings, instance then class. Taking one off sizeof drops only
    // the literal's own terminator and leaves 14 bytes; the expected app name is the second
    // string.
    const char wm_class[] = "myterm\0MyTerm\0";
    wm.set(wm.client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class, sizeof wm_class - 1);
    const std::uint32_t pid = std::uint32_t(getpid());
    wm.set(wm.client, wm.pid_atom, XCB_ATOM_CARDINAL, 32, &pid, 1);
    const std::string machine = host();
    wm.set(wm.client, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, machine.data(), machine.size());
    wm.sync();
    const auto context = current_source_context(reader);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->app_name, "MyTerm");
    EXPECT_EQ(context->app_id, own_comm());
    EXPECT_EQ(context->window_title, "Gr\u00fc\u00dfe \u2713 doc.txt");
  }
  {
    SCOPED_TRACE("a Latin-1 WM_NAME, no class, _NET_WM_PID claiming another host");
    // With the UTF-8 title gone the reader has to use WM_NAME, and with the class gone it has to
    // find another name for the app.
    xcb_delete_property(wm.c, wm.client, wm.net_wm_name);
    xcb_delete_property(wm.c, wm.client, XCB_ATOM_WM_CLASS);
    // The byte e9 is é in Latin-1 and is not valid UTF-8 by itself, so the expected title proves a
    // conversion.
    const char latin1[] = "caf\xe9";
    wm.set(wm.client, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, latin1, 4);
    const char other[] = "elsewhere.example";
    wm.set(wm.client, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, other, sizeof other - 1);
    wm.sync();
    // The server still knows the window's owner (this test), so the process names the app.
    const auto context = current_source_context(reader);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->app_name, own_comm());
    EXPECT_EQ(context->app_id, own_comm());
    EXPECT_EQ(context->window_title, "caf\u00e9");
  }
  {
    SCOPED_TRACE("the active window is None during a switch");
    const xcb_window_t none = XCB_WINDOW_NONE;
    // The property still exists and holds window id 0, which is a different case from a missing
    // property.
    wm.set(wm.root, wm.active, XCB_ATOM_WINDOW, 32, &none, 1);
    wm.sync();
    EXPECT_EQ(current_source_context(reader), std::nullopt);
  }
  {
    SCOPED_TRACE("a window manager that exited left a stale check window");
    // The root still names the destroyed window. The active window is set back to a live client
    // next, so the empty result can only come from the stale check.
    xcb_destroy_window(wm.c, wm.check);
    wm.set(wm.root, wm.active, XCB_ATOM_WINDOW, 32, &wm.client, 1);
    wm.sync();
    EXPECT_EQ(current_source_context(reader), std::nullopt);
  }
}

TEST(XcbSourceContext, NoDisplayGivesNoContext) {
  XcbSourceContextReader reader(":65000");
  EXPECT_EQ(current_source_context(reader, 200ms), std::nullopt);
}
