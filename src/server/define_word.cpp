// The AI definition call: the request conversion, one streamed attempt, and the retry loop with
// its cancellation checks.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "log/log.h"
#include "qm/language.h"
#include "qm/text.h"
#include "server/client_internal.h"
#include "server/server_calls.h"

namespace qm::server {
namespace {

using detail::kClientTarget;
using Clock = std::chrono::steady_clock;
constexpr const char* kDefineWordMethod = "/quimbral.v1.QuimbralService/DefineWord";

constexpr RetryLabels kAiLookupLabels{"ai-lookup-retry", "ai-lookup-final", "Retrying Quimbral AI lookup",
                                      "server_ai_lookup"};

std::optional<AiLookupProgress> progress_from_proto(const v1::DefineProgressUpdate& update) {
  AiLookupProgress progress;
  progress.sequence = update.sequence();
  switch (update.changed_field_case()) {
    case v1::DefineProgressUpdate::kEntry: progress.changed_field = AiLookupEntry{update.entry()}; break;
    case v1::DefineProgressUpdate::kTranslation: progress.changed_field = AiLookupTranslation{update.translation()}; break;
    case v1::DefineProgressUpdate::kExplanation: progress.changed_field = AiLookupExplanation{update.explanation()}; break;
    case v1::DefineProgressUpdate::kAlternatives:
      progress.changed_field = AiLookupAlternatives{{update.alternatives().items().begin(), update.alternatives().items().end()}};
      break;
    case v1::DefineProgressUpdate::CHANGED_FIELD_NOT_SET: return std::nullopt;
  }
  return progress;
}

AiDefinition definition_from_proto(const v1::DefineResult& result) {
  return AiDefinition{result.entry(), result.translation(), {result.alternatives().begin(), result.alternatives().end()},
                      result.explanation()};
}

using ByteReader = grpc::ClientAsyncReader<grpc::ByteBuffer>;

// Ends a started stream early: cancels it, lets the outstanding operation come back, then
// collects the final status so nothing of the call outlives this frame. A cancelled call's
// status comes at once, whatever the service still holds back.
void abandon_stream(grpc::ClientContext& context, detail::OperationWaiter& waiter, ByteReader& reader,
                    bool operation_outstanding) {
  context.TryCancel();
  if (operation_outstanding) waiter.wait_done();
  grpc::Status ignored;
  waiter.arm();
  reader.Finish(&ignored, waiter.tag());
  waiter.wait_done();
}

// The time the stream may take for its next message: the first within the request time-out, each
// later one within the pause allowed between messages, and none past the whole stream's limit.
Clock::time_point next_message_due(const AiStreamDeadlines& deadlines, Clock::time_point call_start,
                                   std::optional<Clock::time_point> last_message) {
  const auto due = last_message ? *last_message + deadlines.between_messages : call_start + deadlines.first_message;
  return std::min(due, call_start + deadlines.whole_stream);
}

// The stream's own deadline ran out. The service has had its time: trying again would make the
// user wait as long once more, so this is never retried, whatever the code says.
ServerClientError stream_deadline_error(bool received_any, std::string message) {
  auto error = ServerClientError::grpc(received_any ? ServerOperation::DefineWordStream : ServerOperation::DefineWord,
                                       detail::kDeadlineExceeded, std::move(message));
  error.retryable = false;
  return error;
}

// One DefineWord call in flight: its context, the reader, and what the stream brought so far.
// Lives on the calling thread's stack for the whole call.
struct DefineStream {
  explicit DefineStream(const AiStreamDeadlines& deadlines) : deadlines(deadlines) {}

  // The time the next message may take (see next_message_due).
  [[nodiscard]] Clock::time_point next_due() const { return next_message_due(deadlines, call_start, last_message); }
  void abandon(bool operation_outstanding) { abandon_stream(context, waiter, *reader, operation_outstanding); }

  // In the order the call needs them gone: the waiter, then the reader, then the context.
  grpc::ClientContext context;
  std::unique_ptr<ByteReader> reader;
  detail::OperationWaiter waiter;
  const AiStreamDeadlines& deadlines;
  Clock::time_point call_start;
  std::optional<Clock::time_point> last_message;
  bool received_any = false;
  std::optional<v1::DefineResult> result;  // the final result, once the stream sent it
};

// The error for a message that did not come by `due`: the whole stream's limit, or the time
// allowed for the first message or between two.
ServerClientError read_timed_out(const DefineStream& stream, Clock::time_point due) {
  const AiStreamDeadlines& deadlines = stream.deadlines;
  const bool whole = due >= stream.call_start + deadlines.whole_stream;
  return stream_deadline_error(
      stream.received_any,
      whole ? fmt::format("the answer did not end within {} ms", deadlines.whole_stream.count())
            : fmt::format("no answer message within {} ms",
                          (stream.received_any ? deadlines.between_messages : deadlines.first_message).count()));
}

// Decodes one message of the stream: progress goes to `progress`, the final result is kept.
// False when the bytes are no DefineResponse.
bool take_message(DefineStream& stream, grpc::ByteBuffer& bytes, v1::DefineResponse& response,
                  const AiLookupProgressCallback& progress) {
  response.Clear();
  grpc::ProtoBufferReader decoder(&bytes);
  if (!response.ParseFromZeroCopyStream(&decoder)) return false;
  stream.received_any = true;
  switch (response.payload_case()) {
    case v1::DefineResponse::kProgress:
      if (auto update = progress_from_proto(response.progress()); update && progress) progress(std::move(*update));
      break;
    case v1::DefineResponse::kResult: stream.result = response.result(); break;
    case v1::DefineResponse::PAYLOAD_NOT_SET: break;
  }
  return true;
}

// Starts the call and reads its messages until the stream ends or fails (Finish then says how).
// An error, with the stream abandoned, when the call was cancelled, a message did not come in
// time, or one could not be decoded.
std::optional<ServerClientError> read_stream(DefineStream& stream, const AiLookupCancelFlag& cancel,
                                             const AiLookupProgressCallback& progress) {
  stream.waiter.arm();
  stream.reader->StartCall(stream.waiter.tag());
  const auto started = stream.waiter.wait(cancel, stream.next_due());
  if (started.end == detail::WaitEnd::Cancelled) {
    stream.abandon(true);
    return ServerClientError::cancelled();
  }
  if (started.end == detail::WaitEnd::TimedOut) {
    stream.abandon(true);
    return stream_deadline_error(false, fmt::format("the call did not start within {} ms",
                                                    stream.deadlines.first_message.count()));
  }
  if (!started.ok) return std::nullopt;
  grpc::ByteBuffer bytes;
  v1::DefineResponse response;
  for (;;) {
    if (detail::is_cancelled(cancel)) {
      stream.abandon(false);
      return ServerClientError::cancelled();
    }
    bytes.Clear();
    stream.waiter.arm();
    stream.reader->Read(&bytes, stream.waiter.tag());
    const auto due = stream.next_due();
    const auto read = stream.waiter.wait(cancel, due);
    if (read.end == detail::WaitEnd::Cancelled) {
      stream.abandon(true);
      return ServerClientError::cancelled();
    }
    if (read.end == detail::WaitEnd::TimedOut) {
      stream.abandon(true);
      return read_timed_out(stream, due);
    }
    if (!read.ok) return std::nullopt;
    stream.last_message = Clock::now();
    if (!take_message(stream, bytes, response, progress)) {
      stream.abandon(false);
      return ServerClientError::grpc(ServerOperation::DefineWordStream, detail::kInternal,
                                     "an answer message could not be decoded");
    }
  }
}

// The stream ended or the call failed, so its status is at hand. Should the status still not
// come, the call is cancelled once the time for the next message has passed, so the lookup never
// waits for the whole call's deadline.
Result<AiDefinition, ServerClientError> finish_stream(DefineStream& stream, const AiLookupCancelFlag& cancel,
                                                      std::string_view token) {
  grpc::Status status;
  stream.waiter.arm();
  stream.reader->Finish(&status, stream.waiter.tag());
  if (const auto finished = stream.waiter.wait(cancel, stream.next_due()); finished.end != detail::WaitEnd::Done) {
    stream.context.TryCancel();
    stream.waiter.wait_done();
    if (finished.end == detail::WaitEnd::Cancelled) return Err{ServerClientError::cancelled()};
    return Err{stream_deadline_error(stream.received_any, "the stream ended without its status")};
  }
  const int code = detail::status_code(status);
  if (code != 0) {
    // A status before any answer is the service refusing the call; after one, the stream failed.
    auto error = detail::grpc_error(stream.received_any ? ServerOperation::DefineWordStream : ServerOperation::DefineWord,
                                    status, token);
    // A deadline after the answer began is the stream's time running out, not a passing fault.
    if (code == detail::kDeadlineExceeded && stream.received_any) error.retryable = false;
    return Err{std::move(error)};
  }
  if (!stream.result) return Err{ServerClientError::contract("AI lookup stream finished without a final result.")};
  return definition_from_proto(*stream.result);
}

Result<AiDefinition, ServerClientError> define_ai_lookup_once(detail::ClientShared& shared,
                                                             const v1::DefineRequest& request,
                                                             std::string_view token, const AiLookupCancelFlag& cancel,
                                                             const AiLookupProgressCallback& progress) {
  auto connection = detail::lease_connection(shared);
  if (!connection) return Err{std::move(connection).error()};
  auto channel = detail::obtain_channel(shared, *connection.value(), cancel);
  if (!channel) return Err{std::move(channel).error()};
  DefineStream stream(shared.options.stream_deadlines);
  if (auto prepared = detail::prepare_context(stream.context, token); !prepared) return Err{std::move(prepared).error()};
  stream.call_start = Clock::now();
  // gRPC itself ends the call at the whole stream's limit; the shorter deadlines are watched here.
  stream.context.set_deadline(std::chrono::system_clock::now() + stream.deadlines.whole_stream);

  // The answer is read as bytes and decoded here, so a message that is no DefineResponse is known
  // for what it is, instead of looking like the end of the stream.
  const grpc::internal::RpcMethod method(kDefineWordMethod, grpc::internal::RpcMethod::SERVER_STREAMING,
                                         channel.value());
  stream.reader.reset(grpc::internal::ClientAsyncReaderFactory<grpc::ByteBuffer>::Create(
      channel.value().get(), connection.value()->runtime.queue(), method, &stream.context, request, false, nullptr));
  if (auto error = read_stream(stream, cancel, progress)) return Err{std::move(*error)};
  return finish_stream(stream, cancel, token);
}

// Sleeps for `delay`, reading the cancel flag every 40 ms; false when the flag ended the pause.
bool pause_unless_cancelled(std::chrono::milliseconds delay, const AiLookupCancelFlag& cancel) {
  const auto end = Clock::now() + delay;
  for (;;) {
    if (detail::is_cancelled(cancel)) return false;
    const auto now = Clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, detail::kCancelPollPeriod));
  }
}

Result<AiLookupOutcome, ServerClientError> define_ai_lookup_async(const ServerClient& client,
                                                                 detail::ClientShared& shared, AiLookupRequest request,
                                                                 std::string_view token,
                                                                 const AiLookupCancelFlag& cancel,
                                                                 const AiLookupProgressCallback& progress) {
  const std::string trace_id = request.trace_id;
  auto converted = ai_lookup_request_to_proto(std::move(request));
  if (!converted) return Err{std::move(converted).error()};
  const std::optional<std::pair<std::string_view, std::string>> context_field{{"trace_id", trace_id}};
  std::uint32_t attempt_count = 0;
  std::uint32_t retry_count = 0;
  for (;;) {
    if (detail::is_cancelled(cancel)) return Err{ServerClientError::cancelled()};
    ++attempt_count;
    auto attempt = define_ai_lookup_once(shared, converted.value(), token, cancel, progress);
    if (attempt) return AiLookupOutcome{std::move(attempt).value(), attempt_count, retry_count};
    ServerClientError error = std::move(attempt).error();
    if (error.kind != ServerClientErrorKind::Cancelled && error.retryable && retry_count <= 1) {
      client.clear_cached_channel_after_retryable_error(kAiLookupLabels.retry, error);
      const auto delay = detail::retry_delay(retry_count);
      ++retry_count;
      detail::log_retry(client, kAiLookupLabels, context_field, retry_count, delay, error);
      if (!pause_unless_cancelled(delay, cancel)) return Err{ServerClientError::cancelled()};
      continue;
    }
    error.attempt_count = attempt_count;
    error.retry_count = retry_count;
    client.clear_cached_channel_after_retryable_error(kAiLookupLabels.final_label, error);
    return Err{std::move(error)};
  }
}

}  // namespace

Result<v1::DefineRequest, ServerClientError> ai_lookup_request_to_proto(AiLookupRequest request) {
  auto source = qm::language::LanguageCode::try_from(request.source_language);
  if (!source) return Err{ServerClientError::contract(source.error().message())};
  auto target = qm::language::LanguageCode::try_from(request.target_language);
  if (!target) return Err{ServerClientError::contract(target.error().message())};

  v1::DefineRequest proto;
  if (request.selected_text) {
    const std::string_view trimmed = qm::text::trim(*request.selected_text);
    if (trimmed.empty()) return Err{ServerClientError::contract("selected_text is required for selected-text AI lookup")};
    proto.set_selected_text(std::string(trimmed));
    proto.set_kind(v1::DEFINE_KIND_SELECTED_TEXT);
  } else {
    const bool has_crop = request.image_crop && !request.image_crop->empty();
    const bool has_ocr = request.ocr_context && !qm::text::is_blank(*request.ocr_context);
    if (!has_crop && !has_ocr && !request.source_context) {
      return Err{ServerClientError::contract("screen context AI lookup requires image_crop, ocr_context, or source_context")};
    }
    proto.set_kind(v1::DEFINE_KIND_SCREEN_CONTEXT);
  }
  proto.set_trace_id(std::move(request.trace_id));
  proto.set_source_language(std::string(source->code()));
  proto.set_target_language(std::string(target->code()));
  if (request.ocr_context) proto.set_ocr_context(std::move(*request.ocr_context));
  if (request.image_crop) proto.set_image_crop(std::string(request.image_crop->begin(), request.image_crop->end()));
  if (request.source_context) {
    auto* context = proto.mutable_source_context();
    context->set_app_name(request.source_context->app_name);
    if (request.source_context->app_id) context->set_app_id(*request.source_context->app_id);
    if (request.source_context->window_title) context->set_window_title(*request.source_context->window_title);
  }
  return proto;
}

Result<AiLookupOutcome, ServerClientError> detail::GrpcServiceCalls::define_ai_lookup(std::string session_token,
                                                                                     AiLookupRequest request,
                                                                                     AiLookupCancelFlag cancel,
                                                                                     AiLookupProgressCallback progress) {
  const ServerClient client = handle();
  const ServerEndpoint& endpoint = client.endpoint();
  const auto started = Clock::now();
  const std::string trace_id = request.trace_id;
  qm::log::info(kClientTarget, "Requesting Quimbral AI lookup",
                {{"operation", "server_ai_lookup"},
                 {"trace_id", trace_id},
                 {"endpoint", endpoint.url},
                 {"endpoint_source", label(endpoint.source)},
                 {"ai_subject", request.selected_text ? *request.selected_text : std::string("screen context")},
                 {"source_language", request.source_language},
                 {"target_language", request.target_language},
                 {"has_ocr_context", request.ocr_context.has_value()},
                 {"has_image_crop", request.image_crop.has_value()},
                 {"has_source_context", request.source_context.has_value()}});
  auto result = define_ai_lookup_async(client, shared(), std::move(request), session_token, cancel, progress);
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  if (result) {
    const AiDefinition& definition = result->definition;
    qm::log::info(kClientTarget, "Quimbral AI lookup finished",
                  {{"operation", "server_ai_lookup"},
                   {"trace_id", trace_id},
                   {"endpoint", endpoint.url},
                   {"entry_len", definition.entry.size()},
                   {"translation_len", definition.translation.size()},
                   {"explanation_len", definition.explanation.size()},
                   {"alternatives_count", definition.alternatives.size()},
                   {"attempt_count", result->attempt_count},
                   {"retry_count", result->retry_count},
                   {"elapsed_ms", static_cast<std::int64_t>(elapsed_ms)}});
  } else {
    qm::log::warn(kClientTarget, "Quimbral AI lookup failed",
                  {{"operation", "server_ai_lookup"},
                   {"trace_id", trace_id},
                   {"endpoint", endpoint.url},
                   {"error", result.error().display()},
                   {"retryable", result.error().retryable},
                   {"elapsed_ms", static_cast<std::int64_t>(elapsed_ms)}});
  }
  progress = nullptr;
  return result;
}

}  // namespace qm::server
