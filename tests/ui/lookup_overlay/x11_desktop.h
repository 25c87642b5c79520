#pragma once
// A small desktop on the test display for the overlay's window tests: openbox as the window
// manager, a front window that holds the focus, and what the X server says about windows.
// Every wait is for an event (a property change, a map), bounded by a deadline no working
// system reaches.
#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string>

namespace qm::ui::testing {

inline constexpr std::chrono::milliseconds kDesktopPatience{20'000};

class X11Desktop {
 public:
  explicit X11Desktop(std::string display);
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // Starts openbox and waits until it has announced itself on the root window.
  [[nodiscard]] bool start_window_manager();
  // Opens a client window (xmessage) and has the window manager activate it; 0 on failure.
  [[nodiscard]] xcb_window_t open_front_window();
  [[nodiscard]] std::optional<xcb_window_t> active_window();
  [[nodiscard]] xcb_window_t input_focus();
  // The window's top-left corner in root coordinates.
  [[nodiscard]] std::optional<std::pair<int, int>> root_position(xcb_window_t window);
  [[nodiscard]] bool override_redirect(xcb_window_t window);
  [[nodiscard]] bool viewable(xcb_window_t window);
  void xdotool(const std::string& arguments) const;

 private:
  [[nodiscard]] std::optional<xcb_window_t> window_property(const char* name);
  [[nodiscard]] xcb_atom_t atom(const char* name);
  [[nodiscard]] bool has_property(xcb_window_t window, const char* name);
  // Reads events until `done` holds (checked first and after each event) or the deadline passes.
  template <class Done>
  bool wait_for(Done done);

  std::string display_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t front_ = 0;
  pid_t window_manager_ = -1;
  pid_t front_client_ = -1;
};

}  // namespace qm::ui::testing
