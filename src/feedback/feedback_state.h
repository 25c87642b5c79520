#pragma once
// The feedback flow as a plain value: where it stands and the id of the operation whose result
// is awaited. One counter serves checks, submissions and closes: each moves it on, and a result
// counts only when it carries the current id and the phase its operation set. Any thread; the
// store keeps its copy on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/feedback_submit_types.h"
#include "server/server_client_error.h"

namespace qm::feedback {

using server::FeedbackAvailability;
using server::ServerClientError;

struct FeedbackPhase {
  enum class Kind : std::uint8_t { Idle, Checking, Ready, Submitting, Sent, Failed };
  Kind kind = Kind::Idle;
  FeedbackAvailability availability;  // Ready
  std::string message;                // Failed: the user text

  [[nodiscard]] static FeedbackPhase idle() { return {}; }
  [[nodiscard]] static FeedbackPhase checking() { return {Kind::Checking, {}, {}}; }
  [[nodiscard]] static FeedbackPhase ready(FeedbackAvailability availability) {
    return {Kind::Ready, std::move(availability), {}};
  }
  [[nodiscard]] static FeedbackPhase submitting() { return {Kind::Submitting, {}, {}}; }
  [[nodiscard]] static FeedbackPhase sent() { return {Kind::Sent, {}, {}}; }
  [[nodiscard]] static FeedbackPhase failed(std::string message) { return {Kind::Failed, {}, std::move(message)}; }

  // "idle", "checking", "ready", "submitting", "sent", "failed".
  [[nodiscard]] std::string_view label() const;
  // Ready with an allowance that lets the user send.
  [[nodiscard]] bool accepts_submission() const { return kind == Kind::Ready && availability.can_submit; }
  bool operator==(const FeedbackPhase&) const = default;
};

struct FeedbackCheckFinish {
  enum class Kind : std::uint8_t { Ignored, Ready, Failed };
  Kind kind = Kind::Ignored;
  bool can_submit = false;  // Ready
  std::string message;      // Failed
};

struct FeedbackSubmitFinish {
  enum class Kind : std::uint8_t { Ignored, Sent, LimitReached, Failed };
  Kind kind = Kind::Ignored;
  std::string feedback_id;  // Sent
  std::string message;      // Failed
};

// Whether a submission may start now.
struct FeedbackSubmitStart {
  enum class Kind : std::uint8_t { Started, NotReady };
  Kind kind = Kind::NotReady;
  std::uint64_t check_id = 0;   // Started: the submission's id
  std::string_view phase_label;  // NotReady: the phase that refused it
};

struct FeedbackState {
  FeedbackPhase phase;
  std::uint64_t check_id = 0;

  // A new check: Checking with a session, Idle without. Returns the check's id.
  std::uint64_t start_check(bool has_session);
  // From Ready with an allowance only; the allowance is dropped.
  FeedbackSubmitStart start_submit();
  // Idle, and whatever is in flight is stale.
  void close();

  // An error becomes Failed with the feedback check's user text.
  FeedbackCheckFinish finish_check(std::uint64_t id, Result<FeedbackAvailability, ServerClientError> result);
  // The rolling limit (gRPC code 8) leaves Submitting for the store to start a new check; any
  // other error becomes Failed with the feedback send's user text.
  FeedbackSubmitFinish finish_submit(std::uint64_t id, Result<server::FeedbackSubmitOutcome, ServerClientError> result);
};

}  // namespace qm::feedback
