/*
 * Carries a lookup run through an AI call, from permission to capped answer. The plan is built
 * first and takes what it needs out of the run; its crop is still unencoded, and a separate step
 * turns it into PNG bytes on the request. Streamed changes then pass one at a time through the
 * caller's answer stream, which holds the state between them. The complete definition is capped in
 * place.
 */
#include "lookup/lookup_ai_request.h"

#include <type_traits>
#include <variant>

#include "log/log.h"
#include "lookup/lookup_flow_log.h"

namespace qm::lookup {

Result<LookupAiRequestPlan, LookupAiRefusal> lookup_ai_request_plan(const LookupRun& run,
                                                                    std::optional<std::string> session_token,
                                                                    std::shared_ptr<server::AiLookupService> service) {
  if (!session_token) return Err{LookupAiRefusal{LookupAiRefusal::Kind::SignedOut}};
  const LookupWordFound* found = run.word();
  if (!found && run.state != LookupRunState::AiStreaming) return Err{LookupAiRefusal{LookupAiRefusal::Kind::NoWord}};

  server::AiLookupRequest request;
  request.trace_id = lookup_ai_trace_id(run);
  request.source_language = run.source_language;
  request.target_language = run.target_language;
  const std::string& label = run.snapshot.word_candidate.source_label();
  if (found) {
    request.selected_text = found->term;
    // A word without OCR context still gets a sentence: label "Screen" and term "casa" give
    // "Screen selected 'casa'."
    request.ocr_context = found->ocr_context ? *found->ocr_context : label + " selected '" + found->term + "'.";
  } else {
    // selected_text keeps its default here, so this sentence is what tells the service that no
    // word was found.
    request.ocr_context = label + " did not select a usable word near the cursor.";
  }
  request.source_context = run.snapshot.source_context;

  LookupAiRequestPlan plan;
  plan.service = std::move(service);
  plan.session_token = std::move(*session_token);
  plan.request = std::move(request);
  if (const LookupCaptureImage* image = run.snapshot.image()) plan.crop = image->crop;
  return plan;
}

void attach_lookup_ai_image_crop(server::AiLookupRequest& request, const std::optional<LookupCrop>& crop) {
  if (!crop) {
    log::debug(kFlowTarget, "Lookup AI image crop attachment skipped",
               {{"operation", "overlay_ai_lookup"}, {"trace_id", request.trace_id}, {"reason", "no_capture_image"}});
    return;
  }
  // Both levels are tested, the optional and the pointer in it, because the bytes are reached
  // through a double dereference below.
  const std::optional<SharedBytes> png = crop->png_bytes();
  if (!png || !*png) {
    log::warn(kFlowTarget, "Could not encode lookup screenshot crop for AI request",
              {{"operation", "overlay_ai_lookup"}, {"trace_id", request.trace_id}});
    return;
  }
  request.image_crop = **png;
  log::info(kFlowTarget, "Attached lookup screenshot crop to AI request",
            {{"operation", "overlay_ai_lookup"}, {"trace_id", request.trace_id},
             {"image_crop_bytes", request.image_crop->size()}});
}

// Filled by position: the order must match the fields of LookupAiAnswer.
LookupAiAnswer ai_definition_answer(const server::AiDefinition& definition) {
  return {definition.entry, definition.translation, definition.alternatives, definition.explanation};
}

std::vector<LookupAiFieldUpdate> stream_ai_progress(LookupAiAnswerStream& stream, server::AiLookupProgress progress) {
  return std::visit(
      [&stream](auto&& field) {
        using Field = std::decay_t<decltype(field)>;
        // Text changes pass an empty list and list changes an empty text. The last branch takes
        // every remaining type, so a new kind of change needs its own branch above it.
        if constexpr (std::is_same_v<Field, server::AiLookupEntry>)
          return stream.apply(LookupAiField::Entry, std::move(field.text), {});
        else if constexpr (std::is_same_v<Field, server::AiLookupTranslation>)
          return stream.apply(LookupAiField::Translation, std::move(field.text), {});
        else if constexpr (std::is_same_v<Field, server::AiLookupExplanation>)
          return stream.apply(LookupAiField::Explanation, std::move(field.text), {});
        else
          return stream.apply(LookupAiField::Alternatives, {}, std::move(field.items));
      },
      std::move(progress.changed_field));
}

bool cap_ai_definition(server::AiDefinition& definition) {
  // The fields are moved out so that the cap works on a LookupAiAnswer.
  LookupAiAnswer answer{std::move(definition.entry), std::move(definition.translation),
                        std::move(definition.alternatives), std::move(definition.explanation)};
  const bool cut = cap_ai_answer(answer);
  // Moved back even when nothing was cut, since the definition's fields were given up above.
  definition.entry = std::move(answer.entry);
  definition.translation = std::move(answer.translation);
  definition.alternatives = std::move(answer.alternatives);
  definition.explanation = std::move(answer.explanation);
  return cut;
}

}  // namespace qm::lookup
