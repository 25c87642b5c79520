/*
 * Serves HTTP/2 from one poll loop on its own thread, with the frames built by hand. Received
 * bytes gather in a connection's input buffer, whole frames are taken from it, and a finished
 * request gets a response entry whose headers are queued at once. On the next round the body and
 * trailers that are due join the output buffer, which is sent as far as the socket takes it. The
 * constructor has the port and a wake pipe ready before it starts the thread; the destructor
 * writes to the pipe and joins the thread before it closes what the thread polls.
 */
#include "raw_stream_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qm::fake_service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoAway = 7;
// Two flags share the value 0x1: it means "end of stream" on DATA and HEADERS, and "acknowledged"
// on SETTINGS and PING, so a flag is read only together with its frame type.
constexpr std::uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4;

// Puts the nine-byte header before the payload: 24-bit length, type, flags and stream id, all
// big-endian. Five DATA bytes on stream 1 give 00 00 05 00 00 00 00 00 01 and then the bytes. The
// payload is not split here, so advance() cuts the body before it calls.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string out;
  const auto length = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>((length >> 16) & 0xff);
  out += static_cast<char>((length >> 8) & 0xff);
  out += static_cast<char>(length & 0xff);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  const std::uint32_t id = stream & 0x7fffffffU;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((id >> shift) & 0xff);
  out += payload;
  return out;
}

// An HPACK string literal without Huffman coding; the texts here are short (< 127 bytes) or
// given the multi-byte length form.
std::string hpack_string(std::string_view text) {
  std::string out;
  std::size_t length = text.size();
  // The length has seven bits in the first byte, whose clear top bit says "no Huffman". From 127
  // on, that byte is 127 and the rest follows in groups of seven bits, lowest first: 300 leaves
  // 173, written as ad 01, so the prefix is 7f ad 01.
  if (length < 127) {
    out += static_cast<char>(length);
  } else {
    out += static_cast<char>(127);
    length -= 127;
    while (length >= 128) {
      out += static_cast<char>((length & 0x7f) | 0x80);
      length >>= 7;
    }
    out += static_cast<char>(length);
  }
  out += text;
  return out;
}

// A header field "literal without indexing, new name".
std::string hpack_field(std::string_view name, std::string_view value) {
  // The leading zero byte keeps the field out of the peer's dynamic table, so no table state has
  // to be tracked between responses.
  return std::string(1, '\0') + hpack_string(name) + hpack_string(value);
}

// Progress of one stream's answer. A finished entry stays in the map, which keeps start_response()
// from answering the same stream twice.
struct Response {
  std::size_t sent = 0;  // body bytes out
  Clock::time_point next_byte;
  bool done = false;
};

// `in` may end in a partial frame and `out` holds what the socket has not yet taken. Nothing here
// closes `fd`; serve() must do so before it drops the entry.
struct Connection {
  int fd = -1;
  std::string in;
  std::string out;
  bool preface_seen = false;
  std::map<std::uint32_t, Response> responses;
};

}  // namespace

// "abc" becomes 00 00 00 00 03 followed by its three bytes.
std::string grpc_frame(const std::string& message) {
  std::string out(1, '\0');
  const auto length = static_cast<std::uint32_t>(message.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
  return out + message;
}

// Everything the thread reads is set before it starts and needs no lock. `requests` changes while
// other threads may read it, hence the atomic.
struct RawStreamService::Impl {
  RawAnswer answer;
  int listener = -1;
  int wake[2] = {-1, -1};
  int port = 0;
  std::atomic<int> requests{0};
  std::thread thread;

  // Queues only the headers, without the end-of-stream flag, so the body can follow from
  // advance(). The first paced byte is due at once; the interval separates the later ones.
  void start_response(Connection& c, std::uint32_t stream) {
    if (c.responses.contains(stream)) return;
    requests.fetch_add(1);
    c.out += frame(kHeaders, kEndHeaders, stream,
                   "\x88" + hpack_field("content-type", "application/grpc"));  // :status 200
    c.responses[stream] = Response{0, Clock::now(), false};
  }

  // Sends what is due; the time of the next due byte, if any.
  std::optional<Clock::time_point> advance(Connection& c) {
    // Stays empty when no stream waits for a time, which lets serve() poll without a timeout.
    std::optional<Clock::time_point> next;
    const auto now = Clock::now();
    for (auto& [stream, response] : c.responses) {
      if (response.done) continue;
      if (answer.byte_interval.count() == 0) {
        // Body in DATA frames of at most 16 KiB, the peer's smallest allowed frame size.
        while (response.sent < answer.body.size()) {
          const std::size_t n = std::min<std::size_t>(16384, answer.body.size() - response.sent);
          c.out += frame(kData, 0, stream, std::string_view(answer.body).substr(response.sent, n));
          response.sent += n;
        }
      } else {
        // The due time moves on from the previous due time, not from now, so a late wake-up
        // catches up. With a 10 ms interval and a wake-up at 25 ms, the bytes due at 0, 10 and 20
        // go out together and the next is due at 30.
        while (response.sent < answer.body.size() && now >= response.next_byte) {
          c.out += frame(kData, 0, stream, std::string_view(answer.body).substr(response.sent, 1));
          ++response.sent;
          response.next_byte += answer.byte_interval;
        }
        if (response.sent < answer.body.size()) {
          next = next ? std::min(*next, response.next_byte) : response.next_byte;
          continue;
        }
      }
      // The trailers carry the end-of-stream flag and must come after the last body byte. Without
      // a status nothing ends the stream, yet it counts as done, so later rounds skip it.
      if (answer.status) {
        std::string block = hpack_field("grpc-status", *answer.status);
        if (!answer.status_message.empty()) block += hpack_field("grpc-message", answer.status_message);
        c.out += frame(kHeaders, kEndHeaders | kEndStream, stream, block);
      }
      response.done = true;
    }
    return next;
  }

  // Handles the complete frames in `c.in`; false when the connection is to be closed.
  bool take_frames(Connection& c) {
    // The client's fixed opening bytes come before any frame. A partial one waits for more input;
    // a wrong one closes the connection.
    if (!c.preface_seen) {
      if (c.in.size() < kPreface.size()) return true;
      if (c.in.compare(0, kPreface.size(), kPreface) != 0) return false;
      c.in.erase(0, kPreface.size());
      c.preface_seen = true;
      // HTTP/2 wants the server's SETTINGS as its first frame. Nothing is queued earlier, because
      // requests are read only after this point.
      c.out += frame(kSettings, 0, 0, "");
    }
    while (c.in.size() >= 9) {
      const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(c.in[i]); };
      const std::uint32_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
      // An incomplete frame stays in the buffer with its header and is parsed again when more
      // bytes arrive.
      if (c.in.size() < 9 + length) return true;
      const std::uint8_t type = byte(3);
      const std::uint8_t flags = byte(4);
      const std::uint32_t stream = ((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
      const std::string payload = c.in.substr(9, length);
      c.in.erase(0, 9 + length);
      switch (type) {
        case kSettings:
          // Acknowledgements are not answered in turn, or the two sides would echo each other
          // without end.
          if (!(flags & kAck)) c.out += frame(kSettings, kAck, 0, "");
          break;
        case kPing:
          if (!(flags & kAck)) c.out += frame(kPing, kAck, 0, payload);
          break;
        case kHeaders:
        case kData:
          // The request counts once the client has ended its side, on HEADERS or DATA. Its headers
          // are never decoded, so the method called makes no difference.
          if (flags & kEndStream) start_response(c, stream);
          break;
        // Stops the body of a cancelled stream; frames already in the output buffer still go out.
        case kRstStream: c.responses.erase(stream); break;
        case kGoAway: return false;
        default: break;  // window updates, priorities, continuations: nothing to do
      }
    }
    return true;
  }

  // Each round queues what is due, polls, accepts one connection at most, then reads and writes. A
  // response started while reading gets its body at the start of the next round.
  void serve() {
    std::vector<Connection> connections;
    for (;;) {
      std::optional<Clock::time_point> next;
      for (auto& c : connections) {
        if (auto due = advance(c)) next = next ? std::min(*next, *due) : *due;
      }
      // Slot 0 is the wake pipe, slot 1 the listener, and connection i has slot i + 2.
      std::vector<pollfd> polled{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (auto& c : connections) {
        // POLLOUT is asked for only with output waiting; an idle socket is nearly always writable
        // and would make the loop spin.
        polled.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      }
      int timeout = -1;
      if (next) {
        // A due time already past must give 0, since a negative timeout means to wait without
        // limit.
        timeout = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count()));
      }
      if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
      if (polled[0].revents) break;
      if (polled[1].revents & POLLIN) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) connections.push_back(Connection{fd, {}, {}, false, {}});
      }
      for (std::size_t i = 0; i < connections.size();) {
        Connection& c = connections[i];
        // A connection accepted in this round has no slot yet and counts as having no events.
        const short events = polled.size() > i + 2 ? polled[i + 2].revents : 0;
        bool keep = true;
        if (events & (POLLIN | POLLHUP | POLLERR)) {
          char buffer[16384];
          const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
          if (n > 0) {
            c.in.append(buffer, static_cast<std::size_t>(n));
            keep = take_frames(c);
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            keep = false;
          }
        }
        if (keep && !c.out.empty()) {
          // The socket does not block, so a partial send just leaves the rest in the buffer.
          // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
          // would end the process.
          const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
          if (n > 0) c.out.erase(0, static_cast<std::size_t>(n));
          if (n < 0 && errno != EAGAIN && errno != EINTR) keep = false;
        }
        if (keep) {
          ++i;
        } else {
          ::close(c.fd);
          // Events of the connections after this one are not lost: poll reports them again while
          // their data is unread.
          connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
          // The pollfd list no longer matches; the next round rebuilds it.
          break;
        }
      }
    }
    for (auto& c : connections) ::close(c.fd);
  }
};

RawStreamService::RawStreamService(RawAnswer answer) : impl_(std::make_unique<Impl>()) {
  impl_->answer = std::move(answer);
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, so the system picks a free one, and getsockname() below reads it back for
  // url().
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("raw stream service could not listen");
  }
  impl_->port = ntohs(address.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

RawStreamService::~RawStreamService() {
  // One byte makes the pipe readable and ends the loop. The descriptors may be closed only after
  // the join, as the thread polls them until then.
  const char byte = 0;
  (void)!::write(impl_->wake[1], &byte, 1);
  impl_->thread.join();
  ::close(impl_->listener);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

std::string RawStreamService::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
int RawStreamService::requests() const { return impl_->requests.load(); }

}  // namespace qm::fake_service
