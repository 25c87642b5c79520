#pragma once
// Lookup runs for the overlay tests and pictures: a run in a state for a word, dictionary cards,
// a run with three cards, one with a streamed answer, one without a word for want of the reading
// language's model, and the runs the overlay pictures show (among them a card that could not be
// read).
#include <string>
#include <utility>
#include <vector>

#include "lookup/lookup_run.h"

namespace qm::ui::testing {

using lookup::LookupRun;
using lookup::LookupRunState;
using dictionary::DictionaryCard;
using dictionary::DictionaryCardStatus;

inline LookupRun run_in(LookupRunState state, std::string word = "serendipity") {
  auto snapshot = lookup::LookupTriggerSnapshot::mocked_no_word(7, 700, 300);
  if (state != LookupRunState::NoWord) {
    snapshot.word_candidate = lookup::LookupWordCandidate(lookup::LookupWordFound{word, "Tesseract OCR (English)", {}});
  }
  LookupRun run = LookupRun::make(lookup::LookupTriggerKind::Hotkey, std::move(snapshot), state);
  run.overlay_frame = {460, 308, 480, 320};
  return run;
}

// No word, because the reading language's recognition model is not installed: the overlay says
// which package to install.
inline constexpr const char* kMissingJapaneseModel =
    "Text recognition for Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn).";
inline LookupRun missing_model_run() {
  auto snapshot = lookup::LookupTriggerSnapshot::mocked_no_word(7, 700, 300);
  snapshot.word_candidate =
      lookup::LookupWordCandidate(lookup::LookupNoWord{"No word under cursor", "Tesseract OCR miss", kMissingJapaneseModel, true});
  LookupRun run = LookupRun::make(lookup::LookupTriggerKind::Hotkey, std::move(snapshot), LookupRunState::NoWord);
  run.overlay_frame = {460, 308, 480, 320};
  return run;
}

inline DictionaryCard card(std::string id, std::string title, DictionaryCardStatus status) {
  DictionaryCard c{.dictionary_id = std::move(id), .title = std::move(title), .headword = "serendipity", .status = status};
  if (status == DictionaryCardStatus::Found) {
    c.translations = {"счастливая случайность", "находка"};
    c.definitions = {"The occurrence of events by chance in a happy way.", "A pleasant surprise."};
  }
  if (status == DictionaryCardStatus::Unavailable) c.reason = "The dictionary pack could not be opened.";
  return c;
}

inline LookupRun found_run() {
  LookupRun run = run_in(LookupRunState::Loading);
  (void)run.apply_dictionary_cards({card("en-ru", "English–Russian", DictionaryCardStatus::Found),
                                    card("wordnet", "WordNet", DictionaryCardStatus::NotFound),
                                    card("oxford-mini", "Oxford mini", DictionaryCardStatus::Found)});
  return run;
}

inline LookupRun streaming_run(bool with_explanation) {
  LookupRun run = found_run();
  (void)run.start_external_ai_stream();
  lookup::LookupAiAnswer answer{.entry = "serendipity", .translation = "счастливая случайность"};
  if (with_explanation) {
    answer.alternatives = {"удачное стечение обстоятельств", "находка"};
    answer.explanation = "Finding something good without looking for it.";
  }
  (void)run.apply_ai_progress(answer);
  return run;
}

// A run in each state the overlay pictures show, by the name its pictures take.
struct NamedRun {
  const char* name;
  LookupRun run;
};
inline std::vector<NamedRun> overlay_picture_runs() {
  LookupRun denied = run_in(LookupRunState::Loading);
  (void)denied.apply_dictionary_cards({});
  (void)denied.finish_ai_error(std::string(lookup::kSignInForAiText));
  LookupRun capped = found_run();
  (void)capped.start_external_ai_stream();
  std::string prose;
  while (prose.size() < 900'000) prose += "Serendipity happens to those who keep looking. ";
  (void)capped.apply_ai_progress({.entry = "serendipity", .translation = "счастливая случайность", .explanation = prose});
  LookupRun ai_off = found_run();
  ai_off.ai_context_enabled = false;
  (void)ai_off.start_external_ai_stream();
  std::vector<NamedRun> runs;
  runs.push_back({"loading", run_in(LookupRunState::Loading)});
  runs.push_back({"cards", found_run()});
  LookupRun unavailable = run_in(LookupRunState::Loading);
  (void)unavailable.apply_dictionary_cards({card("en-ru", "English–Russian", DictionaryCardStatus::Found),
                                            card("wordnet", "WordNet", DictionaryCardStatus::Unavailable),
                                            card("oxford-mini", "Oxford mini", DictionaryCardStatus::NotFound)});
  runs.push_back({"cards-unavailable", std::move(unavailable)});
  runs.push_back({"ai-streaming", streaming_run(false)});
  runs.push_back({"ai-answer", streaming_run(true)});
  runs.push_back({"capped-answer", std::move(capped)});
  runs.push_back({"no-word", run_in(LookupRunState::NoWord)});
  runs.push_back({"missing-model", missing_model_run()});
  runs.push_back({"ai-denied", std::move(denied)});
  runs.push_back({"term-ai-off", std::move(ai_off)});
  return runs;
}

}  // namespace qm::ui::testing
