/*
 * Runs a gRPC server on the loopback interface that plays prepared answers and records each call
 * it receives. The owner queues answers or sets standing ones, and handler threads take them: a
 * queued answer goes first, then a standing one or the responder, then a default. One mutex guards
 * this shared state, and one condition variable announces recorded calls, cancellations and the
 * shutdown. DefineWord plays a script of sends and pauses step by step, while the other methods
 * answer once. Destruction wakes the waiting handlers before it stops the server.
 */
#include "fake_service.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <grpcpp/grpcpp.h>

#include "quimbral/v1/quimbral.grpc.pb.h"

namespace qm::fake_service {
namespace {

// How often a waiting handler looks whether its client went away (the sync API has no signal).
constexpr std::chrono::milliseconds kCancelCheck{2};

// Code 0 is OK and drops the message; other values are passed on as gRPC status codes.
grpc::Status status_of(int code, const std::string& message) {
  return code == 0 ? grpc::Status::OK : grpc::Status(static_cast<grpc::StatusCode>(code), message);
}

// Metadata values are not zero-terminated, so the length is needed for the copy. A call without
// the header gives an empty string.
std::string authorization_of(const grpc::ServerContext& context) {
  const auto& metadata = context.client_metadata();
  const auto it = metadata.find("authorization");
  return it == metadata.end() ? std::string() : std::string(it->second.data(), it->second.size());
}

// The callback picks which field of the update is filled. It runs before this function returns, so
// the callers' lambdas may capture their arguments by reference.
DefineStep progress_step(int sequence, const std::function<void(v1::DefineProgressUpdate&)>& fill) {
  DefineStep step;
  auto* progress = step.message.mutable_progress();
  progress->set_sequence(sequence);
  fill(*progress);
  return step;
}

}  // namespace

DefineStep send_entry(std::string text, int sequence) {
  return progress_step(sequence, [&](auto& p) { p.set_entry(text); });
}
DefineStep send_translation(std::string text, int sequence) {
  return progress_step(sequence, [&](auto& p) { p.set_translation(text); });
}
DefineStep send_explanation(std::string text, int sequence) {
  return progress_step(sequence, [&](auto& p) { p.set_explanation(text); });
}
// The list field is touched only per item, so an empty list leaves the update without
// alternatives.
DefineStep send_alternatives(std::vector<std::string> items, int sequence) {
  return progress_step(sequence, [&](auto& p) {
    for (auto& item : items) p.mutable_alternatives()->add_items(item);
  });
}
// The closing message of a lookup: it carries all the texts at once and, unlike the progress
// updates, no sequence number.
DefineStep send_result(std::string entry, std::string translation, std::vector<std::string> alternatives,
                       std::string explanation) {
  DefineStep step;
  auto* result = step.message.mutable_result();
  result->set_entry(std::move(entry));
  result->set_translation(std::move(translation));
  for (auto& item : alternatives) result->add_alternatives(item);
  result->set_explanation(std::move(explanation));
  return step;
}
// Sends the message exactly as given, so a script can also contain messages the other helpers
// would not build.
DefineStep send_raw(v1::DefineResponse message) {
  DefineStep step;
  step.message = std::move(message);
  return step;
}
DefineStep pause(std::chrono::milliseconds duration) {
  DefineStep step;
  step.kind = DefineStep::Kind::Pause;
  step.pause = duration;
  return step;
}
// A script ends here: the handler returns once this wait is over, so later steps and the script's
// status are not used.
DefineStep hold_until_cancelled() {
  DefineStep step;
  step.kind = DefineStep::Kind::HoldUntilCancelled;
  return step;
}

// For "cat" and target language "de" the translation is "[de] cat" and the alternatives are "cat
// (alt 1)" and "cat (alt 2)". An empty selection is answered as "screen". Four pauses separate the
// five messages, so the whole script takes at least four times the step, and the result repeats
// the texts already sent as progress.
DefineScript demo_define_script(const v1::DefineRequest& request, std::chrono::milliseconds step) {
  const std::string word = request.selected_text().empty() ? std::string("screen") : request.selected_text();
  const std::string translation = "[" + request.target_language() + "] " + word;
  const std::vector<std::string> alternatives = {word + " (alt 1)", word + " (alt 2)"};
  const std::string explanation = "Scripted explanation of \"" + word + "\" from the fake Quimbral service.";
  DefineScript script;
  script.steps = {send_entry(word, 1), pause(step), send_translation(translation, 2), pause(step),
                  send_alternatives(alternatives, 3), pause(step), send_explanation(explanation, 4), pause(step),
                  send_result(word, translation, alternatives, explanation)};
  return script;
}

// A free, active plan with its lookups full: the 20 remaining equal the cap.
v1::GetAccountStatusResponse demo_account_status() {
  v1::GetAccountStatusResponse status;
  status.set_plan(v1::ACCOUNT_PLAN_FREE);
  status.set_status(v1::SUBSCRIPTION_STATUS_ACTIVE);
  status.set_cancel_at_period_end(false);
  status.set_context_lookups_remaining(20);
  status.set_context_refill_amount(20);
  status.set_context_refill_cap(20);
  return status;
}

// Both the service that gRPC calls and the store of its state. Handlers run on gRPC's threads,
// possibly several at once, while the owner reads and writes the same fields, so access to queues,
// calls and counters goes through the mutex.
struct FakeQuimbralService::Impl final : public v1::QuimbralService::Service {
  // Mutable, like the condition variable, so that a const instance could still lock and wait.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::deque<DefineScript> define_queue;
  std::function<DefineScript(const v1::DefineRequest&)> define_responder;
  std::deque<UnaryAnswer<v1::GetAccountStatusResponse>> account_queue;
  std::deque<UnaryAnswer<v1::GetFeedbackAvailabilityResponse>> availability_queue;
  std::deque<UnaryAnswer<v1::SubmitFeedbackResponse>> submit_queue;
  std::vector<ReceivedCall> calls;
  std::size_t cancelled_count = 0;
  std::optional<v1::FeedbackAvailability> feedback_allowance;
  std::optional<v1::GetAccountStatusResponse> account_status;
  std::uint64_t feedback_count = 0;
  // Declared after the queues and the mutex, and so destroyed before them.
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  // Returns the call's index, not a reference: the list only grows, so an index stays valid while
  // other calls arrive, whereas growth can move the elements. The requests are copied because
  // gRPC's own objects last only as long as the call.
  std::size_t record(std::string method, const grpc::ServerContext& context, const v1::DefineRequest* request,
                     const v1::SubmitFeedbackRequest* feedback = nullptr) {
    std::lock_guard lock(mutex);
    ReceivedCall call{std::move(method), authorization_of(context), Clock::now(), {}, {}, false, {}};
    if (request) call.define_request = *request;
    if (feedback) call.feedback_request = *feedback;
    calls.push_back(std::move(call));
    changed.notify_all();
    return calls.size() - 1;
  }

  // Waits until `until` (or forever), the client's cancellation or the shutdown; false when the
  // handler should stop.
  bool hold(grpc::ServerContext& context, std::optional<Clock::time_point> until) {
    std::unique_lock lock(mutex);
    for (;;) {
      // Checked before the time, so a call that is cancelled just as its pause ends still counts
      // as cancelled.
      if (stopping || context.IsCancelled()) return false;
      const auto now = Clock::now();
      if (until && now >= *until) return true;
      // Sleeps in slices of at most 2 ms. A pause of 5 ms wakes at about 2, 4 and 5 ms. Other
      // calls' notifications may wake it sooner, which only repeats the checks. The lock is
      // released during the wait, so other handlers go on.
      auto next = now + kCancelCheck;
      if (until && *until < next) next = *until;
      changed.wait_until(lock, next);
    }
  }

  // Takes the mutex itself, so a handler must have released it before calling this.
  void mark_cancelled(std::size_t index) {
    std::lock_guard lock(mutex);
    calls[index].cancelled = true;
    ++cancelled_count;
    changed.notify_all();
  }

  grpc::Status DefineWord(grpc::ServerContext* context, const v1::DefineRequest* request,
                          grpc::ServerWriter<v1::DefineResponse>* writer) override {
    // Recorded before a script is chosen, so wait_for_calls sees the call even while its script is
    // still pausing or holding.
    const std::size_t index = record("DefineWord", *context, request);
    DefineScript script;
    {
      std::lock_guard lock(mutex);
      if (!define_queue.empty()) {
        script = std::move(define_queue.front());
        define_queue.pop_front();
      } else if (define_responder) {
        // The responder runs with the mutex held, so it must not call back into the service's
        // queueing, setting or waiting methods, which take the same mutex.
        auto responder = define_responder;
        script = responder(*request);
      }
    }
    // The script now belongs to this call alone, so it is played without the lock, and other calls
    // can run alongside.
    for (const auto& step : script.steps) {
      switch (step.kind) {
        case DefineStep::Kind::Send: {
          {
            // The time is noted before the write, so it cannot be later than the client's receipt
            // of the message. A write that fails therefore leaves its time in the list as well.
            std::lock_guard lock(mutex);
            calls[index].sent.push_back(Clock::now());
          }
          // Write returns false once the stream is broken, which is how a departed client shows
          // between pauses.
          if (!writer->Write(step.message)) {
            mark_cancelled(index);
            return grpc::Status(grpc::CANCELLED, "client went away");
          }
          break;
        }
        case DefineStep::Kind::Pause:
          if (!hold(*context, Clock::now() + step.pause)) {
            mark_cancelled(index);
            return grpc::Status(grpc::CANCELLED, "client went away");
          }
          break;
        case DefineStep::Kind::HoldUntilCancelled:
          // Without a time limit, hold can only return false, so its result needs no check. A
          // shutdown ends it too and is counted as a cancellation.
          hold(*context, std::nullopt);
          mark_cancelled(index);
          return grpc::Status(grpc::CANCELLED, "client went away");
      }
    }
    return status_of(script.status_code, script.status_message);
  }

  // The standing allowance, when one is set and nothing is queued for the call.
  template <class Response>
  std::optional<v1::FeedbackAvailability> standing_allowance(const std::deque<UnaryAnswer<Response>>& queue) {
    std::lock_guard lock(mutex);
    // A queued answer wins, so one call can be made to differ while the standing allowance stays
    // in place.
    if (!queue.empty()) return std::nullopt;
    return feedback_allowance;
  }

  template <class Response>
  grpc::Status answer(std::deque<UnaryAnswer<Response>>& queue, Response* response) {
    // With an empty queue this stays as constructed, and that default is the answer.
    UnaryAnswer<Response> next;
    {
      std::lock_guard lock(mutex);
      if (!queue.empty()) {
        next = std::move(queue.front());
        queue.pop_front();
      }
    }
    // On an error only the status goes back; a response queued with it is ignored.
    if (next.status_code == 0) *response = std::move(next.response);
    return status_of(next.status_code, next.status_message);
  }

  grpc::Status GetAccountStatus(grpc::ServerContext* context, const v1::GetAccountStatusRequest*,
                                v1::GetAccountStatusResponse* response) override {
    record("GetAccountStatus", *context, nullptr);
    {
      // The inner scope ends before answer() is called, because answer() locks the same mutex and
      // std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(mutex);
      if (account_queue.empty() && account_status) {
        *response = *account_status;
        return grpc::Status::OK;
      }
    }
    return answer(account_queue, response);
  }
  grpc::Status GetFeedbackAvailability(grpc::ServerContext* context, const v1::GetFeedbackAvailabilityRequest*,
                                       v1::GetFeedbackAvailabilityResponse* response) override {
    record("GetFeedbackAvailability", *context, nullptr);
    if (auto standing = standing_allowance(availability_queue)) {
      *response->mutable_availability() = *standing;
      return grpc::Status::OK;
    }
    return answer(availability_queue, response);
  }
  grpc::Status SubmitFeedback(grpc::ServerContext* context, const v1::SubmitFeedbackRequest* request,
                              v1::SubmitFeedbackResponse* response) override {
    record("SubmitFeedback", *context, nullptr, request);
    if (auto standing = standing_allowance(submit_queue)) {
      // standing_allowance has already released the mutex, so it is taken again for the counter.
      // The ids run "fake-feedback-1", "fake-feedback-2" and so on, and only calls answered by the
      // standing allowance use up a number.
      std::lock_guard lock(mutex);
      response->set_id("fake-feedback-" + std::to_string(++feedback_count));
      *response->mutable_availability() = *standing;
      return grpc::Status::OK;
    }
    return answer(submit_queue, response);
  }
};

// Port 0 lets the system choose a free one. BuildAndStart writes the bound port into Impl, and it
// stays 0 if binding failed, which is why both the server and the port are checked.
FakeQuimbralService::FakeQuimbralService(int port) : impl_(std::make_unique<Impl>()) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &impl_->port);
  // Accept the client's keep-alive pings on quiet connections.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 1000);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.RegisterService(impl_.get());
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || impl_->port == 0) throw std::runtime_error("fake Quimbral service could not listen");
}

FakeQuimbralService::~FakeQuimbralService() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex and announced before Shutdown, so waiting handlers return at once.
    // Otherwise they would hold the shutdown up until its one-second deadline cancels their calls.
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  // Blocks until the server has finished, so no handler can still be using Impl when it is
  // destroyed.
  impl_->server->Wait();
}

int FakeQuimbralService::port() const { return impl_->port; }
// Built from the bound port, so it is right for port 0 as well.
std::string FakeQuimbralService::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Each queued script answers one DefineWord call, in the order queued.
void FakeQuimbralService::queue_define(DefineScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->define_queue.push_back(std::move(script));
}
// Asked for each lookup that finds the queue empty. An empty function removes it, after which such
// a lookup gets a script without steps.
void FakeQuimbralService::set_define_responder(std::function<DefineScript(const v1::DefineRequest&)> responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->define_responder = std::move(responder);
}
void FakeQuimbralService::queue_account_status(UnaryAnswer<v1::GetAccountStatusResponse> answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->account_queue.push_back(std::move(answer));
}
void FakeQuimbralService::queue_feedback_availability(UnaryAnswer<v1::GetFeedbackAvailabilityResponse> answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->availability_queue.push_back(std::move(answer));
}
// One allowance serves both feedback methods, for calls with nothing in their own queue. nullopt
// removes it.
void FakeQuimbralService::set_feedback_allowance(std::optional<v1::FeedbackAvailability> allowance) {
  std::lock_guard lock(impl_->mutex);
  impl_->feedback_allowance = std::move(allowance);
}
// Used for each status call while nothing is queued; nullopt returns those calls to the default
// answer.
void FakeQuimbralService::set_account_status(std::optional<v1::GetAccountStatusResponse> status) {
  std::lock_guard lock(impl_->mutex);
  impl_->account_status = std::move(status);
}
void FakeQuimbralService::queue_submit_feedback(UnaryAnswer<v1::SubmitFeedbackResponse> answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->submit_queue.push_back(std::move(answer));
}

// A copy taken under the lock: calls still running go on changing the stored entries, not this
// list.
std::vector<ReceivedCall> FakeQuimbralService::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

// The count is the total since the service started, not new calls from now on, so it returns true
// at once when enough have already arrived. False means the patience ran out.
bool FakeQuimbralService::wait_for_calls(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, patience, [&] { return impl_->calls.size() >= count; });
}

// Counts calls marked as cancelled, which includes those a shutdown interrupted.
bool FakeQuimbralService::wait_for_cancelled(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, patience, [&] { return impl_->cancelled_count >= count; });
}

}  // namespace qm::fake_service
