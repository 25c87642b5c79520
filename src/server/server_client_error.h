#pragma once
// The one failure record of the service client and its calls. Logs show `display()`; people only
// ever see one of the two fixed sentences (`user_message` on the account and feedback screens,
// `ai_user_message` in the lookup overlay), never the technical message. A plain value: copy it
// into task results and state freely. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::server {

enum class ServerClientErrorKind : std::uint8_t {
  Runtime = 0,    // the client's runtime or its lock failed
  Endpoint = 1,   // the endpoint cannot be used (invalid URL, TLS configuration refused)
  Transport = 2,  // the connection could not be established
  Grpc = 3,       // a non-OK gRPC status; `grpc_code` and `operation` say which
  Contract = 4,   // a request could not be built, or an answer broke the protocol
  Cancelled = 5,  // the caller abandoned the call
};

// The failed call, for Grpc errors.
enum class ServerOperation : std::uint8_t {
  DefineWord,
  DefineWordStream,
  GetAccountStatus,
  GetFeedbackAvailability,
  SubmitFeedback,
};
[[nodiscard]] std::string_view label(ServerOperation operation);  // "define_word", ...

// "Ok", "Cancelled", ... "Unauthenticated"; codes past 16 read "Code{n}".
[[nodiscard]] std::string grpc_code_name(int code);
// Codes 4, 10, 13 and 14: the ones the retry rule may try again.
[[nodiscard]] bool grpc_code_is_retryable(int code);

struct ServerClientError {
  ServerClientErrorKind kind = ServerClientErrorKind::Runtime;
  int grpc_code = 0;                                    // Grpc only
  ServerOperation operation = ServerOperation::DefineWord;  // Grpc only
  std::string message;
  bool retryable = false;
  std::optional<std::uint32_t> attempt_count;  // set only by the AI definition call
  std::optional<std::uint32_t> retry_count;

  // A runtime that cannot be built or a failed lock may work on the next try: retryable.
  [[nodiscard]] static ServerClientError runtime(std::string message);
  [[nodiscard]] static ServerClientError endpoint(std::string message);
  [[nodiscard]] static ServerClientError transport(std::string message);  // retryable
  [[nodiscard]] static ServerClientError grpc(ServerOperation operation, int code, std::string message);
  [[nodiscard]] static ServerClientError contract(std::string message);
  [[nodiscard]] static ServerClientError cancelled();  // "AI lookup was cancelled."

  // "grpc {operation} {code name}: {message}" for Grpc, "{kind label}: {message}" otherwise.
  [[nodiscard]] std::string display() const;
  // Every field by name, in declaration order; only for the message the process stops with.
  [[nodiscard]] std::string structural_dump() const;
  [[nodiscard]] std::string_view user_message() const;
  [[nodiscard]] std::string_view ai_user_message() const;
  // The feedback dialog's texts: user_message, except that where it would speak of the account
  // status it names the feedback step that failed.
  enum class FeedbackStep : std::uint8_t { Check, Send };
  [[nodiscard]] std::string_view feedback_user_message(FeedbackStep step) const;

  bool operator==(const ServerClientError&) const = default;
};

}  // namespace qm::server
