/*
 * Asks the service for the feedback allowance and turns the protobuf answer into the client's own
 * value type. The fetch logs its start, makes the call through get_feedback_availability, folds
 * each way it can end into one Result, then logs that outcome with the elapsed time.
 */
#include "server/feedback_availability.h"

#include <chrono>

#include "log/log.h"
#include "server/server_calls.h"

namespace qm::server {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::server::client";
constexpr const char* kFeedbackOperation = "server_feedback_availability";

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Clamped because a negative count would wrap to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

FeedbackAvailability feedback_availability_from_proto(const v1::FeedbackAvailability& message) {
  FeedbackAvailability value{message.can_submit(), message.remaining_24h(), std::nullopt};
  // Protobuf returns a default value for an unset field, so presence must be tested to keep "no
  // retry time" distinct from a real one.
  if (message.has_retry_after()) value.retry_after = message.retry_after();
  return value;
}

Result<FeedbackAvailability, ServerClientError> fetch_feedback_availability(const ServerClient& client,
                                                                            std::string session_token) {
  const auto start = std::chrono::steady_clock::now();
  const std::string endpoint = client.endpoint().url;
  log::info(kTarget, "Fetching feedback availability",
            {{"operation", kFeedbackOperation}, {"endpoint", endpoint},
             {"endpoint_source", label(client.endpoint().source)}});
  auto answer = get_feedback_availability(client, session_token);
  // A placeholder that lets one variable reach the logging below; each of the three branches
  // overwrites it.
  Result<FeedbackAvailability, ServerClientError> result = Err{ServerClientError::contract("")};
  if (!answer) {
    result = Err{std::move(answer).error()};
  } else if (!answer->has_availability()) {
    // Reading an unset availability would yield default values that pass for a real allowance, so
    // its absence is made an error.
    result = Err{ServerClientError::contract("feedback response is missing availability")};
  } else {
    result = feedback_availability_from_proto(answer->availability());
  }
  if (result) {
    log::info(kTarget, "Fetched feedback availability",
              {{"operation", kFeedbackOperation}, {"endpoint", endpoint}, {"can_submit", result->can_submit},
               {"remaining_24h", result->remaining_24h}, {"elapsed_ms", elapsed_ms(start)}});
  } else {
    log::warn(kTarget, "Feedback availability fetch failed",
              {{"operation", kFeedbackOperation}, {"endpoint", endpoint}, {"error", result.error().display()},
               {"elapsed_ms", elapsed_ms(start)}});
  }
  return result;
}

}  // namespace qm::server
