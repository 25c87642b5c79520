// Serves scripted AI answers and a session check, so the real program can run against them:
//
//   fake-quimbral-service [--port N] [--site-port M] [--step-ms S]
//
// gRPC on 127.0.0.1:N (default 50051; 0 picks a free port), and the web site's session check
// "/api/auth/get-session" on 127.0.0.1:M (0 picks one; no site without the option), which accepts
// any non-empty bearer token as the user "fake-user". Prints one line "grpc=<url> site=<url>" once
// both listen, then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

#include "fake_service.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

std::optional<int> int_arg(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = int_arg(argc, argv, "--port").value_or(50051);
  const auto site_port = int_arg(argc, argv, "--site-port");
  const auto step = std::chrono::milliseconds(int_arg(argc, argv, "--step-ms").value_or(120));

  qm::fake_service::FakeQuimbralService service(port);
  service.set_define_responder(
      [step](const qm::fake_service::v1::DefineRequest& request) { return qm::fake_service::demo_define_script(request, step); });
  qm::fake_service::v1::FeedbackAvailability allowance;
  allowance.set_can_submit(true);
  allowance.set_remaining_24h(5);
  service.set_feedback_allowance(allowance);
  service.set_account_status(qm::fake_service::demo_account_status());

  httplib::Server site;
  std::thread site_thread;
  std::string site_url = "none";
  if (site_port) {
    site.set_keep_alive_timeout(1);
    site.Get("/api/auth/get-session", [](const httplib::Request& request, httplib::Response& response) {
      const std::string authorization = request.get_header_value("Authorization");
      if (authorization.size() <= 7 || authorization.rfind("Bearer ", 0) != 0) {
        response.status = 401;
        response.set_content("{\"error\":\"unauthorized\"}", "application/json");
        return;
      }
      response.set_content(R"({"user":{"id":"fake-user","name":"Fake User","email":"fake@example.invalid"}})",
                           "application/json");
    });
    const int bound = *site_port == 0 ? site.bind_to_any_port("127.0.0.1") : (site.bind_to_port("127.0.0.1", *site_port) ? *site_port : -1);
    if (bound <= 0) {
      std::fprintf(stderr, "fake-quimbral-service: the site port could not be bound\n");
      return 1;
    }
    site_url = "http://127.0.0.1:" + std::to_string(bound);
    site_thread = std::thread([&site] { site.listen_after_bind(); });
  }

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("grpc=%s site=%s\n", service.url().c_str(), site_url.c_str());
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (site_thread.joinable()) {
    site.stop();
    site_thread.join();
  }
  return 0;
}
