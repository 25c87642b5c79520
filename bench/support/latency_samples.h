#pragma once
// Timings of a manual-time benchmark: each run's duration becomes its iteration time, and the
// report gives the median, the 99th percentile, the slowest and the slowest against a goal
// (1.0 = exactly the goal).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace qm::bench {

class LatencySamples {
 public:
  explicit LatencySamples(double goal_ms) : goal_ms_(goal_ms) {}
  void add(benchmark::State& state, std::chrono::steady_clock::duration took) {
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    samples_.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  void report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    state.counters["median_ms"] = samples_[samples_.size() / 2];
    state.counters["p99_ms"] = samples_[std::min(samples_.size() - 1, samples_.size() * 99 / 100)];
    state.counters["worst_ms"] = samples_.back();
    state.counters["worst_vs_goal"] = samples_.back() / goal_ms_;
  }

 private:
  double goal_ms_;
  std::vector<double> samples_;
};

}  // namespace qm::bench
