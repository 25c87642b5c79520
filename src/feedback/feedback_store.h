#pragma once
// The feedback store: owns the feedback state and its one task slot (the availability check or
// the submission), runs the blocking service calls on the background executor, applies their
// results, logs each step and notifies. Nothing runs until the feedback dialog opens. Main thread
// only; putting a task into the slot, or emptying it, cancels the one held there, and the
// state's id makes any late result stale.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_store.h"
#include "core/observable.h"
#include "core/task.h"
#include "feedback/feedback_attachment.h"
#include "feedback/feedback_commands.h"
#include "feedback/feedback_state.h"
#include "server/server_store.h"

namespace qm::feedback {

// The largest screenshot a submission carries, in bytes.
inline constexpr std::uintmax_t kScreenshotCap = 524288;

// What the store calls off the main thread; both block and touch nothing of the store.
struct FeedbackServices {
  std::function<Result<FeedbackAvailability, ServerClientError>(const server::ServerClient&, std::string token)>
      fetch_availability;
  std::function<Result<server::FeedbackSubmitOutcome, ServerClientError>(
      const server::ServerClient&, std::string token, server::FeedbackSubmitRequest)>
      submit;
  // The service client's own calls.
  [[nodiscard]] static FeedbackServices service_calls();
};

// The application and device details: the app version, "linux", the build's architecture, and
// no OS version.
[[nodiscard]] server::FeedbackSystemInfo feedback_system_info();

// The file's bytes when it can be read and holds at most kScreenshotCap bytes; otherwise
// nothing, with the reason logged. Blocking.
[[nodiscard]] std::optional<std::string> read_screenshot_within_cap(const std::filesystem::path& path);

class FeedbackStore final : public core::Observable, public FeedbackCommands {
 public:
  FeedbackStore(core::Executor& main, core::Executor& background, std::shared_ptr<server::ServerStore> server,
                std::shared_ptr<account::AccountStore> account,
                FeedbackServices services = FeedbackServices::service_calls());
  ~FeedbackStore() override;

  [[nodiscard]] const FeedbackState& state() const { return state_; }
  [[nodiscard]] const FeedbackPhase& phase() const { return state_.phase; }
  [[nodiscard]] bool signed_in() const;

  void start_availability_check() override;
  // `message` is trimmed and not empty (the dialog checks). Refused, with a log line, without a
  // session or outside Ready with an allowance.
  void submit(std::string message, bool include_details, std::optional<FeedbackLookupAttachment> attachment);
  void close() override;

  // Results of the store's own tasks.
  void finish_check(std::uint64_t id, Result<FeedbackAvailability, ServerClientError> result);
  void finish_submit(std::uint64_t id, Result<server::FeedbackSubmitOutcome, ServerClientError> result);

 private:
  core::Executor& background_;
  std::shared_ptr<server::ServerStore> server_;
  std::shared_ptr<account::AccountStore> account_;
  FeedbackServices services_;
  FeedbackState state_;
  core::Task task_;
};

}  // namespace qm::feedback
