/*
 * Turns one lookup into a stored history entry. The worker function first asks history_result_of
 * whether there is anything to keep, which takes its word from recorded_word and its details from
 * dictionary_json. Only then does it encode the crop and a thumbnail, fill the entry and insert it
 * through a store opened for this call. The answer is skipped, failed or an outcome, and once the
 * insert has succeeded it is an outcome whatever follows.
 */
#include "history/history_recording.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "history/history_lifecycle.h"
#include "log/log.h"
#include "qm/history_store.h"

namespace qm::history {

namespace {
constexpr std::string_view kHistoryRecordingLog = "quimbral_desktop_vexa::history::recording";

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// (pointer - origin) clamped to the crop, in the image's pixels.
double cursor_in_image(double pointer, double origin, std::uint32_t points, std::uint32_t pixels) {
  // A crop without extent would divide by zero below.
  if (points == 0) return 0;
  // With origin 100 and 200 points shown as 400 pixels, a pointer at 250 gives 150 * 400 / 200 =
  // 300. One at 350 is clamped to 200 points and gives 400, the far edge.
  return std::clamp(pointer - origin, 0.0, double(points)) * pixels / points;
}
}  // namespace

std::string_view history_trigger_text(HistoryTrigger trigger) {
  switch (trigger) {
    case HistoryTrigger::Hotkey: return "hotkey";
    case HistoryTrigger::DebugPreview: return "debug_preview";
  }
  // Reached only by a value that is none of the enumerators.
  return "hotkey";
}

Json dictionary_card_json(const DictionaryCard& card) {
  Json json = Json::object();
  json["title"] = card.title;
  json["status"] = std::string(dictionary::dictionary_card_status_text(card.status));
  json["headword"] = card.headword;
  json["translations"] = card.translations;
  json["definitions"] = card.definitions;
  // A missing reason is written as null, so a card has the same six keys either way.
  json["reason"] = card.reason ? Json(*card.reason) : Json(nullptr);
  return json;
}

std::optional<Json> dictionary_json(const HistoryLookupRecording& run) {
  // Without cards there is no JSON at all, rather than an object with an empty list.
  if (run.cards.empty()) return std::nullopt;
  Json json = Json::object();
  // Both fields follow the same optional: "ai_refined" comes with a term, "ocr" with null.
  json["lookup_source"] = run.ai_refined_term ? "ai_refined" : "ocr";
  json["ai_refined_entry"] = run.ai_refined_term ? Json(*run.ai_refined_term) : Json(nullptr);
  Json cards = Json::array();
  for (const auto& card : run.cards) cards.push_back(dictionary_card_json(card));
  json["cards"] = std::move(cards);
  return json;
}

std::optional<std::string> HistoryLookupRecording::recorded_word() const {
  // The recognised word counts unless a reason says there was none; then the AI's entry stands in.
  // With a reason set and `ai_entry` "lead" the answer is "lead"; with `ai_entry` empty there is
  // no word, and the lookup is not stored.
  if (!no_word_reason) return word;
  if (ai_entry.empty()) return std::nullopt;
  return ai_entry;
}

// Two layers of answer: an empty optional means there is nothing to keep, while an error inside it
// means a result was due but could not be built. The worker skips on the first and fails on the
// second.
std::optional<HistoryResultOf<HistoryResult>> history_result_of(const HistoryLookupRecording& run) {
  const std::optional<std::string> word = run.recorded_word();
  if (!word) return std::nullopt;
  // Holds all the cards, not just the one chosen below, and goes with a dictionary hit and an AI
  // answer alike.
  auto json = dictionary_json(run);
  for (const auto& card : run.cards) {
    if (card.status != dictionary::DictionaryCardStatus::Found) continue;
    // A found card with no text is passed over, so a later one can still supply the preview. The
    // first definition goes before the first translation.
    if (card.definitions.empty() && card.translations.empty()) continue;
    std::string preview = card.definitions.empty() ? card.translations.front() : card.definitions.front();
    // The refined term replaces the recognised word: "running" refined to "run" is stored as
    // "run".
    return HistoryResult::dictionary_hit(run.ai_refined_term ? *run.ai_refined_term : *word, std::move(preview),
                                         std::move(json));
  }
  // The AI's text is used only when no card gave a preview; without it there is nothing to keep.
  if (run.ai_display_text.empty()) return std::nullopt;
  return HistoryResult::ai_answer(*word, run.ai_display_text, {}, std::nullopt, std::move(json));
}

HistoryRecordAnswer record_lookup_history_on_worker(const HistoryLookupRecording& run, const std::filesystem::path& root,
                                                    const std::string& source_language,
                                                    const std::string& target_language) {
  const auto started = std::chrono::steady_clock::now();
  const std::string trigger(history_trigger_text(run.trigger));
  const auto skip = [&]() -> HistoryRecordAnswer {
    log::debug(kHistoryRecordingLog, "History worker skipped non-durable lookup",
               {{"operation", "history_record_worker"},
                {"snapshot_id", run.snapshot_id},
                {"trigger", trigger},
                {"elapsed_ms", elapsed_ms(started)}});
    return HistoryRecordSkipped{};
  };
  // Serves the failures met before the store is opened; opening and inserting return theirs
  // directly.
  const auto fail = [&](std::string message) -> HistoryRecordAnswer {
    log::error(kHistoryRecordingLog, "History worker failed to prepare entry",
               {{"operation", "history_record_worker"},
                {"snapshot_id", run.snapshot_id},
                {"trigger", trigger},
                {"elapsed_ms", elapsed_ms(started)},
                {"error", message}});
    return HistoryRecordFailed{std::move(message)};
  };

  if (!run.crop) return skip();
  // Settled before the crop is turned into pixels, so a lookup that is not kept costs no image
  // work.
  auto result = history_result_of(run);
  if (!result) return skip();
  if (!*result) return fail(result->error().display());
  // The callable may be unset; that and a call that yields no image end in the same failure.
  auto image = run.crop->rgba_image ? run.crop->rgba_image() : std::nullopt;
  if (!image || image->width == 0 || image->height == 0) {
    return fail("history capture crop error: could not materialize capture crop");
  }
  const std::vector<std::uint8_t> capture = encode_image_webp(image->width, image->height, image->bytes);
  const RgbaImage small = resize_triangle(image->width, image->height, image->bytes,
                                          fit_within({image->width, image->height}, kThumbnailBox));
  const std::vector<std::uint8_t> thumbnail = encode_image_webp(small.width, small.height, small.bytes);

  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const auto nanos = now.time_since_epoch().count();
  // Nanoseconds since 1970. A clock set before that would wrap to a huge unsigned number, so the
  // snapshot's id is used instead.
  const std::uint64_t id = nanos >= 0 ? std::uint64_t(nanos) : run.snapshot_id;

  NewHistoryEntry entry;
  entry.id = id;
  entry.filename = "lookup-" + std::to_string(id) + ".webp";
  entry.width = image->width;
  entry.height = image->height;
  entry.cursor_x = cursor_in_image(run.pointer_x, run.crop->origin_x, run.crop->width_points, image->width);
  entry.cursor_y = cursor_in_image(run.pointer_y, run.crop->origin_y, run.crop->height_points, image->height);
  entry.captured_at = now;
  entry.monitor_name = run.monitor_name;
  // The first star opens the optional, the second the result. It is moved from here, so the term
  // logged at the end is taken from `run` again.
  entry.result = std::move(**result);
  entry.source_context = run.source_context;
  // A lookup without a word has no OCR context: the recognition read no word, and the word kept
  // is the AI's.
  if (!run.no_word_reason) entry.ocr_context = run.word_source_label + ": " + run.word;
  entry.source_language = source_language;
  entry.target_language = target_language;
  entry.capture_webp = capture;
  entry.thumbnail_webp = thumbnail;

  auto store = HistoryStore::open(root, kHistoryMaxEntries);
  if (!store) return HistoryRecordFailed{store.error().display()};
  auto inserted = store->insert(entry);
  if (!inserted) return HistoryRecordFailed{inserted.error().display()};
  for (const auto& warning : inserted->cleanup.warnings) {
    log::warn(kHistoryRecordingLog, "History retention left files behind",
              {{"operation", "history_record_worker"}, {"snapshot_id", run.snapshot_id}, {"error", warning}});
  }
  // The row is stored from here on: whatever the read-back meets, the lookup is saved (an answer
  // of failure would have Retry store it a second time). A row that does not read is logged by
  // its id and left out of the list; a list that cannot be read at all leaves the shown one as
  // it is until the next reload.
  std::optional<std::vector<HistoryEntry>> entries;
  if (auto listed = store->list_readable_newest_first(); listed) {
    for (const auto& unreadable : listed->unreadable) log_unreadable_row(unreadable, "history_record_worker");
    entries = std::move(listed->entries);
  } else {
    log::warn(kHistoryRecordingLog, "History list not read back after saving",
              {{"operation", "history_record_worker"}, {"snapshot_id", run.snapshot_id},
               {"error", listed.error().display()}});
  }
  const std::string term = run.recorded_word().value_or(std::string());  // a result was built: it has a word
  std::vector<log::Field> fields{{"operation", "history_record_worker"},
                                 {"snapshot_id", run.snapshot_id},
                                 {"trigger", trigger},
                                 {"term", term},
                                 {"elapsed_ms", elapsed_ms(started)}};
  // Left out when the list was not read back, so that the log does not show a count of 0 for it.
  if (entries) fields.emplace_back("entry_count", entries->size());
  log::write_event({log::Level::Info, std::string(kHistoryRecordingLog), "History worker saved lookup", std::move(fields)});
  return HistoryRecordOutcome{term, std::move(entries), run.snapshot_id};
}

}  // namespace qm::history
