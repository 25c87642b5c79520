/*
 * Runs an httplib server on its own thread and answers GET and POST from a map of files that a
 * test fills at any time. One handler records the request, copies the file out under the mutex,
 * then sends it whole, in chunks, or one chunk per permit. The mutex guards the maps and lists
 * shared by the handler and the test's calls. Destruction first releases whatever may hold a
 * transfer back, then stops the server and joins the thread.
 */
#include "loopback_server.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::testing {

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, ServedFile> files;
  std::map<std::string, int> hits;
  std::map<std::string, std::string> bodies;
  std::map<std::string, httplib::Headers> last_headers;
  // Keeps each gate ever served, also after its path was replaced, because a running transfer may
  // still wait on it when the destructor opens them.
  std::vector<std::shared_ptr<ResponseGate>> gates;
  std::vector<std::shared_ptr<ChunkPacer>> pacers;
};

namespace {
// A gate nobody opens lets the transfer go on after this long.
constexpr std::chrono::seconds kGatePatience{60};
}  // namespace

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  // In seconds: an idle kept-alive connection would otherwise hold its worker, and with it the
  // join in the destructor, for longer.
  impl_->server.set_keep_alive_timeout(1);
  const auto handler = [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    ServedFile file;
    {
      std::lock_guard lock(impl->mutex);
      // Recorded before the lookup, so a request answered with 404 counts as a hit too.
      ++impl->hits[request.path];
      impl->bodies[request.path] = request.body;
      impl->last_headers[request.path] = request.headers;
      const auto found = impl->files.find(request.path);
      if (found == impl->files.end()) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
      }
      // A copy, so that the lock is free during the waits below and a later serve() leaves this
      // response unchanged.
      file = found->second;
    }
    response.status = file.status;
    if (file.gate && !file.chunked) file.gate->wait_open(kGatePatience);
    if (file.pacer) {
      // Shared with the provider, which httplib calls after this handler has returned and `file`
      // is gone.
      auto body = std::make_shared<std::string>(file.body);
      response.set_chunked_content_provider(
          file.content_type, [body, pacer = file.pacer, chunk = file.paced_chunk_bytes](std::size_t offset,
                                                                                      httplib::DataSink& sink) {
            // The end is tested before a permit is taken, so finishing costs none: 40000 bytes in
            // chunks of 16384 need three permits (16384, 16384, 7232).
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            if (!pacer->take(kGatePatience)) return false;
            return sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
          });
    } else if (file.chunked) {
      auto body = std::make_shared<std::string>(file.body);
      const auto gate = file.gate;
      const std::size_t gate_after = file.gate_after_bytes;
      response.set_chunked_content_provider(file.content_type, [body, gate, gate_after](std::size_t offset,
                                                                                        httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        if (gate && offset >= gate_after) gate->wait_open(kGatePatience);
        std::size_t n = std::min<std::size_t>(16384, body->size() - offset);
        // Cuts the chunk short so that it ends exactly at the gate: with gate_after 20000 and a
        // longer body, the chunks are 16384 and 3616 bytes, and the next call waits at offset
        // 20000.
        if (gate && offset < gate_after) n = std::min(n, gate_after - offset);
        return sink.write(body->data() + offset, n);
      });
    } else {
      response.set_content(file.body, file.content_type);
    }
  };
  impl_->server.Get(R"(/.*)", handler);
  impl_->server.Post(R"(/.*)", handler);
  // Bound before the thread starts, so the port is set once and url() can read it without the
  // lock.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // The socket listens from the bind on, so this request waits in its backlog until the accept
  // loop runs; its answer means the server is running, and stop() in the destructor will end it.
  httplib::Client probe("127.0.0.1", impl_->port);
  probe.set_connection_timeout(std::chrono::seconds(60));
  probe.set_read_timeout(std::chrono::seconds(60));
  (void)probe.Options("/");
}

LoopbackServer::~LoopbackServer() {
  {
    // Must come before stop(): a handler still waiting would delay the join by up to
    // kGatePatience. The lock is dropped before the join, since a running handler may need it to
    // finish.
    std::lock_guard lock(impl_->mutex);
    for (const auto& gate : impl_->gates) gate->open();
    for (const auto& pacer : impl_->pacers) pacer->close();
  }
  impl_->server.stop();
  impl_->thread.join();
}

void LoopbackServer::serve(const std::string& path, ServedFile file) {
  std::lock_guard lock(impl_->mutex);
  if (file.gate) impl_->gates.push_back(file.gate);
  if (file.pacer) impl_->pacers.push_back(file.pacer);
  impl_->files[path] = std::move(file);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->hits.find(path);
  return found == impl_->hits.end() ? 0 : found->second;
}

std::string LoopbackServer::last_body(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->bodies.find(path);
  return found == impl_->bodies.end() ? std::string() : found->second;
}

}  // namespace qm::testing

namespace qm::testing {

std::string LoopbackServer::last_header(const std::string& path, const std::string& header) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->last_headers.find(path);
  if (found == impl_->last_headers.end()) return {};
  // httplib compares header names without regard to case, so "content-type" finds "Content-Type".
  const auto value = found->second.find(header);
  return value == found->second.end() ? std::string() : value->second;
}

}  // namespace qm::testing
