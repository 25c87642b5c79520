// What each X11 part of showing the lookup overlay costs, per overlay, on the calling side and on
// the X server (which shares the cores with the program in the walk). Run on a display the
// caller started, with the server's pid:
//
//   bench_overlay_road_parts XSERVER_PID [ROUNDS]
//
// Parts:
//   - close listener, a source of its own: a controller on a source made for this overlay alone,
//     until the server records, then dropped (the thread joined);
//   - close listener, sources of one factory: the same with every source from one factory, as the
//     program's overlays get them;
//   - screen behind the window: the 480 x 320 pixels asked for and taken, and the four 12 x 12
//     corners of it, which is what the overlay reads without a compositor.
// For each: the caller's wall time to "recording" (or to the pixels) and to the end, and the CPU
// time the server and this process spent, per round (from /proc/<pid>/task/*/schedstat, in
// nanoseconds, so every thread counts).
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/channel.h"
#include "platform/overlay_close_x11.h"

namespace {

using Clock = std::chrono::steady_clock;
using qm::platform::OverlayCloseController;
using qm::platform::OverlayCloseReason;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// CPU time of every thread of `pid` so far, in milliseconds.
double cpu_ms(const std::string& pid) {
  double total_ns = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    double on_cpu = 0;
    if (stat >> on_cpu) total_ns += on_cpu;
  }
  return total_ns / 1e6;
}

// A round trip on the bench's own connection: the server has handled what came before it.
void settle(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

struct Part {
  std::string name;
  std::vector<double> ready_ms, total_ms;
  double server_ms = 0, own_ms = 0;
  int rounds = 0;
};

// Runs `round` (which fills the ready and total times of one round) `rounds` times, after one
// unmeasured warm-up round.
Part measure(const std::string& name, const std::string& server, xcb_connection_t* c, int rounds,
             const std::function<void(double& ready, double& total)>& round) {
  Part part{name};
  double ready = 0, total = 0;
  round(ready, total);
  settle(c);
  const double server0 = cpu_ms(server), own0 = cpu_ms("self");
  for (int i = 0; i < rounds; ++i) {
    round(ready, total);
    part.ready_ms.push_back(ready);
    part.total_ms.push_back(total);
  }
  settle(c);
  part.server_ms = (cpu_ms(server) - server0) / rounds;
  part.own_ms = (cpu_ms("self") - own0) / rounds;
  part.rounds = rounds;
  return part;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s XSERVER_PID [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string server = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "cannot connect to the display\n");
    return 1;
  }

  // The recording signal goes to the round's channel through this slot.
  std::shared_ptr<std::function<void()>> on_recording = std::make_shared<std::function<void()>>();
  qm::platform::X11OverlayInputOptions options;
  options.on_recording = [on_recording] { (*on_recording)(); };
  const auto with_signal = [&](const std::string& name, qm::platform::OverlayInputSourceFactory make) {
    return [&, name, make](double& ready, double& total) {
      auto [sender, receiver] = qm::core::make_channel<bool>();
      *on_recording = [sender] { (void)sender.send(true); };
      const auto start = Clock::now();
      auto [dismiss, reasons] = qm::core::make_channel<OverlayCloseReason>();
      auto controller = std::make_unique<OverlayCloseController>(qm::platform::RectF{100, 100, 480, 320},
                                                                 std::move(dismiss), make(1));
      if (receiver.recv_for(std::chrono::seconds(10)).status != qm::core::ReceiveStatus::Message) {
        std::fprintf(stderr, "the listener never recorded (%s)\n", name.c_str());
        std::exit(1);
      }
      ready = ms_since(start);
      controller.reset();
      total = ms_since(start);
    };
  };

  std::vector<Part> parts;
  parts.push_back(measure("close listener, a source of its own", server, c, rounds,
                          with_signal("a source of its own", [options](double ratio) {
                            auto own = options;
                            own.device_pixel_ratio = ratio;
                            return qm::platform::make_x11_overlay_input_source(own);
                          })));
  parts.push_back(measure("close listener, sources of one factory", server, c, rounds,
                          with_signal("sources of one factory", qm::platform::x11_overlay_input_source_factory(options))));
  parts.push_back(measure("screen behind the window (480 x 320)", server, c, rounds, [&](double& ready, double& total) {
    const auto start = Clock::now();
    auto area = qm::platform::X11ScreenArea::request(c, 400, 300, 480, 320);
    ready = ms_since(start);
    if (area) (void)area->take();
    total = ms_since(start);
  }));
  parts.push_back(measure("screen behind its four corners (12 x 12)", server, c, rounds, [&](double& ready, double& total) {
    const auto start = Clock::now();
    std::vector<std::unique_ptr<qm::platform::X11ScreenArea>> corners;
    for (const auto& [x, y] : {std::pair{400, 300}, {868, 300}, {400, 608}, {868, 608}})
      corners.push_back(qm::platform::X11ScreenArea::request(c, x, y, 12, 12));
    ready = ms_since(start);
    for (auto& corner : corners)
      if (corner) (void)corner->take();
    total = ms_since(start);
  }));

  for (const Part& part : parts) {
    std::printf("  %-40s ready median %6.3f ms  done median %6.3f ms  X server CPU %6.3f ms  own CPU %6.3f ms  (per round, %d)\n",
                part.name.c_str(), median(part.ready_ms), median(part.total_ms), part.server_ms, part.own_ms,
                part.rounds);
  }
  xcb_disconnect(c);
  return 0;
}
