// How long dropping the X11 hotkey listener takes: while it is still setting up (connecting,
// reading the keyboard, grabbing) and while it waits for the key. The goal is under 100 ms,
// also on a busy machine; each run reports its slowest stop as `worst_vs_goal` (1.0 = 100 ms).
// Needs $DISPLAY, e.g. `Xvfb :90`. Load the machine meanwhile to see the busy case, e.g.
// `stress --cpu $(nproc)`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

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
