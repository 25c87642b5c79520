#pragma once
// The feedback submission as its callers see it: what goes out, the service's receipt, and the
// blocking call. A submission is sent exactly once: never retried, and its failure leaves the
// client's cached channel as it was. Any thread but the UI thread (the call blocks).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm/result.h"
#include "server/account_status_types.h"
#include "server/server_client.h"
#include "server/server_client_error.h"

namespace quimbral::v1 {
class SubmitFeedbackRequest;
}

namespace qm::server {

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
