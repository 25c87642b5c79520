/*
 * Turns history entries into JSON values for export, newest or oldest first as the caller's list
 * has them. The list function converts one entry at a time, and each entry in turn has its result,
 * context and time converted by the helpers here. Optional values that are absent are written as
 * null, so a reader finds the key either way. Nothing is written to disk here.
 */
#include "qm/history_export_json.h"

namespace qm::history {

namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json result_json(const HistoryResult& result) {
  Json out = Json::object();
  if (const auto* hit = std::get_if<DictionaryHit>(&result.value)) {
    out["kind"] = "DictionaryHit";
    out["word"] = hit->word;
    out["definition_preview"] = or_null(hit->definition_preview);
    out["dictionary_json"] = or_null(hit->dictionary_json);
    return out;
  }
  // With the hit ruled out the value has to be an AiAnswer; std::get throws if the variant holds
  // anything else.
  const auto& ai = std::get<AiAnswer>(result.value);
  out["kind"] = "AiAnswer";
  out["word"] = ai.word;
  out["answer"] = ai.answer;
  out["alternatives"] = Json::array();
  for (const auto& alternative : ai.alternatives) out["alternatives"].push_back(alternative);
  out["explanation"] = or_null(ai.explanation);
  out["dictionary_json"] = or_null(ai.dictionary_json);
  return out;
}

}  // namespace

std::string export_time_text(HistoryTime time) {
  std::string text = format_captured_at(time);
  constexpr std::string_view kOffset = "+00:00";
  // The size test comes first because the subtraction would wrap on a shorter text.
  // "10:00:00+00:00" becomes "10:00:00Z"; another offset stays as it is.
  if (text.size() >= kOffset.size() && text.compare(text.size() - kOffset.size(), kOffset.size(), kOffset) == 0) {
    text.replace(text.size() - kOffset.size(), kOffset.size(), "Z");
  }
  return text;
}

Json export_entry_json(const HistoryExportEntry& entry) {
  Json out = Json::object();
  out["word"] = entry.word;
  out["result"] = result_json(entry.result);
  if (entry.source_context) {
    Json context = Json::object();
    context["app_name"] = entry.source_context->app_name;
    context["app_id"] = or_null(entry.source_context->app_id);
    context["window_title"] = or_null(entry.source_context->window_title);
    out["source_context"] = std::move(context);
  } else {
    out["source_context"] = nullptr;
  }
  out["captured_at"] = export_time_text(entry.captured_at);
  out["monitor_name"] = entry.monitor_name;
  out["ocr_context"] = or_null(entry.ocr_context);
  out["source_language"] = entry.source_language;
  out["target_language"] = entry.target_language;
  return out;
}

Json export_entries_json(const std::vector<HistoryExportEntry>& entries) {
  // Starting from an array makes an empty history export as [] and not null.
  Json out = Json::array();
  for (const auto& entry : entries) out.push_back(export_entry_json(entry));
  return out;
}

}  // namespace qm::history
