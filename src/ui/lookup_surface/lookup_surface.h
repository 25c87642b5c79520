#pragma once
// What the lookup overlay shows for a run: the header (status or AI context label, and the
// actions), the scrolling content with the answer block and one block per dictionary card.
// Every element id starts with a prefix the caller picks ("popup" in the overlay window, the
// previews their own). The overlay builds one LookupOverlaySurface per run and updates it in
// place; the previews draw one frame with render_lookup_overlay_surface. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "lookup/lookup_run.h"
#include "lookup/lookup_run_entity.h"
#include "qm/dictionary_card.h"
#include "ui/theme.h"

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace qm::ui {

class CardBlock;
class StreamedField;

// The action elements of one frame, already wired to their actions. The ask-AI and sign-in
// buttons are null when they do not apply.
struct LookupOverlaySurfaceControls {
  QAbstractButton* dismiss = nullptr;
  QAbstractButton* copy = nullptr;
  QAbstractButton* retry = nullptr;
  QAbstractButton* ask_ai = nullptr;
  QAbstractButton* sign_in = nullptr;
};

// The three small icon buttons of the header (ghost: no background or border until hovered)
// and the two text buttons of the answer block. Each has its id, accessible label and tooltip.
[[nodiscard]] QAbstractButton* overlay_dismiss_button(UiContext& ui);
[[nodiscard]] QAbstractButton* overlay_copy_button(bool copied, UiContext& ui);
[[nodiscard]] QAbstractButton* overlay_retry_button(UiContext& ui);
[[nodiscard]] QAbstractButton* overlay_ask_ai_button(UiContext& ui);
[[nodiscard]] QAbstractButton* overlay_sign_in_button(UiContext& ui);

// A row "{prefix}-{id}" with a small spinner and the text in the muted colour; it fills the width.
[[nodiscard]] QWidget* render_overlay_loading_status_line(std::string_view prefix, std::string_view id,
                                                          std::string_view text, UiContext& ui);

// The cards section: found and unavailable cards as blocks in order, the cards without a result
// gathered in a summary after them; an empty "Dictionary cards pending" element without cards.
[[nodiscard]] QWidget* render_dictionary_cards(std::string_view prefix,
                                               const std::vector<dictionary::DictionaryCard>& cards, UiContext& ui);

// The frame with the header and the scrolling content. `header_lead` is the header's first
// child (status line, context label or spacer); `answer_block` (nullable) goes above the cards.
// Content taller than the frame scrolls vertically; nothing scrolls sideways.
[[nodiscard]] QWidget* render_lookup_overlay_frame(std::string_view prefix, QWidget* header_lead,
                                                   QWidget* answer_block, QWidget* cards,
                                                   const LookupOverlaySurfaceControls& controls, UiContext& ui);

// The header's spacer "{prefix}-overlay-header-spacer", which takes the free width.
[[nodiscard]] QWidget* overlay_header_spacer(std::string_view prefix);

// The whole surface for a run: the frame, the header with the run's status or AI context label,
// the answer block of the run's presentation and its cards.
[[nodiscard]] QWidget* render_lookup_overlay_surface(std::string_view prefix, const lookup::LookupRun& run,
                                                     const LookupOverlaySurfaceControls& controls, UiContext& ui);

// Builds the surface's action buttons, each already wired to its action. The header's three
// are built once; the copy button again when the copy status turns to or from copied; the
// ask-AI and sign-in buttons whenever the answer block that holds them is built. A factory that
// is empty, or returns null, leaves its button out.
struct LookupOverlaySurfaceButtons {
  std::function<QAbstractButton*()> dismiss;
  std::function<QAbstractButton*(bool copied)> copy;
  std::function<QAbstractButton*()> retry;
  std::function<QAbstractButton*()> ask_ai;
  std::function<QAbstractButton*()> sign_in;
};

// The overlay's surface, made once and kept: `show_run` brings it to a new run, `update` changes
// only what changed. A streamed token sets the text of the one label it changed; new cards
// rebuild the cards block alone; a change of what the answer area holds (a field appears, the
// state moves on) rebuilds the answer block or the header's first element.
class LookupOverlaySurface {
 public:
  LookupOverlaySurface(std::string prefix, const lookup::LookupRun& run, LookupOverlaySurfaceButtons buttons,
                       UiContext& ui);
  ~LookupOverlaySurface();
  LookupOverlaySurface(const LookupOverlaySurface&) = delete;
  LookupOverlaySurface& operator=(const LookupOverlaySurface&) = delete;

  // The frame. Whoever holds it deletes it (the parent it is put in); the surface never does,
  // and must not be updated once the frame is gone.
  [[nodiscard]] QWidget* widget() const { return frame_; }
  // Brings the surface to `run`, looking only at the parts that `change` names.
  void update(const lookup::LookupRun& run, lookup::RunChange change);
  // Brings the surface to another run: every part that differs is rebuilt, and the content is
  // scrolled back to its top.
  void show_run(const lookup::LookupRun& run);

  // How often each part was built, and how often the cards were brought to new words in the
  // blocks already built; for tests and benchmarks.
  struct Builds {
    std::uint64_t lead = 0, answer = 0, cards = 0, copy = 0, cards_in_place = 0;
    bool operator==(const Builds&) const = default;
  };
  [[nodiscard]] const Builds& builds() const { return builds_; }
  // Whether cards below the visible part are still to be built (on the next turns).
  [[nodiscard]] bool cards_deferred() const { return !deferred_.empty(); }

 private:
  enum class LeadKind { Spacer, Status, AiContext, Term };
  struct Lead {
    LeadKind kind = LeadKind::Spacer;
    std::string text;
    bool operator==(const Lead&) const = default;
  };
  // What the answer block holds; the same shape is updated in place, another one rebuilt.
  struct AnswerShape {
    bool present = false, message = false, ai = false, translation = false, alternatives = false,
         explanation = false, streaming_status = false, ask_ai = false, sign_in = false;
    bool operator==(const AnswerShape&) const = default;
  };
  struct AnswerLabels {
    QLabel* message = nullptr;
    StreamedField* translation = nullptr;
    StreamedField* alternatives = nullptr;
    StreamedField* explanation = nullptr;
  };

  [[nodiscard]] static Lead lead_for(const lookup::LookupRun& run,
                                     const std::optional<lookup::LookupOverlayAnswerPresentation>& presentation);
  [[nodiscard]] static AnswerShape shape_of(const std::optional<lookup::LookupOverlayAnswerPresentation>& presentation);
  // What a card's block is built from apart from its words: cards of equal shapes in the same
  // order are shown by the same blocks.
  struct CardShape {
    std::string dictionary_id, title;
    dictionary::DictionaryCardStatus status = dictionary::DictionaryCardStatus::NotFound;
    bool reason = false;
    std::size_t translations = 0, definitions = 0;
    bool operator==(const CardShape&) const = default;
  };
  [[nodiscard]] static CardShape shape_of(const dictionary::DictionaryCard& card);
  void set_card_texts(const std::vector<dictionary::DictionaryCard>& cards);
  void build_deferred_cards();
  void put_lead(const Lead& lead);
  void put_answer(const std::optional<lookup::LookupOverlayAnswerPresentation>& presentation);
  void set_answer_texts(const lookup::LookupOverlayAnswerPresentation& presentation);
  void put_cards(const std::vector<dictionary::DictionaryCard>& cards);
  void put_copy(bool copied);
  void settle_content();

  std::string prefix_;
  LookupOverlaySurfaceButtons buttons_;
  UiContext& ui_;
  QWidget* frame_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* actions_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* lead_widget_ = nullptr;
  QLabel* lead_label_ = nullptr;
  QWidget* answer_ = nullptr;
  QWidget* cards_ = nullptr;
  // The drawn cards' blocks (one widget each), the shapes and the cards the section shows now.
  std::vector<CardBlock*> card_blocks_;
  std::vector<CardShape> card_shapes_;
  std::vector<dictionary::DictionaryCard> shown_cards_;
  // The indices in shown_cards_ of the drawn cards not built yet, and the section they go in.
  std::vector<std::size_t> deferred_;
  QPointer<QWidget> deferred_section_;
  std::unique_ptr<QTimer> deferred_timer_;
  QScrollArea* scroll_ = nullptr;
  QAbstractButton* copy_ = nullptr;
  Lead lead_;
  AnswerShape shape_;
  AnswerLabels labels_;
  bool copied_ = false;
  Builds builds_;
};

// The writing caret that ends the last streamed field.
inline constexpr std::string_view kStreamingCaret = " \u258C";

// The frame's scroll area, found by its id; null when `surface` is not a surface.
[[nodiscard]] QScrollArea* lookup_overlay_scroll_area(QWidget* surface);

}  // namespace qm::ui
