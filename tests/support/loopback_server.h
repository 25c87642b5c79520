#pragma once
// An HTTP server on 127.0.0.1 and a free port that serves fixed bodies by path, on a thread of
// its own, for tests of downloads. Unknown paths answer 404.
#include <memory>
#include <string>

namespace qm::testing {

struct ServedFile {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  bool chunked = false;  // no Content-Length, so only the receiver can bound the size
};

class LoopbackServer {
 public:
  LoopbackServer();  // listening when it returns
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // Any thread; a later call for the same path replaces the body.
  void serve(const std::string& path, ServedFile file);
  [[nodiscard]] std::string url(const std::string& path) const;
  // How many requests asked for the path.
  [[nodiscard]] int hits(const std::string& path) const;
  // The value of `header` in the last request for the path ("" when absent or never asked).
  [[nodiscard]] std::string last_header(const std::string& path, const std::string& header) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::testing
