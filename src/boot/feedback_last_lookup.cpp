#include "boot/feedback_last_lookup.h"

#include <optional>
#include <vector>

namespace qm::boot {

void FeedbackLastLookup::submit_feedback(std::string message, bool include_details, bool include_last_lookup) {
  std::optional<feedback::FeedbackLookupAttachment> attachment;
  if (include_last_lookup) {
    // The current run's timings, which need not be the run the newest entry records.
    std::vector<server::FeedbackTiming> timings;
    if (const auto& run = lookup_flow_ ? lookup_flow_->active_run() : nullptr) {
      for (const auto& entry : run->run().timeline) timings.push_back({std::string(entry.label), entry.elapsed_ms});
    }
    attachment = feedback::lookup_attachment(history_->state().entries, std::move(timings));
  }
  feedback_->submit(std::move(message), include_details, std::move(attachment));
}

}  // namespace qm::boot
