/*
 * Builds the client's errors and turns them into text for logs and for users. The factories fix
 * the kind and whether a retry makes sense, which for a gRPC error depends on its status code. The
 * text methods then read only those stored fields: display and structural_dump serve diagnostics,
 * while the three user message methods choose fixed sentences by kind and code and leave the
 * service's own message out.
 */
#include "server/server_client_error.h"

#include <array>

#include <fmt/format.h>

namespace qm::server {
namespace {

// Indexed by the status code itself, so the order is fixed: entry 4 is DeadlineExceeded, entry 16
// Unauthenticated.
constexpr std::array<std::string_view, 17> kGrpcCodeNames = {
    "Ok",       "Cancelled",         "Unknown",           "InvalidArgument", "DeadlineExceeded", "NotFound",
    "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",  "OutOfRange",
    "Unimplemented", "Internal",         "Unavailable",       "DataLoss",        "Unauthenticated"};

constexpr int kResourceExhausted = 8;
constexpr int kUnauthenticated = 16;

// The lower-case names are for display(); variant_name has the capitalised ones for
// structural_dump(). Neither switch has a default, so a compiler that warns about unhandled
// enumerators can point out a new kind; the return after the switch serves only values outside the
// enumeration.
std::string_view kind_label(ServerClientErrorKind kind) {
  switch (kind) {
    case ServerClientErrorKind::Runtime: return "runtime";
    case ServerClientErrorKind::Endpoint: return "endpoint";
    case ServerClientErrorKind::Transport: return "transport";
    case ServerClientErrorKind::Grpc: return "grpc";
    case ServerClientErrorKind::Contract: return "contract";
    case ServerClientErrorKind::Cancelled: return "cancelled";
  }
  return "runtime";
}

std::string_view variant_name(ServerClientErrorKind kind) {
  switch (kind) {
    case ServerClientErrorKind::Runtime: return "Runtime";
    case ServerClientErrorKind::Endpoint: return "Endpoint";
    case ServerClientErrorKind::Transport: return "Transport";
    case ServerClientErrorKind::Grpc: return "Grpc";
    case ServerClientErrorKind::Contract: return "Contract";
    case ServerClientErrorKind::Cancelled: return "Cancelled";
  }
  return "Runtime";
}

std::string optional_count(const std::optional<std::uint32_t>& count) {
  return count ? fmt::format("Some({})", *count) : std::string("None");
}

// Leaves the gRPC code, the operation and both counts at their defaults; grpc() fills in the first
// two afterwards.
ServerClientError make(ServerClientErrorKind kind, std::string message, bool retryable) {
  ServerClientError error;
  error.kind = kind;
  error.message = std::move(message);
  error.retryable = retryable;
  return error;
}

}  // namespace

std::string_view label(ServerOperation operation) {
  switch (operation) {
    case ServerOperation::DefineWord: return "define_word";
    case ServerOperation::DefineWordStream: return "define_word_stream";
    case ServerOperation::GetAccountStatus: return "get_account_status";
    case ServerOperation::GetFeedbackAvailability: return "get_feedback_availability";
    case ServerOperation::SubmitFeedback: return "submit_feedback";
  }
  return "define_word";
}

// Takes any int, since a peer may send a number outside the table: 14 gives "Unavailable", 99
// gives "Code99" and -1 gives "Code-1".
std::string grpc_code_name(int code) {
  if (code >= 0 && code < static_cast<int>(kGrpcCodeNames.size())) return std::string(kGrpcCodeNames[code]);
  return fmt::format("Code{}", code);
}

// Each set bit of the mask is a retryable code: 4 DeadlineExceeded, 10 Aborted, 13 Internal and 14
// Unavailable. For 14 the shift leaves 1, so true; for 8 it leaves 0x64, whose lowest bit is 0, so
// false. The range test must come first, because shifting a 32-bit value by a negative count or by
// 32 and more is undefined.
bool grpc_code_is_retryable(int code) { return code >= 0 && code < 32 && ((0x6410U >> code) & 1U) != 0; }

ServerClientError ServerClientError::runtime(std::string message) {
  return make(ServerClientErrorKind::Runtime, std::move(message), true);
}
ServerClientError ServerClientError::endpoint(std::string message) {
  return make(ServerClientErrorKind::Endpoint, std::move(message), false);
}
ServerClientError ServerClientError::transport(std::string message) {
  return make(ServerClientErrorKind::Transport, std::move(message), true);
}
// The one factory whose retryable flag is not fixed: Unavailable may be tried again,
// Unauthenticated may not. The code is stored as it came, even when it has no name.
ServerClientError ServerClientError::grpc(ServerOperation operation, int code, std::string message) {
  auto error = make(ServerClientErrorKind::Grpc, std::move(message), grpc_code_is_retryable(code));
  error.grpc_code = code;
  error.operation = operation;
  return error;
}
ServerClientError ServerClientError::contract(std::string message) {
  return make(ServerClientErrorKind::Contract, std::move(message), false);
}
ServerClientError ServerClientError::cancelled() {
  return make(ServerClientErrorKind::Cancelled, "AI lookup was cancelled.", false);
}

// A gRPC error also names its call and code, as in "grpc submit_feedback Unavailable: " followed
// by the message; the other kinds give only their label, as in "contract: " and the message.
std::string ServerClientError::display() const {
  if (kind == ServerClientErrorKind::Grpc) {
    return fmt::format("grpc {} {}: {}", label(operation), grpc_code_name(grpc_code), message);
  }
  return fmt::format("{}: {}", kind_label(kind), message);
}

std::string ServerClientError::structural_dump() const {
  // Only the Grpc kind carries fields of its own, so only it gets a braced part. The doubled
  // braces are fmt's escape for single ones.
  const std::string kind_text =
      kind == ServerClientErrorKind::Grpc
          ? fmt::format("Grpc {{ code: {}, operation: \"{}\" }}", grpc_code_name(grpc_code), label(operation))
          : std::string(variant_name(kind));
  return fmt::format(
      "ServerClientError {{ kind: {}, message: \"{}\", retryable: {}, attempt_count: {}, retry_count: {} }}",
      kind_text, message, retryable, optional_count(attempt_count), optional_count(retry_count));
}

// Returns views of string literals, so the text stays valid after the error is gone. Only code 16
// has its own sentence among the gRPC codes.
std::string_view ServerClientError::user_message() const {
  switch (kind) {
    case ServerClientErrorKind::Runtime:
    case ServerClientErrorKind::Transport: return "Could not reach Quimbral account services.";
    case ServerClientErrorKind::Endpoint: return "Quimbral server endpoint is not configured correctly.";
    case ServerClientErrorKind::Grpc:
      return grpc_code == kUnauthenticated ? "Quimbral account session is not accepted by the API."
                                           : "Could not load Quimbral account status.";
    case ServerClientErrorKind::Contract: return "Could not load Quimbral account status.";
    case ServerClientErrorKind::Cancelled: return "Quimbral account request was cancelled.";
  }
  return "Could not load Quimbral account status.";
}

std::string_view ServerClientError::feedback_user_message(FeedbackStep step) const {
  const std::string_view account_text = user_message();
  // The general account sentence stands for "nothing more specific is known" and is replaced by
  // one for the feedback step. A gRPC error with code 8 while sending becomes "Could not send
  // Quimbral feedback.", while code 16 keeps its session sentence. The comparison is by text, so a
  // change of that sentence in user_message() must be made here too, or the account wording would
  // reach feedback users.
  if (account_text != "Could not load Quimbral account status.") return account_text;
  switch (step) {
    case FeedbackStep::Check: return "Could not check Quimbral feedback availability.";
    case FeedbackStep::Send: return "Could not send Quimbral feedback.";
  }
  return "Could not send Quimbral feedback.";
}

std::string_view ServerClientError::ai_user_message() const {
  switch (kind) {
    case ServerClientErrorKind::Runtime:
    case ServerClientErrorKind::Transport: return "Could not reach Quimbral AI services.";
    case ServerClientErrorKind::Endpoint: return "Quimbral server endpoint is not configured correctly.";
    case ServerClientErrorKind::Grpc:
      // Here an exhausted allowance has a sentence of its own, unlike in user_message(), where
      // code 8 falls under the general one.
      if (grpc_code == kResourceExhausted) return "AI Context limit reached. Upgrade or wait for the next refill.";
      if (grpc_code == kUnauthenticated) return "Sign in to use AI Context.";
      return "Could not finish Quimbral AI lookup.";
    case ServerClientErrorKind::Contract: return "Could not finish Quimbral AI lookup.";
    case ServerClientErrorKind::Cancelled: return "AI lookup was cancelled.";
  }
  return "Could not finish Quimbral AI lookup.";
}

}  // namespace qm::server
