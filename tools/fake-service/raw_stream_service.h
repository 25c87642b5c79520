#pragma once
// A stand-in service that answers every gRPC call on 127.0.0.1 with scripted bytes, below what a
// real gRPC server would ever send: a message body that is not a protocol message, a body that
// arrives one byte at a time, or a "grpc-status" trailer with any text at all. It speaks just
// enough HTTP/2 (settings, pings, one response per request stream) for the gRPC client to take
// it for a server. Tests only.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qm::fake_service {

struct RawAnswer {
  std::string body;  // the response's DATA bytes, gRPC length prefixes included
  // Zero: the body goes out at once. Otherwise one byte of it after each interval.
  std::chrono::milliseconds byte_interval{0};
  // The "grpc-status" trailer's text after the body; nothing: the stream stays open.
  std::optional<std::string> status;
  std::string status_message;
};

// `message` with gRPC's five-byte prefix (not compressed, big-endian length).
[[nodiscard]] std::string grpc_frame(const std::string& message);

class RawStreamService {
 public:
  // Listens when the constructor returns; every request on every connection gets `answer`.
  explicit RawStreamService(RawAnswer answer);
  ~RawStreamService();  // closes the listener and every connection
  RawStreamService(const RawStreamService&) = delete;
  RawStreamService& operator=(const RawStreamService&) = delete;

  [[nodiscard]] std::string url() const;  // "http://127.0.0.1:{port}"
  // Requests that reached the end of their headers and body.
  [[nodiscard]] int requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::fake_service
