#pragma once
// The feedback submission's plain values: what goes out and the service's receipt. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/account_status_types.h"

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

}  // namespace qm::server
