#pragma once
// The lookup side of the AI call: whether a run may ask the service and what the request carries,
// the screenshot crop attached as PNG on the worker, and the fold of streamed changes into one
// answer. Pure except attach_lookup_ai_image_crop (encodes the crop once, logs).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lookup/lookup_crop.h"
#include "lookup/lookup_run.h"
#include "qm/result.h"
#include "server/ai_lookup.h"

namespace qm::lookup {

// What a permitted AI call needs: the service (none refuses the call as unreachable), the
// session token, the request and the crop to attach on the worker (none for a mock capture).
struct LookupAiRequestPlan {
  std::shared_ptr<server::AiLookupService> service;
  std::string session_token;
  server::AiLookupRequest request;
  std::optional<LookupCrop> crop;
};

// Why a run may not ask the service; its message is the user's text.
struct LookupAiRefusal {
  enum class Kind : std::uint8_t {
    SignedOut,  // kSignInForAiText: "Sign in to use AI Context."
    NoWord,     // kNoWordForAiText: "No word was selected for AI Context."
  };
  Kind kind = Kind::SignedOut;
  [[nodiscard]] std::string message() const {
    return std::string(kind == Kind::SignedOut ? kSignInForAiText : kNoWordForAiText);
  }
};

// Refused as signed out without a token (tested first), and for want of a word for a run without
// one outside AI streaming (a run without a word reaches AI streaming only through "Ask AI about
// screen" and is then a screen-context request).
[[nodiscard]] Result<LookupAiRequestPlan, LookupAiRefusal> lookup_ai_request_plan(
    const LookupRun& run, std::optional<std::string> session_token, std::shared_ptr<server::AiLookupService> service);

// Puts the crop's PNG (encoded at most once per crop) into the request; without a crop, or when it
// cannot be encoded, the request goes without an image. Worker threads: the encoding is not cheap.
void attach_lookup_ai_image_crop(server::AiLookupRequest& request, const std::optional<LookupCrop>& crop);

[[nodiscard]] LookupAiAnswer ai_definition_answer(const server::AiDefinition& definition);

// On the AI worker: a streamed change through the call's answer so far (LookupAiAnswerStream),
// giving the fields the run must now hold, each cut once.
[[nodiscard]] std::vector<LookupAiFieldUpdate> stream_ai_progress(LookupAiAnswerStream& stream,
                                                                  server::AiLookupProgress progress);

// Cut on the AI worker, before anything reaches the main thread: the final answer to every cap
// (kAiAnswerCaps). True when it cut.
bool cap_ai_definition(server::AiDefinition& definition);

}  // namespace qm::lookup
