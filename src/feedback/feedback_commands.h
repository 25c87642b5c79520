#pragma once
// The feedback dialog's verbs, beside the feedback state. The feedback store implements
// FeedbackCommands. Sending may attach the last lookup, which lives in the history and the
// lookup flow, above this area: the program's own adapter implements FeedbackSubmission. Both
// return at once; the store's notification brings the outcome back. Main thread only.
#include <string>

namespace qm::feedback {

class FeedbackCommands {
 public:
  virtual ~FeedbackCommands() = default;
  // Asks whether the signed-in user may send feedback now.
  virtual void start_availability_check() = 0;
  // Ends the flow: a check or a submission under way is cancelled.
  virtual void close() = 0;
};

class FeedbackSubmission {
 public:
  virtual ~FeedbackSubmission() = default;
  // `message` is trimmed and not empty. The last lookup is asked for only when the history has
  // an entry.
  virtual void submit_feedback(std::string message, bool include_details, bool include_last_lookup) = 0;
};

}  // namespace qm::feedback
