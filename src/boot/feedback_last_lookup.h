#pragma once
// Sending feedback with the last lookup attached: the newest history entry with the current
// run's timings, which live in the history and the lookup flow, above the feedback area. Main
// thread only.
#include <memory>
#include <string>

#include "feedback/feedback_commands.h"
#include "feedback/feedback_store.h"
#include "history/history_service.h"
#include "lookup/lookup_flow.h"

namespace qm::boot {

class FeedbackLastLookup final : public feedback::FeedbackSubmission {
 public:
  FeedbackLastLookup(std::shared_ptr<feedback::FeedbackStore> feedback, std::shared_ptr<history::HistoryService> history,
                     std::shared_ptr<lookup::LookupFlow> lookup_flow)
      : feedback_(std::move(feedback)), history_(std::move(history)), lookup_flow_(std::move(lookup_flow)) {}

  void submit_feedback(std::string message, bool include_details, bool include_last_lookup) override;

 private:
  std::shared_ptr<feedback::FeedbackStore> feedback_;
  std::shared_ptr<history::HistoryService> history_;
  std::shared_ptr<lookup::LookupFlow> lookup_flow_;
};

}  // namespace qm::boot
