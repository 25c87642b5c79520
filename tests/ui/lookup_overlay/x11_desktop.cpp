/*
 * Drives a real X server for tests: one xcb connection answers questions about windows, while
 * openbox and xmessage run as child processes that end with the object. A question is a round trip
 * that blocks for its reply and turns a missing reply into an empty, zero or false answer. Waits
 * instead evaluate a predicate again whenever the connection has something to read, which relies
 * on the constructor having selected property changes on the root window. The window manager has
 * to run before the front window is opened, because activation is read back from the root's
 * _NET_ACTIVE_WINDOW.
 */
#include "x11_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace qm::ui::testing {
namespace {

// xcb hands out replies as malloc memory that the caller owns, so they go back through free, not
// delete.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

}  // namespace

X11Desktop::X11Desktop(std::string display) : display_(std::move(display)) {
  c_ = xcb_connect(display_.c_str(), nullptr);
  // Xvfb has been seen to drop a connection that comes right after another closed.
  for (int attempt = 0; attempt < 10 && xcb_connection_has_error(c_); ++attempt) {
    // xcb_connect returns a connection object even when it fails, and that object has to be
    // released before it is replaced.
    xcb_disconnect(c_);
    c_ = xcb_connect(display_.c_str(), nullptr);
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  // These events make the connection readable when a root property changes; without them wait_for
  // would sleep out its remaining time before looking again.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c_);
}

X11Desktop::~X11Desktop() {
  // The pids stay at -1 until a spawn succeeds. The test matters, as kill(-1) would signal every
  // process the user may signal.
  if (front_client_ > 0) {
    kill(front_client_, SIGTERM);
    waitpid(front_client_, nullptr, 0);
  }
  if (window_manager_ > 0) {
    kill(window_manager_, SIGTERM);
    waitpid(window_manager_, nullptr, 0);
  }
  xcb_disconnect(c_);
}

xcb_atom_t X11Desktop::atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
      c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)};
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool X11Desktop::has_property(xcb_window_t window, const char* name) {
  // Asks for zero bytes: the server reports type None for a property that does not exist, so the
  // type alone answers.
  Reply<xcb_get_property_reply_t> reply{
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr)};
  return reply && reply->type != XCB_ATOM_NONE;
}

std::optional<xcb_window_t> X11Desktop::window_property(const char* name) {
  Reply<xcb_get_property_reply_t> reply{
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, atom(name), XCB_ATOM_WINDOW, 0, 1), nullptr)};
  // One 32-bit unit was asked for. A property that is absent or of another type comes back without
  // a value, so its length is below 4.
  if (!reply || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
}

template <class Done>
bool X11Desktop::wait_for(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kDesktopPatience;
  for (;;) {
    if (done()) return true;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
    // Reading a reply inside `done` can move events from the socket into xcb's queue, where poll
    // does not see them. Hence the drain and this second check before sleeping.
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c_)) return false;
    pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
    // Sleeps for what is left of the deadline, so unrelated events cannot extend the wait.
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

bool X11Desktop::start_window_manager() {
  // An earlier window manager leaves its root properties behind; they must not look like this one.
  for (const char* name : {"_NET_SUPPORTED", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK"}) {
    xcb_delete_property(c_, root_, atom(name));
  }
  // A delete still in the output buffer could go out later and remove what openbox has just
  // published.
  xcb_flush(c_);
  std::vector<std::string> args{"openbox", "--sm-disable"};
  std::vector<char*> argv;
  // argv points into the strings of `args`, so `args` must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings{"DISPLAY=" + display_};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&window_manager_, "openbox", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error instead of setting errno. The pid is then unspecified, and the
  // destructor relies on -1.
  if (spawned != 0) {
    window_manager_ = -1;
    return false;
  }
  // openbox publishes its client list once it has taken the screen over and managed what was
  // there; windows mapped from then on are managed and can be activated.
  return wait_for([&] { return has_property(root_, "_NET_SUPPORTED") && has_property(root_, "_NET_CLIENT_LIST"); });
}

xcb_window_t X11Desktop::open_front_window() {
  // A real client the window manager manages at once: xmessage.
  std::vector<std::string> args{"xmessage", "-display", display_, "-title", "quimbral front window", "-geometry",
                                "300x200+10+10", "front window"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&front_client_, "xmessage", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    front_client_ = -1;
    return 0;
  }
  // --sync waits until such a window is visible.
  const std::string search = "DISPLAY=" + display_ + " xdotool search --sync --onlyvisible --name 'quimbral front window'";
  FILE* out = popen(search.c_str(), "r");
  if (out == nullptr) return 0;
  char line[64] = {};
  const bool found = std::fgets(line, sizeof line, out) != nullptr;
  pclose(out);
  if (!found) return 0;
  front_ = static_cast<xcb_window_t>(std::strtoul(line, nullptr, 10));
  xdotool("windowactivate " + std::to_string(front_));
  // xdotool's request is carried out asynchronously; the window counts as activated once the root
  // property names it.
  if (!wait_for([&] { return active_window() == front_; })) return 0;
  return front_;
}

std::optional<xcb_window_t> X11Desktop::active_window() { return window_property("_NET_ACTIVE_WINDOW"); }

xcb_window_t X11Desktop::input_focus() {
  Reply<xcb_get_input_focus_reply_t> reply{xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)};
  return reply ? reply->focus : 0;
}

std::optional<std::pair<int, int>> X11Desktop::root_position(xcb_window_t window) {
  // Translating the window's own origin also works when the window manager has put it into a
  // frame, where its geometry would be relative to that frame.
  Reply<xcb_translate_coordinates_reply_t> reply{
      xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr)};
  if (!reply) return std::nullopt;
  return std::pair<int, int>{reply->dst_x, reply->dst_y};
}

bool X11Desktop::viewable(xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> reply{
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr)};
  // Viewable means that the window and its ancestors are all mapped, which is more than being
  // mapped itself.
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool X11Desktop::override_redirect(xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> reply{
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr)};
  return reply && reply->override_redirect != 0;
}

void X11Desktop::xdotool(const std::string& arguments) const {
  const std::string command = "DISPLAY=" + display_ + " xdotool " + arguments;
  // ASSERT_EQ returns from this function alone, so a caller carries on after a failed command. The
  // arguments pass through a shell and need quoting for it.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace qm::ui::testing
