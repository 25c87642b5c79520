#pragma once
// The feedback calls as their callers see them. The availability: the allowance as the service
// sent it, fetched through the retry rule. The submission: what goes out, the service's receipt,
// and the call; a submission is sent exactly once: never retried, and its failure leaves the
// client's cached channel as it was. Both log their start and outcome. Any thread but the UI
// thread (the calls block).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/server_client.h"
#include "server/server_client_error.h"

namespace quimbral::v1 {
class FeedbackAvailability;
class SubmitFeedbackRequest;
}

namespace qm::server {

// The allowance as sent, unchecked; an absent retry time stays absent.
[[nodiscard]] FeedbackAvailability feedback_availability_from_proto(const quimbral::v1::FeedbackAvailability& message);

// An answer without availability is the Contract error "feedback response is missing availability".
[[nodiscard]] Result<FeedbackAvailability, ServerClientError> fetch_feedback_availability(const ServerClient& client,
                                                                                          std::string session_token);

struct FeedbackSystemInfo {
  std::string app_version;
  std::string os;
  std::string arch;
  std::optional<std::string> os_version;
  bool operator==(const FeedbackSystemInfo&) const = default;
};

// The newest history entry, as the service receives it.
struct FeedbackLastLookup {
  std::string word;
  std::string source_language;
  std::string target_language;
  std::optional<std::string> result;
  std::optional<std::string> source_app_name;
  std::optional<std::string> source_window_title;
  std::optional<std::string> captured_at;  // RFC 3339
  bool operator==(const FeedbackLastLookup&) const = default;
};

struct FeedbackTiming {
  std::string label;
  std::uint64_t duration_ms = 0;
  bool operator==(const FeedbackTiming&) const = default;
};

struct FeedbackSubmitRequest {
  std::string message;
  std::optional<FeedbackSystemInfo> system_info;
  std::optional<FeedbackLastLookup> last_lookup;
  std::optional<std::string> screenshot;  // the file's bytes
  std::vector<FeedbackTiming> timings;
};

struct FeedbackSubmitOutcome {
  std::string feedback_id;  // as the service sent it, even empty
  FeedbackAvailability availability;
  bool operator==(const FeedbackSubmitOutcome&) const = default;
};

// Every field moved into the message field of the same meaning; absent ones stay absent.
[[nodiscard]] quimbral::v1::SubmitFeedbackRequest submit_feedback_request_to_proto(FeedbackSubmitRequest request);

// Logs the message's length in characters and the screenshot's in bytes, never their contents.
// An answer without availability is the Contract error "feedback response is missing availability".
[[nodiscard]] Result<FeedbackSubmitOutcome, ServerClientError> submit_feedback(const ServerClient& client,
                                                                              std::string session_token,
                                                                              FeedbackSubmitRequest request);

}  // namespace qm::server
