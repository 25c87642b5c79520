/*
 * Carries feedback to the service and reads back the allowance. Both calls follow the same course:
 * log the start, make the call, fold a client error, an answer without availability or a good
 * answer into one Result, then log the outcome with the elapsed time. A submission is first
 * converted into its protobuf message by moving its strings out, so whatever the log needs from
 * the request is read before that. The same availability conversion serves both calls.
 */
#include "server/feedback_submit.h"

#include <chrono>

#include "log/log.h"
#include "qm/text.h"
#include "server/server_calls.h"

namespace qm::server {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::server::client";
constexpr const char* kOperation = "server_feedback_submit";
constexpr const char* kFeedbackOperation = "server_feedback_availability";

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Clamped so that a negative count cannot wrap to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

FeedbackAvailability feedback_availability_from_proto(const v1::FeedbackAvailability& message) {
  FeedbackAvailability value{message.can_submit(), message.remaining_24h(), std::nullopt};
  // An unset protobuf field reads as its default, so the presence test is what keeps an absent
  // retry time absent.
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
  // Only a starting value; one of the three branches below replaces it before the result is
  // logged.
  Result<FeedbackAvailability, ServerClientError> result = Err{ServerClientError::contract("")};
  if (!answer) {
    result = Err{std::move(answer).error()};
  } else if (!answer->has_availability()) {
    // Without this test an unset availability would read as default values and look like an
    // allowance the service had sent.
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

// Takes the request by value so that its strings, and above all the screenshot's bytes, can be
// moved instead of copied. A caller that moves its request in must not read it afterwards.
v1::SubmitFeedbackRequest submit_feedback_request_to_proto(FeedbackSubmitRequest request) {
  v1::SubmitFeedbackRequest message;
  message.set_message(std::move(request.message));
  if (request.system_info) {
    // Calling mutable_system_info() marks the sub-message as present even if nothing is set in it,
    // so it is reached only when the request has system information. With no os_version, the
    // message has system_info but leaves that one field unset.
    auto& info = *message.mutable_system_info();
    info.set_app_version(std::move(request.system_info->app_version));
    info.set_os(std::move(request.system_info->os));
    info.set_arch(std::move(request.system_info->arch));
    if (request.system_info->os_version) info.set_os_version(std::move(*request.system_info->os_version));
  }
  if (request.last_lookup) {
    // As above, touching the sub-message creates it. The three plain strings are set even when
    // empty, while the optional ones are set only if they hold a value.
    auto& lookup = *message.mutable_last_lookup();
    FeedbackLastLookup& from = *request.last_lookup;
    lookup.set_word(std::move(from.word));
    lookup.set_source_language(std::move(from.source_language));
    lookup.set_target_language(std::move(from.target_language));
    if (from.result) lookup.set_result(std::move(*from.result));
    if (from.source_app_name) lookup.set_source_app_name(std::move(*from.source_app_name));
    if (from.source_window_title) lookup.set_source_window_title(std::move(*from.source_window_title));
    if (from.captured_at) lookup.set_captured_at(std::move(*from.captured_at));
  }
  if (request.screenshot) message.set_screenshot(std::move(*request.screenshot));
  // The timings keep their order, and an empty list adds no entries.
  for (auto& timing : request.timings) {
    auto& out = *message.add_timings();
    out.set_label(std::move(timing.label));
    out.set_duration_ms(timing.duration_ms);
  }
  return message;
}

Result<FeedbackSubmitOutcome, ServerClientError> submit_feedback(const ServerClient& client, std::string session_token,
                                                                 FeedbackSubmitRequest request) {
  const auto start = std::chrono::steady_clock::now();
  const std::string endpoint = client.endpoint().url;
  // This record must come before the conversion, which moves the message and screenshot out of the
  // request; afterwards their sizes could no longer be relied on. A missing screenshot is logged
  // as 0 bytes, the same as an empty one.
  log::info(kTarget, "Submitting feedback",
            {{"operation", kOperation}, {"endpoint", endpoint}, {"endpoint_source", label(client.endpoint().source)},
             {"message_chars", static_cast<std::uint64_t>(text::count_code_points(request.message))},
             {"has_system_info", request.system_info.has_value()},
             {"has_last_lookup", request.last_lookup.has_value()},
             {"screenshot_bytes", static_cast<std::uint64_t>(request.screenshot ? request.screenshot->size() : 0)},
             {"timing_count", static_cast<std::uint64_t>(request.timings.size())}});
  auto answer = submit_feedback_once(client, session_token, submit_feedback_request_to_proto(std::move(request)));
  Result<FeedbackSubmitOutcome, ServerClientError> result = Err{ServerClientError::contract("")};
  if (!answer) {
    result = Err{std::move(answer).error()};
  } else if (!answer->has_availability()) {
    // The answer's id is not passed on in this case: a caller gets either a receipt with both id
    // and availability, or an error.
    result = Err{ServerClientError::contract("feedback response is missing availability")};
  } else {
    // The id is taken without a check, so an empty one still counts as success.
    result = FeedbackSubmitOutcome{answer->id(), feedback_availability_from_proto(answer->availability())};
  }
  if (result) {
    log::info(kTarget, "Feedback submitted",
              {{"operation", kOperation}, {"endpoint", endpoint}, {"feedback_id", result->feedback_id},
               {"remaining_24h", result->availability.remaining_24h}, {"elapsed_ms", elapsed_ms(start)}});
  } else {
    log::warn(kTarget, "Feedback submit failed",
              {{"operation", kOperation}, {"endpoint", endpoint}, {"error", result.error().display()},
               {"elapsed_ms", elapsed_ms(start)}});
  }
  return result;
}

}  // namespace qm::server
