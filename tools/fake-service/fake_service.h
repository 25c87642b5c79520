#pragma once
// A stand-in for the maker's gRPC service on 127.0.0.1, with scripted answers: streams of
// DefineWord messages with pauses, status codes, and answers of the unary calls. It records every
// call it receives. Tests run it in-process; tools/fake-service serves it to the real program.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quimbral/v1/quimbral.pb.h"

namespace qm::fake_service {

namespace v1 = ::quimbral::v1;
using Clock = std::chrono::steady_clock;

// One step of a scripted DefineWord answer.
struct DefineStep {
  enum class Kind { Send, Pause, HoldUntilCancelled };
  Kind kind = Kind::Send;
  v1::DefineResponse message;           // Send
  std::chrono::milliseconds pause{0};   // Pause
};

// A whole DefineWord answer: its steps, then the final status.
struct DefineScript {
  std::vector<DefineStep> steps;
  int status_code = 0;  // a gRPC status code; 0 is OK
  std::string status_message;
};

// Builders of the common messages and steps.
[[nodiscard]] DefineStep send_entry(std::string text, int sequence);
[[nodiscard]] DefineStep send_translation(std::string text, int sequence);
[[nodiscard]] DefineStep send_explanation(std::string text, int sequence);
[[nodiscard]] DefineStep send_alternatives(std::vector<std::string> items, int sequence);
[[nodiscard]] DefineStep send_result(std::string entry, std::string translation, std::vector<std::string> alternatives,
                                     std::string explanation);
[[nodiscard]] DefineStep send_raw(v1::DefineResponse message);
[[nodiscard]] DefineStep pause(std::chrono::milliseconds duration);
[[nodiscard]] DefineStep hold_until_cancelled();

// The answer the fake program gives every DefineWord: the selected text (or "screen") streamed as
// headword, translation, alternatives and explanation, `step` apart, then the result.
[[nodiscard]] DefineScript demo_define_script(const v1::DefineRequest& request, std::chrono::milliseconds step);

// The account the fake program reports, as the real service would for a free account: the free
// plan, an active subscription and some AI Context lookups left.
[[nodiscard]] v1::GetAccountStatusResponse demo_account_status();

// The answer of one unary call: a status, and the response when it is OK.
template <class Response>
struct UnaryAnswer {
  int status_code = 0;
  std::string status_message;
  Response response;
};

struct ReceivedCall {
  std::string method;         // "DefineWord", "GetAccountStatus", ...
  std::string authorization;  // the metadata value as received
  Clock::time_point arrived;
  v1::DefineRequest define_request;  // DefineWord only
  std::vector<Clock::time_point> sent;  // when each stream message was handed to gRPC
  bool cancelled = false;       // the client went away before the handler ended
  v1::SubmitFeedbackRequest feedback_request;  // SubmitFeedback only
};

class FakeQuimbralService {
 public:
  // Listens on 127.0.0.1 and `port` (0: one the system picks) when the constructor returns.
  explicit FakeQuimbralService(int port = 0);
  ~FakeQuimbralService();  // stops within about a second, ending held streams
  FakeQuimbralService(const FakeQuimbralService&) = delete;
  FakeQuimbralService& operator=(const FakeQuimbralService&) = delete;

  [[nodiscard]] int port() const;
  [[nodiscard]] std::string url() const;  // "http://127.0.0.1:{port}"

  // DefineWord answers: each call takes the next queued script; once the queue is empty the
  // responder (by default an OK stream without messages) answers.
  void queue_define(DefineScript script);
  void set_define_responder(std::function<DefineScript(const v1::DefineRequest&)> responder);
  void queue_account_status(UnaryAnswer<v1::GetAccountStatusResponse> answer);
  void queue_feedback_availability(UnaryAnswer<v1::GetFeedbackAvailabilityResponse> answer);
  void queue_submit_feedback(UnaryAnswer<v1::SubmitFeedbackResponse> answer);
  // With nothing queued, the availability check answers this allowance and every submission is
  // accepted with a new id and the same allowance. Unset (the default), both answer an empty OK.
  void set_feedback_allowance(std::optional<v1::FeedbackAvailability> allowance);
  // With nothing queued, GetAccountStatus answers this. Unset (the default), it answers an empty
  // OK, which the client refuses for its missing plan.
  void set_account_status(std::optional<v1::GetAccountStatusResponse> status);

  [[nodiscard]] std::vector<ReceivedCall> calls() const;
  // Waits until `count` calls have arrived (true), or `patience` passed (false).
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
  // Waits until `count` DefineWord handlers saw their client go away.
  bool wait_for_cancelled(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::fake_service
