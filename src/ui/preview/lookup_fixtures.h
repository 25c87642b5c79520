#pragma once
// The twelve lookup review cases of the Lookup Preview, each a complete run built from a mocked
// trigger snapshot with the run's own transitions. Pure: nothing here reads outside the program
// or reaches a store, and no run is ever handed to the lookup flow.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lookup/lookup_run.h"
#include "qm/source_context.h"

namespace qm::ui {

enum class LookupReviewFixture : std::uint8_t {
  Loading, NoWord, DictionaryFound, DictionaryMiss, AiStreaming, AiReady, AiDenied, Copied, RetryCount, LongWord,
  LongDictionary, LongAi,
};

struct LookupReviewFixtureInfo {
  LookupReviewFixture fixture;
  std::string_view element_id;  // "lookup-review-loading"
  std::string_view label;       // "Loading": also the surface its buttons log
  std::optional<std::string_view> word;
  std::uint64_t snapshot_id;
};

[[nodiscard]] const std::array<LookupReviewFixtureInfo, 12>& lookup_review_fixtures();
[[nodiscard]] source_context::SourceContext mock_source_context();
[[nodiscard]] lookup::LookupRun lookup_review_run(LookupReviewFixture fixture);

}  // namespace qm::ui
