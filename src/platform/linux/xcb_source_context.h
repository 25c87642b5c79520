#pragma once
// The EWMH active window: its title (_NET_WM_NAME, else WM_NAME), its WM_CLASS and the name of the
// process that owns it. Without a window manager, or without an active window, nothing is known.
#include <mutex>
#include <string>

#include "platform/source_context_reader.h"

struct xcb_connection_t;

namespace qm::platform {

class XcbSourceContextReader final : public SourceContextReader {
 public:
  // `display_name` empty: $DISPLAY. `proc_root` is where /proc lives (tests may point elsewhere).
  explicit XcbSourceContextReader(std::string display_name = {}, std::string proc_root = "/proc");
  ~XcbSourceContextReader() override;
  XcbSourceContextReader(const XcbSourceContextReader&) = delete;
  XcbSourceContextReader& operator=(const XcbSourceContextReader&) = delete;

  // app_name: the WM_CLASS class ("XTerm"), else the process name; app_id: the process name
  // (/proc/<pid>/comm of the pid the server reports for the window's client, else of _NET_WM_PID,
  // trusted only for a window of this host), else the WM_CLASS instance; window_title: the
  // window's title.
  source_context::RawSourceContext read_raw(std::chrono::milliseconds timeout) override;

 private:
  std::mutex mutex_;
  std::string display_name_;
  std::string proc_root_;
  xcb_connection_t* connection_ = nullptr;
  int screen_number_ = 0;
};

}  // namespace qm::platform
