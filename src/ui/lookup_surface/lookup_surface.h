#pragma once
// What the lookup overlay shows for a run: the header (status or AI context label, and the
// actions), the scrolling content with the answer block and one block per dictionary card.
// Every element id starts with a prefix the caller picks ("popup" in the overlay window, the
// previews their own). The surface keeps no state; the overlay builds it anew for each change
// of its run. Main thread only.
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "lookup/lookup_run.h"
#include "qm/dictionary_card.h"
#include "ui/theme.h"

class QAbstractButton;
class QScrollArea;

namespace qm::ui {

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

// The writing caret that ends the last streamed field.
inline constexpr std::string_view kStreamingCaret = " \u258C";

// The frame's scroll area, found by its id; null when `surface` is not a surface.
[[nodiscard]] QScrollArea* lookup_overlay_scroll_area(QWidget* surface);

}  // namespace qm::ui
