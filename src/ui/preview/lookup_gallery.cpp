// The Lookup Preview's content: every overlay state at the real overlay size, drawn by the
// overlay's own surface from the review fixtures, and the Lookup tab's controls as samples.
#include <QAbstractButton>
#include <QPushButton>

#include "lookup/lookup_snapshot.h"
#include "qm/dictionary_card.h"
#include "ui/design/frames.h"
#include "ui/design/overlay.h"
#include "ui/design/rows.h"
#include "ui/lookup_surface/lookup_surface.h"
#include "ui/preview/lookup_fixtures.h"
#include "ui/preview/preview_window.h"
#include "ui/widgets.h"

namespace qm::ui {
namespace {
using namespace design;
using lookup::LookupRun;
using lookup::LookupRunState;

// Design units; px is applied where the size is set on the surface.
constexpr double kOverlayWidth = 480;
constexpr double kOverlayHeight = 320;

// A fixture without a word takes the run's own no-word snapshot; the others are filled in by hand.
// Both paths use the same mock source context, the fixture's snapshot id and the numbers 320 and
// 240, so the cases differ by word and not by surroundings.
lookup::LookupTriggerSnapshot fixture_snapshot(const LookupReviewFixtureInfo& info) {
  if (!info.word) {
    auto snapshot = lookup::LookupTriggerSnapshot::mocked_no_word(info.snapshot_id, 320, 240);
    snapshot.source_context = mock_source_context();
    return snapshot;
  }
  lookup::LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = lookup::LookupWordCandidate::make(std::string(*info.word), "Mocked at snapshot boundary");
  // Stands where a real capture would be, so no screen is read and no OCR runs for a preview.
  snapshot.capture = lookup::LookupMockPreview{320, 180, "OCR is mocked at the snapshot boundary."};
  snapshot.source_context = mock_source_context();
  snapshot.snapshot_id = info.snapshot_id;
  snapshot.cursor = {320, 240};
  return snapshot;
}

// The headword is passed in so that the card agrees with the word of the run it is applied to. The
// text is long on purpose: several translations and two wrapping definitions have to fit the fixed
// overlay.
dictionary::DictionaryCard long_dictionary_card(const std::string& headword) {
  return {
      .dictionary_id = "english-russian-long-preview",
      .title = "English → Russian",
      .headword = headword,
      .translations = {"повсеместный", "вездесущий", "распространенный почти в каждом контексте"},
      .definitions = {"Present, visible, or encountered so often that the word can appear in many interface contexts "
                      "without the row changing size unexpectedly.",
                      "Used here as a deliberately long dictionary entry so the VEXA overlay can be checked for "
                      "wrapping, scrolling, and stable controls."},
      .reason = std::nullopt,
      .status = dictionary::DictionaryCardStatus::Found,
  };
}

// The entry matches the word of the LongAi row in the fixture table, so change the two together.
lookup::LookupAiAnswer long_ai_answer() {
  return {
      .entry = "contextualize",
      .translation = "поместить в контекст",
      .alternatives = {"контекстуализировать", "рассматривать в контексте"},
      .explanation = "Contextualize means to place a word inside the situation that gives it meaning. Quimbral should "
                     "keep this explanation readable even when AI returns several sentences: the lookup card should "
                     "scroll, the action row should stay reachable, and long prose should not push the compact "
                     "desktop-style surface outside its fixed preview frame.",
  };
}

// Surface and action are copied into the handler because the views may point at strings that end
// with the caller; the stage function passes its local label this way. The sink is held by
// reference and must outlive the button. The connection ends with the button.
QAbstractButton* stage_button(QAbstractButton* button, const std::string& id, const std::string& accessible,
                              std::string_view surface, std::string_view action, PreviewActionSink& sink) {
  set_id_and_label(button, id, accessible);
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [&sink, surface = std::string(surface), action = std::string(action)] {
                     sink.record_surface_action(surface, action);
                   });
  return button;
}

// The real overlay surface for the run, framed at the overlay's size, with buttons that only log.
QWidget* render_lookup_overlay_preview_stage(const LookupReviewFixtureInfo& info, const LookupRun& run,
                                             PreviewActionSink& sink, UiContext& context) {
  // Every id in one stage starts with this prefix, for example overlay-lookup-review-loading-copy,
  // so twelve overlays can share a window without clashing.
  const std::string overlay_id = "overlay-" + std::string(info.element_id);
  const std::string label(info.label);
  LookupOverlaySurfaceControls controls;
  // The copy button's look follows the run and not a click: pressing it in the preview is only
  // recorded, so it never switches to the copied look by itself.
  const bool copied = run.copy_status.kind == lookup::LookupCopyStatus::Kind::Copied;
  controls.dismiss = stage_button(overlay_dismiss_button(context), overlay_id + "-dismiss",
                                  "Dismiss " + label + " overlay preview", label, "dismiss", sink);
  controls.copy = stage_button(overlay_copy_button(copied, context), overlay_id + "-copy",
                               "Copy " + label + " overlay preview result", label, "copy", sink);
  controls.retry = stage_button(overlay_retry_button(context), overlay_id + "-retry",
                                "Retry " + label + " overlay preview lookup", label, "retry", sink);
  controls.ask_ai = stage_button(overlay_ask_ai_button(context), overlay_id + "-direct-ai",
                                 "Ask AI about " + label + " overlay screen", label, "direct-ai", sink);
  // The sign-in button exists only when the run has an answer presentation that offers it. The
  // pointer is tested first because a run may have no presentation; otherwise controls.sign_in is
  // left as it was constructed.
  const auto presentation = run.overlay_answer_presentation();
  if (presentation && presentation->offers_sign_in) {
    controls.sign_in = stage_button(overlay_sign_in_button(context), overlay_id + "-ai-sign-in",
                                    "Sign in from " + label + " overlay preview", label, "sign-in", sink);
  }
  QFrame* stage = preview_stage_frame(context);
  set_id_and_label(stage, overlay_id + "-stage", label + " overlay stage");
  QWidget* surface = render_lookup_overlay_surface(overlay_id, run, controls, context);
  // The size is fixed after rendering, so long words and long answers have to wrap or scroll
  // inside it and cannot enlarge the stage.
  surface->setFixedSize(px(kOverlayWidth), px(kOverlayHeight));
  add_child(stage, surface);
  set_rigid(stage);
  return stage;
}

// Takes no sink, unlike the overlay stages, so clicks on its three state buttons are not recorded.
QWidget* lookup_controls_panel(UiContext& context) {
  QFrame* panel = flat_panel("ui-surface-lookup-controls", "Lookup controls surface",
                             "Word candidate, global hotkey, and lookup-state controls from the Lookup tab.", context);
  QFrame* word = make_box(Axis::Row, 0, Edges::symmetric(12, 0), CrossAlign::Center);
  set_id_and_label(word, "ui-surface-lookup-word-candidate", "Surface word candidate serendipity");
  word->setFixedSize(px(220), px(56));
  // The radius scales with the root font: at 16 px it is 0.375 × 16 = 6, equal to the plain Radius
  // token sample.
  paint(word, context, {.border = role(kBorder), .radius = 0.375 * context.root_font_px});
  add_child(word, make_text("serendipity", {.size_px = 28, .wrap = false}, context));
  add_child(panel, word);
  add_child(panel, info_row_with_id("ui-surface-lookup", "Global hotkey", "Shift+Alt+S", context));
  QFrame* states = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  set_id_and_label(states, "ui-surface-lookup-states", "Lookup controls states");
  add_child(states, text_button("ui-surface-loading", "Loading", "Loading", context));
  add_child(states, text_button("ui-surface-dictionary-found", "Dictionary found", "Dictionary found", context));
  add_child(states, text_button("ui-surface-ai-ready", "AI ready", "AI ready", context));
  add_child(panel, states);
  return panel;
}
}  // namespace

const std::array<LookupReviewFixtureInfo, 12>& lookup_review_fixtures() {
  using F = LookupReviewFixture;
  // Rows must stay in the order of the LookupReviewFixture enumerators, because lookup_review_run
  // uses the enum value as the index. A swapped pair would compile and give a run the wrong word.
  // The snapshot ids are distinct but need no order; No word has 112 in second place.
  static const std::array<LookupReviewFixtureInfo, 12> fixtures = {{
      {F::Loading, "lookup-review-loading", "Loading", "serendipity", 101},
      {F::NoWord, "lookup-review-no-word", "No word", std::nullopt, 112},
      {F::DictionaryFound, "lookup-review-dictionary-found", "Dictionary found", "serendipity", 102},
      {F::DictionaryMiss, "lookup-review-dictionary-miss", "Dictionary miss", "ephemeral", 103},
      {F::AiStreaming, "lookup-review-ai-streaming", "AI streaming", "serendipity", 104},
      {F::AiReady, "lookup-review-ai-ready", "AI ready", "serendipity", 105},
      {F::AiDenied, "lookup-review-ai-denied", "AI denied", "ephemeral", 106},
      {F::Copied, "lookup-review-copied", "Copied", "serendipity", 107},
      {F::RetryCount, "lookup-review-retry-count", "Retry count", "serendipity", 108},
      {F::LongWord, "lookup-review-long-word", "Long word", "pneumonoultramicroscopicsilicovolcanoconiosis", 109},
      {F::LongDictionary, "lookup-review-long-dictionary", "Long dictionary content", "ubiquitous", 110},
      {F::LongAi, "lookup-review-long-ai", "Long AI content", "contextualize", 111},
  }};
  return fixtures;
}

source_context::SourceContext mock_source_context() {
  // value() relies on make accepting these three strings, so keep them valid when editing.
  return source_context::SourceContext::make("Safari", "com.apple.Safari", "Quimbral research notes").value();
}

LookupRun lookup_review_run(LookupReviewFixture fixture) {
  using F = LookupReviewFixture;
  // LongDictionary, for example, has the value 10 and picks the eleventh row, "ubiquitous". The
  // index is not checked, so the fixture must be a declared enumerator.
  const auto& info = lookup_review_fixtures()[static_cast<std::size_t>(fixture)];
  // Chooses the state to start from; the second switch then adjusts it where that is not enough.
  // AiDenied starts as a dictionary miss, while Copied, RetryCount and LongAi start from a
  // finished AI answer.
  const auto base = [&]() {
    switch (fixture) {
      case F::Loading: return LookupRunState::Loading;
      case F::NoWord: return LookupRunState::NoWord;
      case F::DictionaryFound:
      case F::LongDictionary: return LookupRunState::DictionaryFound;
      case F::DictionaryMiss:
      case F::AiDenied: return LookupRunState::DictionaryMiss;
      case F::AiStreaming: return LookupRunState::AiStreaming;
      case F::AiReady:
      case F::Copied:
      case F::RetryCount:
      case F::LongWord:
      case F::LongAi: return LookupRunState::AiReady;
    }
    return LookupRunState::Loading;
  }();
  LookupRun run = LookupRun::preview_from_snapshot(fixture_snapshot(info), base);
  switch (fixture) {
    case F::AiDenied:
      // The flag has to be cleared before the stream is started, since the start is what must meet
      // AI context switched off. The result is discarded because the run itself carries the
      // outcome to be drawn.
      run.ai_context_enabled = false;
      (void)run.start_external_ai_stream();
      break;
    case F::Copied: run.copy_status = {lookup::LookupCopyStatus::Kind::Copied, {}}; break;
    // Goes through the run's own restart instead of setting a counter by hand, so the preview
    // follows whatever a real retry does to the run.
    case F::RetryCount: run.restart_from_snapshot(); break;
    // Uses the run's display term as headword, so the card matches the word shown above it.
    case F::LongDictionary: (void)run.apply_dictionary_cards({long_dictionary_card(run.display_term())}); break;
    case F::LongAi: (void)run.finish_ai_answer(long_ai_answer()); break;
    // The remaining fixtures are fully described by their base state and word; LongWord, for one,
    // differs from AiReady only in its word and snapshot id.
    default: break;
  }
  return run;
}

// Draws one tile per table row, in table order, so a new fixture appears here without a change to
// this function. Clicks in the overlays reach the sink by reference, so it must outlive the
// canvas.
QWidget* render_lookup_gallery(PreviewActionSink& sink, UiContext& context) {
  QFrame* canvas = make_box(Axis::Column, 20);
  set_id_and_label(canvas, "lookup-overlay-preview-canvas", "Lookup Overlay preview canvas");
  QFrame* section = specimen_section("lookup-overlay-states", "Lookup overlay states", context);
  for (const auto& info : lookup_review_fixtures()) {
    // The run lives for one pass of the loop only, so what is drawn from it must not keep a
    // reference to it. The info entry belongs to the static table and stays valid.
    const LookupRun run = lookup_review_run(info.fixture);
    add_child(section, specimen_tile(std::string(info.element_id) + "-specimen", info.label,
                                     render_lookup_overlay_preview_stage(info, run, sink, context), context));
  }
  add_child(canvas, section);
  add_child(canvas, lookup_controls_panel(context));
  return canvas;
}

}  // namespace qm::ui
