/*
 * Drives single lookup runs by hand, with no flow or window around them, and reads back what each
 * transition left behind. Small helpers build a run from a word or no-word snapshot; dictionary
 * cards, AI progress and a final answer or error are then applied, and the tests compare state,
 * timeline, cards and overlay text. A word run starts in Loading and has to receive its cards,
 * even an empty list, before the AI stage will start. Later tests cover the request plan, the
 * limits on an AI answer's size, overlay placement, and the late OCR context of a run opened from
 * the pointer's word.
 */
#include <gtest/gtest.h>

#include "lookup/lookup_ai_request.h"
#include "lookup/lookup_geometry.h"
#include "lookup/lookup_run.h"

using namespace qm::lookup;
using qm::platform::RectF;

namespace {

// The fixed values are read back further down: id 7 ends up in "Snapshot #7" and in the trace id,
// the cursor 820.4 is printed as 820, and the mock capture is why a request plan has no crop.
// Change one and those expectations have to follow.
LookupTriggerSnapshot word_snapshot(const char* term, std::uint64_t id = 7) {
  LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = LookupWordCandidate::make(term, "Apple Vision OCR (English)");
  snapshot.capture = LookupMockPreview{320, 180, "fixture"};
  snapshot.snapshot_id = id;
  snapshot.cursor = {820.4, 180.0};
  return snapshot;
}

// Starts in Loading, so start_external_ai_stream answers WaitingForDictionary until cards are
// applied or the test sets the state itself.
LookupRun word_run(const char* term = "account") {
  return LookupRun::make(LookupTriggerKind::Hotkey, word_snapshot(term), LookupRunState::Loading);
}

// The state is passed in next to the snapshot, so this helper has to name NoWord itself to match a
// snapshot that holds no word.
LookupRun no_word_run() {
  return LookupRun::make(LookupTriggerKind::Hotkey, LookupTriggerSnapshot::mocked_no_word(3, 10, 10),
                         LookupRunState::NoWord);
}

// Definitions are filled in only for Found, so a miss or an unavailable pack gives a card with a
// title and no text.
DictionaryCard card(DictionaryCardStatus status, const char* title = "Core") {
  DictionaryCard c;
  c.title = title;
  c.status = status;
  if (status == DictionaryCardStatus::Found) c.definitions = {"A record."};
  return c;
}

// Keeps timeline order, so comparing whole vectors checks both which milestones were reached and
// their sequence. The result holds views, not copies: compare it before the run is changed or
// destroyed.
std::vector<std::string_view> labels(const LookupRun& run) {
  std::vector<std::string_view> out;
  for (const auto& entry : run.timeline) out.push_back(entry.label);
  return out;
}

}  // namespace

// One Found card is enough for DictionaryFound, wherever it stands in the list. Without one the
// result is DictionaryMiss, whether the packs were unavailable or none was selected.
TEST(LookupRunTransitions, DictionaryCards) {
  const struct {
    const char* description;
    std::vector<DictionaryCard> cards;
    LookupRunState state;
  } cases[] = {
      {"one found card among misses", {card(DictionaryCardStatus::NotFound), card(DictionaryCardStatus::Found)},
       LookupRunState::DictionaryFound},
      {"two unavailable packs", {card(DictionaryCardStatus::Unavailable), card(DictionaryCardStatus::Unavailable)},
       LookupRunState::DictionaryMiss},
      {"no selected dictionary", {}, LookupRunState::DictionaryMiss},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LookupRun run = word_run();
    // True for the empty list as well: "no cards" is still an answer from the dictionary stage,
    // moves the run out of Loading and records "Dictionary ready". Otherwise a user with no
    // dictionary selected would wait forever for the AI stage.
    EXPECT_TRUE(run.apply_dictionary_cards(c.cards));
    EXPECT_EQ(run.state, c.state);
    EXPECT_EQ(run.cards.size(), c.cards.size());
    EXPECT_TRUE(run.timeline_ms("Dictionary ready"));
  }
}

TEST(LookupRunTransitions, ARunWithoutAWordOnlyMovesThroughDirectAi) {
  LookupRun run = no_word_run();
  // The run has no term the cards could belong to, so even a Found card is turned away and nothing
  // is stored.
  EXPECT_FALSE(run.apply_dictionary_cards({card(DictionaryCardStatus::Found)}));
  EXPECT_TRUE(run.cards.empty());
  // Complete here means there is nothing to do: the run stays in NoWord. The automatic AI dispatch
  // therefore never asks about a screen without a word; that takes the explicit request below.
  EXPECT_EQ(run.start_external_ai_stream(), LookupAiDispatchAdvance::Complete);
  EXPECT_EQ(run.state, LookupRunState::NoWord);
  // Goes from NoWord to AiStreaming in one call and records two milestones, with no "Dictionary
  // ready" between them because that stage never ran.
  EXPECT_EQ(run.request_direct_ai_assistance(), LookupAiDispatchAdvance::Advanced);
  EXPECT_EQ(run.state, LookupRunState::AiStreaming);
  EXPECT_EQ(labels(run), (std::vector<std::string_view>{"Lookup started", "Direct AI assistance requested",
                                                        "AI stream started"}));
  // The run is in AiStreaming by now, so a second request is refused. start_external_ai_stream
  // differs here: called while already streaming, it answers Advanced.
  EXPECT_EQ(run.request_direct_ai_assistance(), LookupAiDispatchAdvance::Complete) << "only from No word";

  LookupRun off = no_word_run();
  // With AI switched off the explicit request still leaves NoWord, but for AiDenied and with a
  // reason the overlay can show. The return value is the same Complete as for a refused call, so a
  // caller has to read the state to tell them apart.
  off.ai_context_enabled = false;
  EXPECT_EQ(off.request_direct_ai_assistance(), LookupAiDispatchAdvance::Complete);
  EXPECT_EQ(off.state, LookupRunState::AiDenied);
  EXPECT_EQ(off.failure_reason, "AI Context is turned off in Lookup.");
}

// Complete covers two different ends: a run that has just been denied and one whose answer is
// already there. WaitingForDictionary is the one result here that asks the caller to try again
// later.
TEST(LookupRunTransitions, AiDispatchByState) {
  const struct {
    const char* description;
    LookupRunState from;
    bool ai_context;
    LookupAiDispatchAdvance advance;
    LookupRunState to;
  } cases[] = {
      {"still loading", LookupRunState::Loading, true, LookupAiDispatchAdvance::WaitingForDictionary,
       LookupRunState::Loading},
      {"found, AI on", LookupRunState::DictionaryFound, true, LookupAiDispatchAdvance::Advanced,
       LookupRunState::AiStreaming},
      {"miss, AI off", LookupRunState::DictionaryMiss, false, LookupAiDispatchAdvance::Complete,
       LookupRunState::AiDenied},
      {"already streaming", LookupRunState::AiStreaming, true, LookupAiDispatchAdvance::Advanced,
       LookupRunState::AiStreaming},
      {"ready", LookupRunState::AiReady, true, LookupAiDispatchAdvance::Complete, LookupRunState::AiReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LookupRun run = word_run();
    // Writing the state directly skips the transitions that normally lead there, so cards and
    // timeline do not match it. That is enough here because only the dispatch result and the next
    // state are checked.
    run.state = c.from;
    run.ai_context_enabled = c.ai_context;
    EXPECT_EQ(run.start_external_ai_stream(), c.advance);
    EXPECT_EQ(run.state, c.to);
  }
}

TEST(LookupRunTransitions, AnswersErrorsAndRefinedCards) {
  LookupRun run = word_run();
  ASSERT_TRUE(run.apply_dictionary_cards({card(DictionaryCardStatus::Found)}));
  const auto first_ready = run.timeline_ms("Dictionary ready");
  // A second set of cards is accepted in DictionaryFound, but the milestone keeps its first time
  // and is not added again, so the timeline still tells when the user first saw a result.
  ASSERT_TRUE(run.apply_dictionary_cards({card(DictionaryCardStatus::Found)}));
  EXPECT_EQ(run.timeline_ms("Dictionary ready"), first_ready);
  const auto reached = labels(run);
  EXPECT_EQ(std::count(reached.begin(), reached.end(), "Dictionary ready"), 1);

  ASSERT_EQ(run.start_external_ai_stream(), LookupAiDispatchAdvance::Advanced);
  const LookupAiAnswer partial{"account", "счёт", {}, {}};
  // The return value tells the caller whether anything visible changed. Sending the same partial
  // again gives false, which spares the overlay a repaint when the service repeats itself.
  EXPECT_TRUE(run.apply_ai_progress(partial));
  EXPECT_FALSE(run.apply_ai_progress(partial)) << "an equal update does not re-render";
  EXPECT_FALSE(run.apply_ai_refined_dictionary_cards("accounts", {card(DictionaryCardStatus::NotFound)}))
      << "refined cards without a found one are ignored";
  EXPECT_FALSE(run.ai_refined_term);
  // The term is trimmed before it is stored, so "  accounts " becomes "accounts". The new cards
  // replace the old ones while the answer is still being written, and the state stays AiStreaming.
  EXPECT_TRUE(run.apply_ai_refined_dictionary_cards("  accounts ", {card(DictionaryCardStatus::Found, "Refined")}));
  EXPECT_EQ(run.ai_refined_term, "accounts");
  EXPECT_EQ(run.cards[0].title, "Refined");
  EXPECT_EQ(run.state, LookupRunState::AiStreaming);

  // Ends the stream with the complete answer, which takes the place of the partial one. From
  // AiReady on, an error that arrives late is refused and the translation survives.
  EXPECT_TRUE(run.finish_ai_answer({"account", "счёт", {"учётная запись"}, "A record."}));
  EXPECT_EQ(run.state, LookupRunState::AiReady);
  EXPECT_FALSE(run.finish_ai_error("Could not reach Quimbral AI services.")) << "a late error never overwrites";
  EXPECT_EQ(run.ai_answer.translation, "счёт");

  // AiDenied is final for answers too: a reply that comes in after AI was refused must not bring
  // the run back to AiReady.
  LookupRun denied = word_run();
  ASSERT_TRUE(denied.apply_dictionary_cards({}));
  denied.ai_context_enabled = false;
  ASSERT_EQ(denied.start_external_ai_stream(), LookupAiDispatchAdvance::Complete);
  EXPECT_FALSE(denied.finish_ai_answer({"x", "y", {}, {}}));

  // No start_external_ai_stream call is made here: finishing is allowed from DictionaryFound as
  // well as from AiStreaming.
  LookupRun direct = word_run();
  ASSERT_TRUE(direct.apply_dictionary_cards({card(DictionaryCardStatus::Found)}));
  EXPECT_TRUE(direct.finish_ai_answer({"account", {}, {}, {}})) << "an answer straight from Dictionary found";
  EXPECT_EQ(direct.state, LookupRunState::AiReady);

  // An error is accepted even while the run is still Loading. It also clears the transport figures
  // (2 attempts, 1 retry), so a denied run does not go on showing the counts of a call that gave
  // no answer.
  LookupRun failed = word_run();
  failed.ai_transport = LookupAiTransport{2, 1};
  EXPECT_TRUE(failed.finish_ai_error("Could not reach Quimbral AI services."));
  EXPECT_EQ(failed.state, LookupRunState::AiDenied);
  EXPECT_FALSE(failed.ai_transport);
}

TEST(LookupRunTransitions, RetryKeepsThePreferencesAndRaisesTheCount) {
  // The dictionary ids are cleaned on the way in: " core " is trimmed to "core", the second "core"
  // is dropped as a duplicate, "bad id" is dropped for the space inside it, and "Core" stays
  // because the comparison respects case.
  LookupRun run = LookupRun::with_lookup_preferences(word_run(), "en", "de", {" core ", "core", "bad id", "Core"});
  EXPECT_EQ(run.dictionary_ids, (std::vector<std::string>{"core", "Core"}));
  run.ai_context_enabled = false;
  ASSERT_TRUE(run.apply_dictionary_cards({card(DictionaryCardStatus::Found)}));
  (void)run.start_external_ai_stream();
  // Gives the restart something to clear; left at its default, the NotCopied check below would
  // prove nothing.
  run.copy_status = {LookupCopyStatus::Kind::Copied, {}};
  // Takes the run back to its snapshot. What the user chose (languages, dictionaries, the AI
  // switch) survives, while results of the earlier try (cards, copy status, timeline) are dropped
  // and the retry count goes up.
  run.restart_from_snapshot();
  EXPECT_EQ(run.state, LookupRunState::Loading);
  EXPECT_EQ(run.retry_count, 1u);
  EXPECT_FALSE(run.ai_context_enabled);
  EXPECT_EQ(run.target_language, "de");
  EXPECT_EQ(run.dictionary_ids, (std::vector<std::string>{"core", "Core"}));
  EXPECT_TRUE(run.cards.empty());
  EXPECT_EQ(run.copy_status.kind, LookupCopyStatus::Kind::NotCopied);
  EXPECT_EQ(labels(run), (std::vector<std::string_view>{"Lookup started", "Lookup retry started"}));
  // The last two parts are the snapshot id and the retry count: 7-1 after one retry, against 7-0
  // in the plan test. Each try of the same snapshot can thus be told apart by its trace.
  EXPECT_EQ(lookup_ai_trace_id(run), "desktop-vexa-7-1");

  // A run without a word goes back to NoWord, not Loading, because there is no term whose cards it
  // could wait for. The overlay then offers to ask the AI once more.
  LookupRun without_word = no_word_run();
  ASSERT_EQ(without_word.request_direct_ai_assistance(), LookupAiDispatchAdvance::Advanced);
  without_word.restart_from_snapshot();
  EXPECT_EQ(without_word.state, LookupRunState::NoWord);
  EXPECT_TRUE(without_word.overlay_answer_presentation()->offers_ask_ai);
}

// No word because the reading language's model is missing: the overlay says what to install, and
// still offers to ask the AI about the screen; any other miss keeps the overlay's own text.
TEST(LookupRunPresentation, AMissingRecognitionModelIsShownInPlaceOfTheNoWordText) {
  const std::string sentence = "Text recognition for Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn).";
  LookupTriggerSnapshot snapshot = LookupTriggerSnapshot::mocked_no_word(3, 10, 10);
  // Only the reason sentence reaches the overlay message; the two strings before it do not appear
  // there.
  snapshot.word_candidate =
      LookupWordCandidate(LookupNoWord{"No word under cursor", "Tesseract OCR miss", sentence, true});
  const LookupRun missing_model = LookupRun::make(LookupTriggerKind::Hotkey, snapshot, LookupRunState::NoWord);
  // The presentation is an optional and comes back empty when the cards alone say enough, so it is
  // checked before the lines below dereference it.
  ASSERT_TRUE(missing_model.overlay_answer_presentation());
  EXPECT_EQ(missing_model.overlay_answer_presentation()->message, sentence);
  EXPECT_TRUE(missing_model.overlay_answer_presentation()->offers_ask_ai);
  EXPECT_EQ(no_word_run().overlay_answer_presentation()->message,
            "No readable word was found under the cursor. Try again over a word.");
}

// The answer area yields to the cards: with not-found cards on screen a miss or a denial adds
// nothing, and without cards the same outcome needs a sentence. A running or finished AI answer is
// shown in both cases. Each variant below starts as a copy of an earlier run, so changing one
// leaves the others as they were.
TEST(LookupRunPresentation, AnswerArea) {
  LookupRun miss_with_cards = word_run();
  (void)miss_with_cards.apply_dictionary_cards({card(DictionaryCardStatus::NotFound)});
  EXPECT_FALSE(miss_with_cards.overlay_answer_presentation()) << "only the not-found cards";

  LookupRun miss_without_cards = word_run();
  (void)miss_without_cards.apply_dictionary_cards({});
  // An empty card list leaves the overlay with nothing to draw, so the miss has to be put into
  // words.
  EXPECT_EQ(miss_without_cards.overlay_answer_presentation()->message, "No dictionary entry found.");

  LookupRun off = miss_without_cards;
  off.ai_context_enabled = false;
  (void)off.start_external_ai_stream();
  EXPECT_EQ(off.overlay_answer_presentation()->message, "AI Context is turned off in Lookup.");
  // Being switched off is not a sign-in problem, so no sign-in button is offered; the signed-out
  // run below shows the contrast.
  EXPECT_FALSE(off.overlay_answer_presentation()->offers_sign_in);
  LookupRun off_with_cards = miss_with_cards;
  off_with_cards.ai_context_enabled = false;
  (void)off_with_cards.start_external_ai_stream();
  EXPECT_FALSE(off_with_cards.overlay_answer_presentation());

  // The same sentence comes back from lookup_ai_request_plan when there is no token. Here it makes
  // the overlay offer sign-in, so the wording on both sides has to stay in step.
  LookupRun signed_out = miss_without_cards;
  (void)signed_out.start_external_ai_stream();
  (void)signed_out.finish_ai_error("Sign in to use AI Context.");
  EXPECT_TRUE(signed_out.overlay_answer_presentation()->offers_sign_in);

  LookupRun streaming = miss_with_cards;
  (void)streaming.start_external_ai_stream();
  // Nothing has arrived from the AI yet, so the headline falls back to the looked-up word and the
  // translation is absent, not blank. The status line is what shows that work is under way.
  const auto started = streaming.overlay_answer_presentation();
  ASSERT_TRUE(started && started->ai_block);
  EXPECT_EQ(started->ai_block->headline, "account");
  EXPECT_TRUE(started->ai_block->streaming);
  EXPECT_FALSE(started->ai_block->translation);
  EXPECT_EQ(started->status_line, "AI is writing...");

  // The answer's own entry replaces the looked-up word as headline, trimmed from " Account " to
  // "Account". Once the answer is final the status line disappears.
  LookupRun entry_only = streaming;
  (void)entry_only.finish_ai_answer({" Account ", {}, {}, {}});
  EXPECT_EQ(entry_only.overlay_answer_presentation()->ai_block->headline, "Account");
  EXPECT_FALSE(entry_only.overlay_answer_presentation()->status_line);
  // A final answer with no content gets a message of its own; the fallback to the looked-up word
  // applies only while streaming.
  LookupRun empty = streaming;
  (void)empty.finish_ai_answer({});
  EXPECT_EQ(empty.overlay_answer_presentation()->message, "AI Context returned an empty answer.");

  // The line depends on the list having items, not on their text: "a" and "b" are joined as "Also:
  // a, b", and a single empty item still yields the prefix.
  LookupRun alternatives = streaming;
  (void)alternatives.apply_ai_progress({"", "", {"a", "b"}, ""});
  EXPECT_EQ(alternatives.overlay_answer_presentation()->ai_block->alternatives_line, "Also: a, b");
  (void)alternatives.apply_ai_progress({"", "", {""}, ""});
  EXPECT_EQ(alternatives.overlay_answer_presentation()->ai_block->alternatives_line, "Also: ");
}

TEST(LookupRunPresentation, CopyPayloadRowsAndLabels) {
  LookupRun run = word_run("accounts");
  // Only the app name is given; the two parts left empty add no line to the copied text below.
  run.snapshot.source_context = qm::source_context::SourceContext::make("Firefox", std::nullopt, std::nullopt);
  (void)run.apply_dictionary_cards({card(DictionaryCardStatus::NotFound)});
  EXPECT_EQ(run.copy_payload(), "Quimbral lookup: accounts\nSource app: Firefox\nNo dictionary result.");

  // Attempts and retries choose singular or plural separately: {1, 0} gives "1 attempt, 0 retries"
  // and {3, 1} gives "3 attempts, 1 retry". No transport at all reads as "Pending", not as zero
  // attempts.
  const struct {
    std::optional<LookupAiTransport> transport;
    const char* label;
  } transports[] = {{std::nullopt, "Pending"}, {LookupAiTransport{1, 0}, "1 attempt, 0 retries"},
                    {LookupAiTransport{3, 1}, "3 attempts, 1 retry"}};
  for (const auto& t : transports) {
    run.ai_transport = t.transport;
    EXPECT_EQ(run.ai_transport_summary_label(), t.label);
  }

  const auto rows = run.debug_rows();
  // Stops the test if the count differs, since the checks below address rows by position. A row
  // inserted earlier in the list shifts those indexes; an optional one such as "Word candidate
  // error" comes last.
  ASSERT_EQ(rows.size(), 14u) << "no optional row applies";
  EXPECT_EQ(rows[1].value, "Snapshot #7: accounts at 820,180");
  EXPECT_EQ(rows[6].value, "Mock screenshot preview 320x180: fixture");
  EXPECT_EQ(rows[7].value, "No dictionary result.");
  EXPECT_EQ(no_word_run().debug_rows().back().label, "Word candidate error");
}

TEST(LookupAiRequest, Plan) {
  LookupRun word = word_run();
  // This run fails both tests, having neither a token nor a word, so the error it returns reveals
  // which is made first.
  auto refused = lookup_ai_request_plan(no_word_run(), std::nullopt, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Sign in to use AI Context.") << "the token is tested first";
  // The same run with a token now fails for want of a word. It is still in NoWord; the direct
  // request further down is what makes a wordless run acceptable.
  auto no_word = lookup_ai_request_plan(no_word_run(), "token", nullptr);
  ASSERT_FALSE(no_word);
  EXPECT_EQ(no_word.error(), "No word was selected for AI Context.");

  auto plan = lookup_ai_request_plan(word, "token", nullptr);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->request.trace_id, "desktop-vexa-7-0");
  EXPECT_EQ(plan->request.selected_text, "account");
  // The candidate brings no OCR context of its own, so a sentence is built from its source and the
  // selected term.
  EXPECT_EQ(plan->request.ocr_context, "Apple Vision OCR (English) selected 'account'.");
  EXPECT_FALSE(plan->crop) << "a mock capture has no crop";

  // After the direct request the run is streaming, and the plan is granted without a word. The
  // selected text is left out, and the context sentence says that nothing usable was found near
  // the cursor.
  LookupRun screen = no_word_run();
  ASSERT_EQ(screen.request_direct_ai_assistance(), LookupAiDispatchAdvance::Advanced);
  auto screen_plan = lookup_ai_request_plan(screen, "token", nullptr);
  ASSERT_TRUE(screen_plan);
  EXPECT_FALSE(screen_plan->request.selected_text);
  EXPECT_EQ(screen_plan->request.ocr_context, "Apple Vision OCR miss did not select a usable word near the cursor.");
}

// The answer caps: what one AI answer may hold, whatever the service sends.
TEST(LookupAiAnswerCaps, OneTextIsCutToItsCapWithTheMarkInside) {
  const std::string cyrillic = "\u0441\u0447\u0451\u0442";  // 4 characters, 8 bytes
  // The mark counts towards the cap: cutting "abcde" to 4 keeps three characters and adds the
  // mark. Length is measured in characters, so the four Cyrillic letters fit a cap of 4 although
  // they take 8 bytes. Malformed input must not break the count: six stray bytes count as six
  // characters, and a lead byte with no continuation counts as one, so the "bcde" after it is
  // still counted letter by letter.
  const struct {
    const char* description;
    std::string text;
    std::size_t cap;
    std::string expected;
    bool cut;
  } cases[] = {
      {"shorter than the cap", "abc", 4, "abc", false},
      {"exactly at the cap", "abcd", 4, "abcd", false},
      {"one past the cap", "abcde", 4, "abc\u2026", true},
      {"characters, not bytes: exactly at the cap", cyrillic, 4, cyrillic, false},
      {"characters, not bytes: one past the cap", cyrillic + "a", 4, "\u0441\u0447\u0451\u2026", true},
      {"a cap of one keeps only the mark", "ab", 1, "\u2026", true},
      {"a cap of nothing empties it", "ab", 0, "", true},
      {"nothing to cut with a cap of nothing", "", 0, "", false},
      {"stray continuation bytes count one each", std::string(6, '\x80'), 4, std::string(3, '\x80') + "\u2026", true},
      {"a lead byte without its continuation counts one", std::string("\xD0") + "bcde", 4, "\xD0" "bc\u2026", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::string text = c.text;
    EXPECT_EQ(cap_ai_text(text, c.cap), c.cut);
    EXPECT_EQ(text, c.expected);
    // A cut text is exactly as long as its cap, so a second pass finds nothing to remove. This
    // matters because the worker cuts first and the run applies the caps again.
    EXPECT_FALSE(cap_ai_text(text, c.cap)) << "cutting again changes nothing";
  }
}

TEST(LookupAiAnswerCaps, FieldsShareTheWholeAnswerInTheirOrder) {
  // The field caps add up to 3 + 4 + 6 + 8 = 21, more than the 14 allowed for the whole answer, so
  // rows can reach the shared limit as well as each field's own.
  const LookupAiAnswerCaps caps{.entry = 3, .translation = 4, .alternatives = 6, .explanation = 8, .whole = 14};
  // In the second row entry and translation use 3 + 4, leaving 7 of 14, so the explanation ends at
  // 7 characters although its own cap is 8. In the third, three one-letter alternatives cost 2
  // each: 3 + 4 + 6 = 13, and the one character left is the mark. In the fourth, "abc" costs 4 of
  // 6, "defgh" has room for the mark alone, and "x" is dropped. Empty items cost 1 each, so 6 of
  // the 100 remain.
  const struct {
    const char* description;
    LookupAiAnswer answer;
    LookupAiAnswer expected;
    bool cut;
  } cases[] = {
      {"within every cap", {"ab", "abcd", {"a", "b"}, "abc"}, {"ab", "abcd", {"a", "b"}, "abc"}, false},
      {"each field past its own cap",
       {"abcd", "abcde", {}, "abcdefghi"},
       {"ab\u2026", "abc\u2026", {}, "abcdef\u2026"},
       true},
      {"the explanation gets what the whole answer has left",
       {"abc", "abcd", {"a", "b", "c"}, "abcdefgh"},
       {"abc", "abcd", {"a", "b", "c"}, "\u2026"},
       true},
      {"alternatives cost their characters and one each: the last one that fits is cut",
       {"", "", {"abc", "defgh", "x"}, ""},
       {"", "", {"abc", "\u2026"}, ""},
       true},
      {"many empty alternatives are bounded too", {"", "", std::vector<std::string>(100), ""},
       {"", "", std::vector<std::string>(6), ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The cut is made in place, so the row's own answer is copied first.
    LookupAiAnswer answer = c.answer;
    const bool cut = cap_ai_answer(answer, caps);
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(cut, c.cut);
    EXPECT_FALSE(cap_ai_answer(answer, caps)) << "cutting again changes nothing";
  }
}

TEST(LookupAiAnswerCaps, TheRunHoldsOnlyTheCappedAnswerAndNotesTheCut) {
  LookupRun run = word_run();
  (void)run.apply_dictionary_cards({card(DictionaryCardStatus::NotFound)});
  ASSERT_EQ(run.start_external_ai_stream(), LookupAiDispatchAdvance::Advanced);
  EXPECT_TRUE(run.apply_ai_progress({"account", "\u0441\u0447\u0451\u0442", {}, "A record."}));
  EXPECT_FALSE(run.ai_answer_capped);
  const std::string huge(1'000'000, 'x');
  EXPECT_TRUE(run.apply_ai_progress({"account", "\u0441\u0447\u0451\u0442", {}, huge}));
  EXPECT_TRUE(run.ai_answer_capped);
  // One character of the cap goes to the mark. The text is plain ASCII, so characters and bytes
  // agree except for the mark, whose size is added in bytes.
  EXPECT_EQ(run.ai_answer.explanation.size(), kAiAnswerCaps.explanation - 1 + kAiAnswerCutMark.size());
  EXPECT_TRUE(run.ai_answer.explanation.ends_with(kAiAnswerCutMark));
  // The comparison is made after cutting: with or without the extra "y", the kept part is the
  // same, so no repaint is asked for.
  EXPECT_FALSE(run.apply_ai_progress({"account", "\u0441\u0447\u0451\u0442", {}, huge + "y"}))
      << "a change past the cap is no change";
  EXPECT_TRUE(run.finish_ai_answer({huge, huge, {huge}, huge}));
  // Sizes are in bytes while the cap is in characters. Each alternative adds 1, as it does in the
  // cap's own count, and the slack of four marks in the check below leaves room for one in each
  // field.
  std::size_t characters = run.ai_answer.entry.size() + run.ai_answer.translation.size() +
                           run.ai_answer.explanation.size();
  for (const auto& item : run.ai_answer.alternatives) characters += item.size() + 1;
  EXPECT_LE(characters, kAiAnswerCaps.whole + 4 * kAiAnswerCutMark.size()) << "the mark is three bytes, one character";
  EXPECT_TRUE(run.ai_display_text().find(kAiAnswerCutMark) != std::string::npos) << "the history keeps the cut text";
}

TEST(LookupAiAnswerCaps, TheWorkerCutsEachFieldBeforeTheMainThreadSeesIt) {
  using namespace qm::server;
  // Entry and explanation are far too long while the translation is a single letter, so one call
  // has to cut two fields and report it once. The second call finds nothing left to cut.
  AiDefinition definition{std::string(900'000, 'a'), "t", {}, std::string(900'000, 'b')};
  EXPECT_TRUE(cap_ai_definition(definition));
  EXPECT_EQ(definition.entry.size(), kAiAnswerCaps.entry - 1 + kAiAnswerCutMark.size());
  EXPECT_FALSE(cap_ai_definition(definition));
}

// The worker's one cut per streamed change leaves the run holding what cutting the whole answer
// so far would: each field to its cap, and the explanation to what the fields before it leave of
// the whole cap, shrinking and growing again as they do. A field the change does not touch is
// sent only when its cut moved.
TEST(LookupAiAnswerCaps, TheStreamCutsEachChangeOnceAsTheWholeAnswerWouldBeCut) {
  const std::string long_explanation(3'500, 'e');
  // The explanation's share is what these steps move. 3,500 characters still fit beside a
  // translation of 1,200, but 400 alternatives of "abc" cost 4 each, 1,600 together, and push it
  // over, so two fields are sent. Shrinking the translation to one letter gives room back and
  // again sends two. The long entry is cut to its own cap without moving the explanation's cut, so
  // it travels alone.
  const struct {
    const char* description;
    LookupAiField field;
    std::string text;
    std::vector<std::string> items;
    std::size_t updates;  // the fields sent: the changed one, and the later ones whose cut moved
  } steps[] = {
      {"a first explanation, within every cap", LookupAiField::Explanation, long_explanation, {}, 1},
      {"a long translation: the explanation's share still holds it", LookupAiField::Translation,
       std::string(1'200, 't'), {}, 1},
      {"long alternatives: the explanation is cut to what is left", LookupAiField::Alternatives, {},
       std::vector<std::string>(400, "abc"), 2},
      {"a short translation: the explanation grows back", LookupAiField::Translation, "t", {}, 2},
      {"an entry past its cap", LookupAiField::Entry, std::string(300, 'n'), {}, 1},
  };
  // Has to remember more than it has sent: when the translation shrinks, the explanation grows
  // back although the caller passes only the translation.
  LookupAiAnswerStream stream;
  // The uncut answer so far, kept as a reference. Cutting a copy of it after each step gives what
  // the run should be holding.
  LookupAiAnswer sent;
  // Opened directly in AiStreaming, so field updates are accepted without cards or a start call
  // first.
  LookupRun run = LookupRun::make(LookupTriggerKind::Hotkey, LookupTriggerSnapshot::mocked_no_word(1, 10, 10),
                                  LookupRunState::AiStreaming);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.description);
    switch (step.field) {
      case LookupAiField::Entry: sent.entry = step.text; break;
      case LookupAiField::Translation: sent.translation = step.text; break;
      case LookupAiField::Alternatives: sent.alternatives = step.items; break;
      case LookupAiField::Explanation: sent.explanation = step.text; break;
    }
    // Text and items are both passed, and the field says which one carries the change; the row
    // leaves the other empty.
    std::vector<LookupAiFieldUpdate> updates = stream.apply(step.field, step.text, step.items);
    EXPECT_EQ(updates.size(), step.updates);
    for (auto& update : updates) (void)run.apply_ai_field(std::move(update));
    LookupAiAnswer whole = sent;
    (void)cap_ai_answer(whole);
    EXPECT_EQ(run.ai_answer, whole);
  }
  EXPECT_TRUE(run.ai_answer_capped);

  // A hostile change from the service reaches the main thread already cut.
  const auto hostile =
      stream_ai_progress(stream, {qm::server::AiLookupAlternatives{std::vector<std::string>(1'000'000, "x")}, 9});
  // Guards the front() calls below, which are undefined on an empty vector. The changed field
  // comes first in the updates, before any later field whose cut moved with it.
  ASSERT_FALSE(hostile.empty());
  EXPECT_EQ(hostile.front().field, LookupAiField::Alternatives);
  // An item costs at least 1 even when empty, so a list can never hold more items than its cap in
  // characters.
  EXPECT_LE(hostile.front().items.size(), kAiAnswerCaps.alternatives);
  EXPECT_TRUE(hostile.front().cut);
}

TEST(LookupSnapshot, CandidateAndSummary) {
  // Only the ends are trimmed; the double space between the words stays. Context made of nothing
  // but whitespace becomes no context, so code that tests for its presence need not check for
  // blanks.
  auto word = LookupWordCandidate::make("account", "OCR").with_ocr_context("  two  words \n");
  EXPECT_EQ(word.word()->ocr_context, "two  words");
  EXPECT_FALSE(LookupWordCandidate::make("account", "OCR").with_ocr_context(" \n ").word()->ocr_context);
  // Adding OCR context to a miss does not turn it into a word, and the reason survives the call.
  auto miss = LookupWordCandidate::make("No word under cursor", "OCR miss", "reason").with_ocr_context("x");
  EXPECT_EQ(miss.no_word()->reason, "reason");
  EXPECT_TRUE(LookupWordCandidate::make("", "OCR").word()) << "constructors do not validate";
  EXPECT_EQ(word_snapshot("account").debug_summary(), "Snapshot #7: account at 820,180");
}

TEST(LookupGeometry, OverlayFramePlacement) {
  // The frame is 480 by 320, centred on the anchor and 8 below it: x 700 gives 700 - 240 = 460, y
  // 100 gives 108. Anchor x 100 would give -140 and is clamped to 0. At y 800 the frame would end
  // at 1128, past 900, so it goes above: 800 - 8 - 320 = 472. On a display 300 high neither side
  // fits and y is clamped to 0. Limits follow the display's own origin, so -940 is valid on the
  // left-hand one.
  const struct {
    const char* description;
    RectF anchor;
    RectF display;
    RectF frame;
  } cases[] = {
      {"x clamped at the left edge", {100, 100, 0, 0}, {0, 0, 1440, 900}, {0, 108, 480, 320}},
      {"no room below, room above", {700, 800, 0, 0}, {0, 0, 1440, 900}, {460, 472, 480, 320}},
      {"room in neither place: below, clamped", {700, 200, 0, 0}, {0, 0, 1440, 300}, {460, 0, 480, 320}},
      {"a display left of the main one", {-700, 100, 0, 0}, {-1440, 0, 1440, 900}, {-940, 108, 480, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(lookup_overlay_frame_anchored(c.anchor, c.display), c.frame);
  }
}

namespace {
// A run opened from the pointer's word on the capture's clock: captured at 2 ms, word read at 20.
LookupRun pending_run() {
  LookupTriggerSnapshot snapshot = word_snapshot("account");
  // Marks the run as still waiting for its OCR context; complete_recognition refuses a run without
  // this flag.
  snapshot.context_pending = true;
  snapshot.timings.started_at = std::chrono::steady_clock::now();
  snapshot.timings.capture_ms = 2;
  snapshot.timings.word_ms = 20;
  return LookupRun::make(LookupTriggerKind::Hotkey, snapshot, LookupRunState::Loading);
}
// The same capture's whole snapshot: the word with its context, recognised in 30 ms.
LookupTriggerSnapshot whole_of(const LookupRun& run, bool with_word = true) {
  // Starting from the run's own snapshot keeps the id equal, which is what lets
  // complete_recognition match the two.
  LookupTriggerSnapshot whole = run.snapshot;
  whole.context_pending = false;
  whole.word_candidate = with_word ? LookupWordCandidate(LookupWordFound{"account", "Apple Vision OCR (English)",
                                                                         "an [[account]] of it"})
                                   : LookupWordCandidate(LookupNoWord{"No word under cursor", "Screen capture unavailable",
                                                                      "Screen capture failed: engine crashed"});
  whole.timings.recognition_ms = with_word ? 30 : 0;
  // Set to 19 where the run has 20, so the test can tell which of the two figures survives.
  whole.timings.word_ms = 19;
  return whole;
}
}  // namespace

TEST(LookupRunRecognition, TheWholeRecognitionCompletesARunOpenedFromThePointersWord) {
  {
    SCOPED_TRACE("a run waiting for its context");
    LookupRun run = pending_run();
    // The timings carried by the snapshot become milestones as soon as the run is made, so the
    // time before the overlay opened is not lost.
    EXPECT_EQ(labels(run), (std::vector<std::string_view>{"Lookup started", "Screen captured", "Pointer word read"}));
    EXPECT_TRUE(run.complete_recognition(whole_of(run)));
    EXPECT_FALSE(run.snapshot.context_pending);
    EXPECT_EQ(run.word()->ocr_context, "an [[account]] of it");
    // Recognition took 30 ms and began after the capture at 2 ms, so the milestone stands at 2 +
    // 30 = 32.
    EXPECT_EQ(run.timeline_ms("Text recognised"), 32u) << "on the capture's clock: captured, then recognised";
    EXPECT_EQ(run.snapshot.timings.word_ms, 20) << "the word's time stays the one shown";
    // The first call cleared context_pending, so a repeated delivery is refused and cannot replace
    // the context or add a second milestone.
    EXPECT_FALSE(run.complete_recognition(whole_of(run))) << "once only";
  }
  {
    SCOPED_TRACE("another capture's snapshot");
    LookupRun run = pending_run();
    LookupTriggerSnapshot other = whole_of(run);
    // The id alone tells captures apart: word and context are the same as before, yet the snapshot
    // is refused and the run goes on waiting.
    other.snapshot_id += 1;
    EXPECT_FALSE(run.complete_recognition(other));
    EXPECT_TRUE(run.snapshot.context_pending);
    EXPECT_FALSE(run.word()->ocr_context);
  }
  {
    SCOPED_TRACE("a run that was not waiting");
    LookupRun run = word_run();
    // The ids agree here, so it is the missing pending flag that refuses the snapshot.
    EXPECT_FALSE(run.complete_recognition(whole_of(run)));
    EXPECT_FALSE(run.word()->ocr_context);
  }
  {
    SCOPED_TRACE("retried while waiting: the context comes, the capture's milestones do not");
    LookupRun run = pending_run();
    // The restart keeps the snapshot with its pending flag, so the context can still arrive. The
    // timeline has begun again, and a time on the capture's clock would not belong in it.
    run.restart_from_snapshot();
    ASSERT_TRUE(run.snapshot.context_pending);
    EXPECT_TRUE(run.complete_recognition(whole_of(run)));
    EXPECT_EQ(run.word()->ocr_context, "an [[account]] of it");
    EXPECT_FALSE(run.timeline_ms("Text recognised"));
  }
  {
    SCOPED_TRACE("the recognition failed after the word: the word stands without context");
    LookupRun run = pending_run();
    // True although no word came back: the wait is over either way, and the flag must be cleared
    // or the AI stage would wait for a context that never arrives. The pointer's word is kept, not
    // replaced by the miss.
    EXPECT_TRUE(run.complete_recognition(whole_of(run, /*with_word=*/false)));
    EXPECT_FALSE(run.snapshot.context_pending);
    EXPECT_EQ(run.display_term(), "account");
    EXPECT_FALSE(run.word()->ocr_context);
    EXPECT_EQ(run.snapshot.timings.capture_ms, 2) << "the figures stay as they were";
  }
}
