#pragma once
// The streaming AI definition call as the lookup pipeline sees it: its request, the streamed
// changes of the answer, and the final answer. Plain values; any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qm/result.h"
#include "qm/source_context.h"
#include "server/server_client_error.h"

namespace qm::server {

struct AiLookupRequest {
  std::string trace_id;  // "desktop-vexa-{snapshot id}-{retry count}"
  std::string source_language;
  std::string target_language;
  std::optional<std::string> selected_text;  // absent for a screen-context request
  std::optional<std::string> ocr_context;
  std::optional<std::vector<std::uint8_t>> image_crop;  // the crop as PNG
  std::optional<source_context::SourceContext> source_context;
};

// One streamed change: exactly one part of the answer with its complete new value.
struct AiLookupEntry { std::string text; bool operator==(const AiLookupEntry&) const = default; };
struct AiLookupTranslation { std::string text; bool operator==(const AiLookupTranslation&) const = default; };
struct AiLookupExplanation { std::string text; bool operator==(const AiLookupExplanation&) const = default; };
struct AiLookupAlternatives {
  std::vector<std::string> items;
  bool operator==(const AiLookupAlternatives&) const = default;
};
using AiLookupChangedField =
    std::variant<AiLookupEntry, AiLookupTranslation, AiLookupExplanation, AiLookupAlternatives>;

struct AiLookupProgress {
  AiLookupChangedField changed_field;
  std::int32_t sequence = 0;
  bool operator==(const AiLookupProgress&) const = default;
};

struct AiDefinition {
  std::string entry;  // the headword
  std::string translation;
  std::vector<std::string> alternatives;
  std::string explanation;
  bool operator==(const AiDefinition&) const = default;
};

struct AiLookupOutcome {
  AiDefinition definition;
  std::uint32_t attempt_count = 1;  // attempts started, 1 to 3
  std::uint32_t retry_count = 0;    // retries made, 0 to 2
  bool operator==(const AiLookupOutcome&) const = default;
};

using AiLookupCancelFlag = std::shared_ptr<std::atomic<bool>>;
// Called on the calling thread, in stream order, never after the call returned.
using AiLookupProgressCallback = std::function<void(AiLookupProgress)>;

// What the lookup flow calls. `ServerClient` implements it; tests script a fake. Blocking: call
// it from a background task, never from the UI thread. The flow's AI worker keeps the service it
// calls alive (shared_from_this), so the one the flow is given is owned by a shared_ptr.
class AiLookupService : public std::enable_shared_from_this<AiLookupService> {
 public:
  virtual ~AiLookupService() = default;
  [[nodiscard]] virtual Result<AiLookupOutcome, ServerClientError> define_ai_lookup(
      std::string session_token, AiLookupRequest request, AiLookupCancelFlag cancel,
      AiLookupProgressCallback progress) = 0;
};

}  // namespace qm::server
