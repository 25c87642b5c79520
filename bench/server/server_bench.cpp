// The service client's timing goals, each over 100 runs against the in-process fake service on
// loopback, reported as a distribution (median, p99, worst) and as the worst against its goal:
//   - cancellation: from the cancel flag going up to define_ai_lookup returning Cancelled,
//     goal under 100 ms (the flag is read every 40 ms);
//   - progress: from the service handing an update to gRPC to the progress callback, goal 5 ms;
//   - warm call: one GetAccountStatus on a cached channel, goal 2 ms (the whole loopback round
//     trip, so an upper bound of the client's own overhead).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "fake_service.h"
#include "latency_samples.h"
#include "server/server_calls.h"

namespace {

namespace fake = qm::fake_service;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 100;

qm::server::ServerClient client_for(const fake::FakeQuimbralService& service) {
  return std::move(qm::server::ServerClient::create(
                       qm::server::ServerEndpoint{service.url(), qm::server::ServerEndpointSource::Environment}))
      .value();
}

qm::server::AiLookupRequest request() {
  qm::server::AiLookupRequest r;
  r.trace_id = "desktop-vexa-1-0";
  r.source_language = "en";
  r.target_language = "de";
  r.selected_text = "word";
  return r;
}

void BM_CancelOpenStream(benchmark::State& state) {
  fake::FakeQuimbralService service;
  service.set_define_responder([](const auto&) { return fake::DefineScript{{fake::hold_until_cancelled()}, 0, ""}; });
  auto client = client_for(service);
  qm::bench::LatencySamples samples(100.0);
  std::size_t calls = 0;
  for (auto _ : state) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto done = std::async(std::launch::async, [&] { return client.define_ai_lookup("token", request(), cancel, nullptr); });
    service.wait_for_calls(++calls);
    const auto raised = Clock::now();
    cancel->store(true);
    auto result = done.get();
    samples.add(state, Clock::now() - raised);
    if (result || result.error().kind != qm::server::ServerClientErrorKind::Cancelled) state.SkipWithError("not cancelled");
  }
  samples.report(state);
}
BENCHMARK(BM_CancelOpenStream)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProgressLatency(benchmark::State& state) {
  fake::FakeQuimbralService service;
  service.set_define_responder([](const auto&) {
    return fake::DefineScript{{fake::send_entry("word", 1), fake::send_result("word", "Wort", {}, "")}, 0, ""};
  });
  auto client = client_for(service);
  qm::bench::LatencySamples samples(5.0);
  for (auto _ : state) {
    Clock::time_point received;
    auto result = client.define_ai_lookup("token", request(), nullptr,
                                          [&](qm::server::AiLookupProgress) { received = Clock::now(); });
    const auto calls = service.calls();
    if (!result || calls.empty() || calls.back().sent.empty()) {
      state.SkipWithError("no progress");
      break;
    }
    samples.add(state, received - calls.back().sent.front());
  }
  samples.report(state);
}
BENCHMARK(BM_ProgressLatency)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WarmAccountStatusCall(benchmark::State& state) {
  fake::FakeQuimbralService service;
  for (int i = 0; i < kRuns + 1; ++i) service.queue_account_status({0, "", {}});
  auto client = client_for(service);
  (void)qm::server::get_account_status(client, "token", "retry");  // opens the channel
  qm::bench::LatencySamples samples(2.0);
  for (auto _ : state) {
    const auto started = Clock::now();
    auto result = qm::server::get_account_status(client, "token", "retry");
    samples.add(state, Clock::now() - started);
    if (!result) state.SkipWithError("call failed");
  }
  samples.report(state);
}
BENCHMARK(BM_WarmAccountStatusCall)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
