/*
 * Drives the feedback dialog's calls to the server. Each start moves the state first, then spawns
 * a background task that works on its own copies of the client, token and request. The task's
 * completion returns through finish_check or finish_submit with the id it was started with, and
 * the state decides whether that result still counts. A submission refused by the rolling limit
 * leads straight into a new availability check. Observers are notified after a change of phase,
 * not when a submission is refused or a result is ignored.
 */
#include "feedback/feedback_store.h"

#include <system_error>

#include "core/app_version.h"
#include "log/log.h"
#include "qm/history_image.h"
#include "server/server_client.h"

namespace qm::feedback {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::feedback::store";

// Chosen when the program is built, so it names the target of the build and not the machine it
// runs on: an x86_64 build under emulation still reports x86_64.
constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

FeedbackServices FeedbackServices::service_calls() {
  // The client comes in as an argument and is not held by the lambda, so the caller decides for
  // each call which client it goes through.
  return {[](const server::ServerClient& client, std::string token) {
            return client.fetch_feedback_availability(std::move(token));
          },
          [](const server::ServerClient& client, std::string token, server::FeedbackSubmitRequest request) {
            return client.submit_feedback(std::move(token), std::move(request));
          }};
}

server::FeedbackSystemInfo feedback_system_info() {
  return {std::string(core::kAppVersion), "linux", std::string(build_arch()), std::nullopt};
}

std::optional<std::string> read_screenshot_within_cap(const std::filesystem::path& path) {
  // Shared by both ways a read can fail, so each is logged alike and ends in no screenshot.
  const auto unreadable = [&](const std::string& error) {
    log::warn(kTarget, "Feedback screenshot could not be read",
              {{"operation", "feedback_submit"}, {"path", path.string()}, {"error", error}});
    return std::nullopt;
  };
  std::error_code error;
  // The size is asked for first so that a large file is not loaded just to be dropped. With an
  // error code the call does not throw; its return value means nothing on failure, so the error is
  // tested before the cap.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return unreadable(error.message());
  // The cap is inclusive: 524288 bytes pass, 524289 are skipped.
  if (size > kScreenshotCap) {
    log::info(kTarget, "Feedback screenshot skipped over the size cap",
              {{"operation", "feedback_submit"}, {"path", path.string()}, {"bytes", static_cast<std::uint64_t>(size)},
               {"cap", static_cast<std::uint64_t>(kScreenshotCap)}});
    return std::nullopt;
  }
  // Read as every history image is: a link at its name is refused, so no file from elsewhere is
  // sent as the screenshot.
  auto read = history::read_stored_image(path);
  // The reader's error is an errno value; the generic category turns it into text for the log.
  if (!read) return unreadable(std::generic_category().message(read.error()));
  std::string bytes(read->begin(), read->end());
  // The file may have grown since its size was read; the cap holds for what is sent.
  if (bytes.size() > kScreenshotCap) {
    log::info(kTarget, "Feedback screenshot skipped over the size cap",
              {{"operation", "feedback_submit"}, {"path", path.string()},
               {"bytes", static_cast<std::uint64_t>(bytes.size())}, {"cap", static_cast<std::uint64_t>(kScreenshotCap)}});
    return std::nullopt;
  }
  return bytes;
}

FeedbackStore::FeedbackStore(core::Executor& main, core::Executor& background,
                             std::shared_ptr<server::ServerStore> server, std::shared_ptr<account::AccountStore> account,
                             FeedbackServices services)
    : Observable(main),
      background_(background),
      server_(std::move(server)),
      account_(std::move(account)),
      services_(std::move(services)) {}

// The completions capture this, so the slot is emptied before any member goes away.
FeedbackStore::~FeedbackStore() { task_ = {}; }

// A missing account store counts as signed out. The callers rely on this answer: once it is true
// they dereference account_ and its token without another test.
bool FeedbackStore::signed_in() const { return account_ && account_->session_token().has_value(); }

void FeedbackStore::start_availability_check() {
  if (!signed_in()) {
    // Puts the phase back to Idle and makes an earlier check's result stale; no service call is
    // made.
    state_.start_check(false);
    notify();
    return;
  }
  const std::uint64_t id = state_.start_check(true);
  std::string token = *account_->session_token();
  // A copy of the current client: a later endpoint switch does not move this check.
  const server::ServerClient client = server_->client();
  // The completion carries only the id and this; the background part gets copies, so it never
  // reads the store's members from the other thread. It is mutable because the captured token is
  // moved into the call. The stop token is not looked at, so the task's own code does not cut
  // short a call that has begun.
  task_ = core::spawn(
      background_, main_executor(),
      [fetch = services_.fetch_availability, client, token = std::move(token)](
          std::stop_token) mutable -> Result<FeedbackAvailability, ServerClientError> {
        // Calling an empty std::function would throw. As an error value it takes the same path as
        // a failed call and ends in the Failed phase.
        if (!fetch) return Err{ServerClientError::runtime("no feedback availability call")};
        return fetch(client, std::move(token));
      },
      [this, id](Result<FeedbackAvailability, ServerClientError> result) { finish_check(id, std::move(result)); });
  log::info(kTarget, "Started feedback availability check",
            {{"operation", "feedback_availability_check"}, {"check_id", id},
             {"user_event", "Checking feedback availability."}});
  notify();
}

void FeedbackStore::submit(std::string message, bool include_details,
                           std::optional<FeedbackLookupAttachment> attachment) {
  // Tested before start_submit, which would otherwise switch to Submitting with no task to bring
  // it out again.
  if (!signed_in()) {
    log::warn(kTarget, "Feedback submit skipped without a session",
              {{"operation", "feedback_submit"}, {"reason", "no_session"}});
    return;
  }
  // From here the phase is Submitting and the allowance is gone, so a second submit before the
  // result arrives is refused as NotReady.
  const FeedbackSubmitStart start = state_.start_submit();
  switch (start.kind) {
    case FeedbackSubmitStart::Kind::NotReady:
      log::debug(kTarget, "Feedback submit skipped outside the ready phase",
                 {{"operation", "feedback_submit"}, {"phase", start.phase_label}});
      return;
    case FeedbackSubmitStart::Kind::Started: break;
  }
  const std::uint64_t id = start.check_id;
  const server::ServerClient client = server_->client();
  server::FeedbackSubmitRequest request;
  request.message = std::move(message);
  // Without the user's consent to details the request's system_info stays as it was constructed.
  if (include_details) request.system_info = feedback_system_info();
  // Only the path is taken here; opening the file would block the main thread.
  std::optional<std::filesystem::path> screenshot_path;
  if (attachment) {
    request.last_lookup = std::move(attachment->last_lookup);
    request.timings = std::move(attachment->timings);
    screenshot_path = std::move(attachment->screenshot_path);
  }
  task_ = core::spawn(
      background_, main_executor(),
      [send = services_.submit, client, token = *account_->session_token(), request = std::move(request),
       screenshot_path = std::move(screenshot_path)](
          std::stop_token) mutable -> Result<server::FeedbackSubmitOutcome, ServerClientError> {
        // Runs on the background executor. A screenshot that is unreadable or too large comes back
        // as nothing, and the message is sent without it.
        if (screenshot_path) request.screenshot = read_screenshot_within_cap(*screenshot_path);
        if (!send) return Err{ServerClientError::runtime("no feedback submit call")};
        return send(client, std::move(token), std::move(request));
      },
      [this, id](Result<server::FeedbackSubmitOutcome, ServerClientError> result) {
        finish_submit(id, std::move(result));
      });
  log::info(kTarget, "Started feedback submit",
            {{"operation", "feedback_submit"}, {"check_id", id}, {"user_event", "Sending feedback."}});
  notify();
}

void FeedbackStore::close() {
  // Covers a result that is already on its way back when the dialog closes; emptying the slot
  // alone deals with the task itself.
  state_.close();
  task_ = {};
  notify();
}

void FeedbackStore::finish_check(std::uint64_t id, Result<FeedbackAvailability, ServerClientError> result) {
  const FeedbackCheckFinish finish = state_.finish_check(id, std::move(result));
  switch (finish.kind) {
    // Returns before task_ is touched: the slot may by now hold a newer operation, and emptying it
    // would cancel that one.
    case FeedbackCheckFinish::Kind::Ignored: return;
    case FeedbackCheckFinish::Kind::Ready:
      // The result is in, so the finished task is released before observers run; one of them may
      // start the next operation and fill the slot again.
      task_ = {};
      log::info(kTarget, "Feedback availability ready",
                {{"operation", "feedback_availability_check"}, {"check_id", id}, {"can_submit", finish.can_submit}});
      notify();
      return;
    case FeedbackCheckFinish::Kind::Failed:
      task_ = {};
      log::warn(kTarget, "Feedback availability check failed",
                {{"operation", "feedback_availability_check"}, {"check_id", id}, {"error", finish.message},
                 {"user_event", "Could not open feedback: " + finish.message}});
      notify();
      return;
  }
}

void FeedbackStore::finish_submit(std::uint64_t id, Result<server::FeedbackSubmitOutcome, ServerClientError> result) {
  const FeedbackSubmitFinish finish = state_.finish_submit(id, std::move(result));
  switch (finish.kind) {
    case FeedbackSubmitFinish::Kind::Ignored: return;
    case FeedbackSubmitFinish::Kind::Sent:
      task_ = {};
      log::info(kTarget, "Feedback sent",
                {{"operation", "feedback_submit"}, {"check_id", id}, {"feedback_id", finish.feedback_id},
                 {"user_event", "Feedback sent."}});
      notify();
      return;
    case FeedbackSubmitFinish::Kind::LimitReached:
      log::info(kTarget, "Feedback submit denied by the rolling limit",
                {{"operation", "feedback_submit"}, {"check_id", id}, {"user_event", "Feedback limit reached."}});
      // The phase is still Submitting here. The new check replaces the finished task, moves to
      // Checking, or to Idle when the session has gone, and notifies, so this case does neither
      // itself.
      start_availability_check();
      return;
    case FeedbackSubmitFinish::Kind::Failed:
      task_ = {};
      log::warn(kTarget, "Feedback submit failed",
                {{"operation", "feedback_submit"}, {"check_id", id}, {"error", finish.message},
                 {"user_event", "Feedback failed: " + finish.message}});
      notify();
      return;
  }
}

}  // namespace qm::feedback
