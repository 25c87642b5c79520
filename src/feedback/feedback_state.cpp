/*
 * Moves the feedback flow between its phases and turns each finished call into an answer the
 * caller can act on. A start hands out a new check_id, and the matching finish must bring it back.
 * In a plain run start_check gives 1, finish_check(1) makes Ready, start_submit gives 2 and
 * finish_submit(2) makes Sent.
 */
#include "feedback/feedback_state.h"

namespace qm::feedback {
namespace {

constexpr int kResourceExhausted = 8;

}  // namespace

std::string_view FeedbackPhase::label() const {
  switch (kind) {
    case Kind::Idle: return "idle";
    case Kind::Checking: return "checking";
    case Kind::Ready: return "ready";
    case Kind::Submitting: return "submitting";
    case Kind::Sent: return "sent";
    case Kind::Failed: return "failed";
  }
  return "idle";
}

std::uint64_t FeedbackState::start_check(bool has_session) {
  // Moves on even without a session, so the result of an earlier check is dropped.
  ++check_id;
  phase = has_session ? FeedbackPhase::checking() : FeedbackPhase::idle();
  return check_id;
}

FeedbackSubmitStart FeedbackState::start_submit() {
  // Refused before the counter moves, so a check still in flight keeps its id and can finish.
  if (!phase.accepts_submission()) return {FeedbackSubmitStart::Kind::NotReady, 0, phase.label()};
  ++check_id;
  phase = FeedbackPhase::submitting();
  return {FeedbackSubmitStart::Kind::Started, check_id, {}};
}

void FeedbackState::close() {
  ++check_id;
  phase = FeedbackPhase::idle();
}

FeedbackCheckFinish FeedbackState::finish_check(std::uint64_t id, Result<FeedbackAvailability, ServerClientError> result) {
  // If close() comes during check 3, check_id is 4 and the result for 3 changes nothing.
  if (id != check_id || phase.kind != FeedbackPhase::Kind::Checking) return {};
  if (result) {
    const bool can_submit = result->can_submit;
    phase = FeedbackPhase::ready(std::move(result).value());
    return {FeedbackCheckFinish::Kind::Ready, can_submit, {}};
  }
  std::string message(result.error().feedback_user_message(ServerClientError::FeedbackStep::Check));
  // The phase copies the text first; only then may the answer take the string by move.
  phase = FeedbackPhase::failed(message);
  return {FeedbackCheckFinish::Kind::Failed, false, std::move(message)};
}

FeedbackSubmitFinish FeedbackState::finish_submit(std::uint64_t id,
                                                  Result<server::FeedbackSubmitOutcome, ServerClientError> result) {
  if (id != check_id || phase.kind != FeedbackPhase::Kind::Submitting) return {};
  if (result) {
    phase = FeedbackPhase::sent();
    return {FeedbackSubmitFinish::Kind::Sent, std::move(result->feedback_id), {}};
  }
  const ServerClientError& error = result.error();
  if (error.kind == server::ServerClientErrorKind::Grpc && error.grpc_code == kResourceExhausted) {
    return {FeedbackSubmitFinish::Kind::LimitReached, {}, {}};
  }
  std::string message(error.feedback_user_message(ServerClientError::FeedbackStep::Send));
  phase = FeedbackPhase::failed(message);
  return {FeedbackSubmitFinish::Kind::Failed, {}, std::move(message)};
}

}  // namespace qm::feedback
