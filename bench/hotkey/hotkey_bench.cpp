// How long dropping the X11 hotkey listener takes: while it is still setting up (connecting,
// reading the keyboard, grabbing) and while it waits for the key. The goal is under 100 ms,
// also on a busy machine; each run reports its slowest stop as `worst_vs_goal` (1.0 = 100 ms).
// And how long the listener takes to move its grab after a keyboard-map change: goal 5 ms,
// reported against the floor of one round trip to the same server in the same run.
// Needs $DISPLAY, e.g. `Xvfb :90`. Load the machine meanwhile to see the busy case, e.g.
// `stress --cpu $(nproc)`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "latency_samples.h"
#include "platform/global_hotkey_x11.h"

namespace {

using Clock = std::chrono::steady_clock;
using qm::platform::X11HotkeyListenerStep;
constexpr double kGoalMs = 100.0;

// The drop comes `range(0)` microseconds after the start, somewhere in the set-up.
void BM_StopDuringSetUp(benchmark::State& state) {
  const auto delay = std::chrono::microseconds(state.range(0));
  qm::bench::LatencySamples times(kGoalMs);
  for (auto _ : state) {
    auto [sender, receiver] = qm::core::make_channel<qm::platform::GlobalHotkeyEvent>();
    auto listener = qm::platform::start_x11_global_hotkey_listener(std::move(sender), {});
    std::this_thread::sleep_for(delay);
    const auto begin = Clock::now();
    listener.reset();
    times.add(state, Clock::now() - begin);
  }
  times.report(state);
}
BENCHMARK(BM_StopDuringSetUp)->Arg(0)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)
    ->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// The drop comes once the grab is in place and the listener waits for the key.
void BM_StopWhileWaiting(benchmark::State& state) {
  qm::bench::LatencySamples times(kGoalMs);
  for (auto _ : state) {
    auto [sender, receiver] = qm::core::make_channel<qm::platform::GlobalHotkeyEvent>();
    auto [step_sender, steps] = qm::core::make_channel<X11HotkeyListenerStep>();
    qm::platform::X11HotkeyListenerOptions options;
    options.on_step = [step_sender = step_sender](X11HotkeyListenerStep step) { step_sender.send(step); };
    auto listener = qm::platform::start_x11_global_hotkey_listener(std::move(sender), {}, std::move(options));
    const auto step = steps.recv_for(std::chrono::seconds(10));
    if (!step.message || *step.message != X11HotkeyListenerStep::Grabbed) {
      state.SkipWithError("the grab never came into place (is the hotkey taken?)");
      return;
    }
    const auto begin = Clock::now();
    listener.reset();
    times.add(state, Clock::now() - begin);
  }
  times.report(state);
}
BENCHMARK(BM_StopWhileWaiting)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// From a keyboard-map change (the S keysym put on, then taken off, a spare key code) until the
// listener reports its grab in place on the keys that type S now. The change is sent by the
// benchmark's own connection; the time includes the server's notice, the listener's re-read of
// the map, the ungrab and the checked grabs. `vs_round_trip` is the median against the median
// of a plain round trip measured alongside; `median_vs_goal` against 5 ms.
void BM_RegrabAfterKeymapChange(benchmark::State& state) {
  constexpr double kRegrabGoalMs = 5.0;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    state.SkipWithError("cannot connect to $DISPLAY");
    xcb_disconnect(c);
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  xcb_keycode_t spare = 0;
  const int per_key = map ? map->keysyms_per_keycode : 0;
  for (int code = setup->max_keycode; map && code >= setup->min_keycode && spare == 0; --code) {
    const xcb_keysym_t* row = xcb_get_keyboard_mapping_keysyms(map) + (code - setup->min_keycode) * per_key;
    if (std::all_of(row, row + per_key, [](xcb_keysym_t k) { return k == 0; })) spare = static_cast<xcb_keycode_t>(code);
  }
  std::free(map);
  if (spare == 0 || per_key < 2) {
    state.SkipWithError("no spare key code in the keyboard map");
    xcb_disconnect(c);
    return;
  }
  auto [sender, receiver] = qm::core::make_channel<qm::platform::GlobalHotkeyEvent>();
  auto [step_sender, steps] = qm::core::make_channel<X11HotkeyListenerStep>();
  qm::platform::X11HotkeyListenerOptions options;
  options.on_step = [step_sender = step_sender](X11HotkeyListenerStep step) { step_sender.send(step); };
  auto listener = qm::platform::start_x11_global_hotkey_listener(std::move(sender), {}, std::move(options));
  const auto wait_for = [&steps](X11HotkeyListenerStep wanted) {
    for (;;) {
      const auto step = steps.recv_for(std::chrono::seconds(10));
      if (!step.message) return false;
      if (*step.message == wanted) return true;
    }
  };
  if (!wait_for(X11HotkeyListenerStep::Grabbed)) {
    state.SkipWithError("the grab never came into place (is the hotkey taken?)");
    xcb_disconnect(c);
    return;
  }
  qm::bench::LatencySamples times(kRegrabGoalMs);
  std::vector<double> regrabs;
  std::vector<double> round_trips;
  bool on = false;
  for (auto _ : state) {
    on = !on;
    std::vector<xcb_keysym_t> symbols(static_cast<std::size_t>(per_key), 0);
    if (on) {
      symbols[0] = 's';
      symbols[1] = 'S';
    }
    const auto begin = Clock::now();
    xcb_change_keyboard_mapping(c, 1, spare, static_cast<std::uint8_t>(per_key), symbols.data());
    xcb_flush(c);
    if (!wait_for(X11HotkeyListenerStep::Regrabbed)) {
      state.SkipWithError("the listener never moved its grab");
      break;
    }
    const auto took = Clock::now() - begin;
    times.add(state, took);
    regrabs.push_back(std::chrono::duration<double, std::milli>(took).count());
    const auto trip = Clock::now();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    round_trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - trip).count());
  }
  if (on) {  // leave the map as it was
    std::vector<xcb_keysym_t> none(static_cast<std::size_t>(per_key), 0);
    xcb_change_keyboard_mapping(c, 1, spare, static_cast<std::uint8_t>(per_key), none.data());
    xcb_flush(c);
    (void)wait_for(X11HotkeyListenerStep::Regrabbed);
  }
  times.report(state);
  if (!regrabs.empty()) {
    std::sort(regrabs.begin(), regrabs.end());
    std::sort(round_trips.begin(), round_trips.end());
    const double median = regrabs[regrabs.size() / 2];
    state.counters["round_trip_ms"] = round_trips[round_trips.size() / 2];
    state.counters["vs_round_trip"] = median / round_trips[round_trips.size() / 2];
    state.counters["median_vs_goal"] = median / kRegrabGoalMs;
  }
  listener.reset();
  xcb_disconnect(c);
}
BENCHMARK(BM_RegrabAfterKeymapChange)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_hotkey needs $DISPLAY\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
