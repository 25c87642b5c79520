#pragma once
// An HTTP server on 127.0.0.1 and a free port that serves fixed bodies by path, on a thread of
// its own, for tests of downloads and of the web site's calls (GET and POST alike). Unknown paths
// answer 404.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace qm::testing {

// Holds a response back until the test opens it, so that a test can look at a transfer while it
// is under way. Any thread.
class ResponseGate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // True once open; false when `limit` passed first (the server then goes on regardless, so a
  // failing test never hangs on it).
  bool wait_open(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Lets a streamed body out one chunk per permit, so that a test sets the pace of a download by
// the events it sees: a slow server, without any timing. Any thread.
class ChunkPacer {
 public:
  void release(std::size_t chunks = 1) {
    {
      std::lock_guard lock(mutex_);
      permits_ += chunks;
    }
    changed_.notify_all();
  }
  // Takes one permit; false when `limit` passed first or the pacer was closed (the server then
  // ends the transfer, so a failing test never hangs on it).
  bool take(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return closed_ || permits_ > 0; }) || closed_) return false;
    --permits_;
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t permits_ = 0;
  bool closed_ = false;
};

struct ServedFile {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  bool chunked = false;  // no Content-Length, so only the receiver can bound the size
  // With a gate, a chunked body stops after `gate_after_bytes` until the gate opens; any other
  // response waits for it before it starts.
  std::shared_ptr<ResponseGate> gate = nullptr;
  std::size_t gate_after_bytes = 0;
  // With a pacer, the body is chunked and each chunk of `paced_chunk_bytes` waits for a permit.
  std::shared_ptr<ChunkPacer> pacer = nullptr;
  std::size_t paced_chunk_bytes = 16384;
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
  // The body of the latest request for the path ("" before any).
  [[nodiscard]] std::string last_body(const std::string& path) const;
  // The value of `header` in the last request for the path ("" when absent or never asked).
  [[nodiscard]] std::string last_header(const std::string& path, const std::string& header) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::testing
