/*
 * Builds the boxes of the lookup overlay and the developer previews out of the shared layout and
 * paint helpers. Each builder returns a widget with no parent, so the caller must add it to a
 * tree, which then owns it. An icon, swatch or content passed as null is skipped. Colours are
 * theme roles that the painter resolves itself, but shadows are stored values, so a filter object
 * on the overlay frame sets them again when it sees a changed mode.
 */
#include "ui/design/overlay.h"

#include <string>

#include <QEvent>
#include <QLayout>
#include <QPointer>

#include "ui/design/frames.h"
#include "ui/element_id.h"

namespace qm::ui::design {

namespace {

// The overlay frame's shadows differ by mode: a theme change (a new application palette) sets
// the new mode's.
class ShadowsByMode final : public QObject {
 public:
  // The frame is the QObject parent, so it deletes this filter with itself and callers keep no
  // pointer to it.
  ShadowsByMode(QWidget* frame, const UiContext& context)
      : QObject(frame), context_(&context), alive_(context.lifetime()), mode_(context.theme.mode()) {
    frame->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The lifetime check must come before the theme is read, as context_ may dangle by then.
    // Comparing modes skips building a new shadow effect when the palette changes within one mode.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == parent() && !alive_.isNull() &&
        context_->theme.mode() != mode_) {
      mode_ = context_->theme.mode();
      set_shadows(static_cast<QWidget*>(parent()), overlay_shadows(mode_));
    }
    // False passes the event on, so the frame still handles its own palette change.
    return false;
  }

 private:
  const UiContext* context_;
  // Turns null when the context's lifetime object is destroyed; context_ may be read only before
  // that.
  QPointer<const QObject> alive_;
  ThemeMode mode_;
};

}  // namespace

// set_shadows keeps the whole list on the widget but draws one entry, the one with the largest
// blur plus y: here the third, 12 + 6 = 18.
std::vector<Shadow> overlay_shadows(ThemeMode mode) {
  const bool dark = mode == ThemeMode::Dark;
  return {
      {0, 2, 3, 0, dark ? 0.12 : 0.06},
      {0, 3, 6, 0, dark ? 0.08 : 0.06},
      {0, 6, 12, 0, 0.04},
      {0, 1, 0, 0, dark ? 0.12 : 0.04},
  };
}

QFrame* lookup_overlay_frame(std::string_view id, UiContext& context) {
  QFrame* frame = make_box(Axis::Column, 0);
  set_id(frame, id);
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  set_clips(frame);
  paint(frame, context,
        {.fill = role(kPopover), .border = role(kBorder), .text = role(kPopoverForeground), .radius = 12});
  // The first set is applied here because the filter acts only once the mode differs from the one
  // it started with.
  set_shadows(frame, overlay_shadows(context.theme.mode()));
  new ShadowsByMode(frame, context);
  return frame;
}

QFrame* overlay_context_label(QWidget* icon, std::string_view text, UiContext& context) {
  QFrame* row = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  row->setMinimumWidth(0);
  // With Ignored and a zero minimum, a long text cannot widen the overlay; it is cut with an
  // ellipsis instead.
  row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  if (icon != nullptr) add_child(row, icon);
  QFrame* holder = make_box(Axis::Row, 0);
  // Must precede add_child, which reads the fill mark once, when it inserts the child and picks
  // its stretch.
  set_fill(holder);
  add_child(holder, make_text(text, {.size_px = context.rem(0.875), .weight = 500, .color = role(kMutedForeground),
                                     .max_lines = 1, .ellipsis = true, .wrap = false, .fill = true},
                              context));
  add_child(row, holder);
  return row;
}

QFrame* preview_stage_frame(UiContext& context) {
  QFrame* stage = make_box(Axis::Column, 0, Edges::all(16));
  paint(stage, context, {.fill = role(kMuted), .border = role(kBorder), .radius = 8});
  return stage;
}

QFrame* flat_panel(std::string_view id, std::string_view title, std::string_view text, UiContext& context) {
  QFrame* panel = make_box(Axis::Column, 12);
  set_id_and_label(panel, id, title);
  add_child(panel, make_text(title, {.weight = 600}, context));
  add_child(panel, make_text(text, {.color = role(kMutedForeground)}, context));
  return panel;
}

QWidget* token_sample(std::string_view name, QWidget* swatch, UiContext& context) {
  QFrame* sample = make_box(Axis::Column, 8);
  set_id_and_label(sample, "token-" + element_id_slug(name), std::string(name) + " token");
  sample->setFixedWidth(132);
  if (swatch != nullptr) add_child(sample, swatch);
  auto* caption = make_text(name, {.size_px = 12, .color = role(kMutedForeground)}, context);
  // The sample is fixed at 132 px, so a long name has to break into lines rather than be cut.
  caption->setWordWrap(true);
  add_child(sample, caption);
  return sample;
}

QWidget* specimen_tile(std::string_view id, std::string_view title, QWidget* content, UiContext& context) {
  QFrame* tile = make_box(Axis::Column, 8);
  set_id_and_label(tile, id, std::string(title) + " specimen");
  set_full_width(tile);
  add_child(tile, make_text(title, {.weight = 500}, context));
  QFrame* frame = bordered_tile(context);
  // Needs the tile to come with a layout already; these margins replace the ones it has.
  frame->layout()->setContentsMargins(16, 16, 16, 16);
  set_full_width(frame);
  if (content != nullptr) add_child(frame, content);
  add_child(tile, frame);
  return tile;
}

QFrame* specimen_section(std::string_view id, std::string_view title, UiContext& context) {
  QFrame* section = make_box(Axis::Column, 16);
  set_id_and_label(section, id, std::string(title) + " preview section");
  set_full_width(section);
  QFrame* header = make_box(Axis::Row, 12, {}, CrossAlign::Center);
  add_child(header, make_text(upper_ascii(title), {.size_px = 12, .weight = 600, .color = role(kMutedForeground),
                                                   .wrap = false, .rigid = true},
                              context));
  auto* rule = new QFrame;
  rule->setFixedHeight(1);
  // The title is rigid, so the filling rule takes the rest of the header row. At 1 px high and
  // centred, it reads as a line running on from the title.
  set_fill(rule);
  paint(rule, context, {.fill = role(kBorder)});
  add_child(header, rule);
  add_child(section, header);
  return section;
}

}  // namespace qm::ui::design
