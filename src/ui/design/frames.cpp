/*
 * Builds the framed containers that pages are composed of, from a page column with its header down
 * to a bordered tile, plus the scroll area around a page. Each function makes a box, gives it size
 * rules and, where it has a surface, paints it with theme roles. Titles and bodies are inserted
 * during construction, so children the caller adds later come after them. The widgets are returned
 * without a parent.
 */
#include "ui/design/frames.h"

#include <string>

#include <QLayout>
#include <QScrollArea>

namespace qm::ui::design {
namespace {

// Height automatic and rigid in a column; width follows the parent up to any maximum.
void rigid_height_full_width(QWidget* widget) {
  // Fixed in the vertical direction means the height of the size hint: spare height in the parent
  // column is not handed to this widget, and it is not squeezed when space is short.
  widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  widget->setMinimumWidth(0);
}

}  // namespace

// Works on a copy, byte by byte and independent of the locale. "Último run" becomes "ÚLTIMO RUN"
// only in its ASCII part: the bytes of a non-ASCII letter lie outside a to z and pass unchanged.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The width follows the window up to `max_width_px`; beyond that the page stays at its maximum and
// is centred. The header gets its own id, "{id}-header", and a label joining title and subtitle.
QFrame* production_page_with_width(std::string_view id, std::string_view title, std::string_view subtitle,
                                   double max_width_px, UiContext& context) {
  QFrame* page = make_box(Axis::Column, 24);
  set_id_and_label(page, id, title);
  rigid_height_full_width(page);
  set_max_width(page, max_width_px);
  set_center_x(page);
  // Keeps the content at the top if the page is ever given more height than it needs, rather than
  // spreading it out.
  page->layout()->setAlignment(Qt::AlignTop);

  QFrame* header = make_box(Axis::Column, context.rem(0.25));
  set_id_and_label(header, std::string(id) + "-header", std::string(title) + ": " + std::string(subtitle));
  add_child(header, make_text(title, {.size_px = 24, .weight = 600, .line_height = 1.2}, context));
  add_child(header, make_text(subtitle, {.size_px = 15, .line_height = 1.35, .color = role(kMutedForeground)}, context));
  add_child(page, header);
  return page;
}

// Starts with its heading, the title in upper case, while the section's label keeps the title as
// written. It has the same 900 maximum as `production_group`, so groups placed in it can fill its
// width.
QFrame* production_section(std::string_view id, std::string_view title, UiContext& context) {
  QFrame* section = make_box(Axis::Column, context.rem(0.5));
  set_id_and_label(section, id, title);
  rigid_height_full_width(section);
  set_max_width(section, 900);
  section->layout()->setAlignment(Qt::AlignTop);
  add_child(section, section_label_text(title, context));
  return section;
}

QWidget* section_label_text(std::string_view text, UiContext& context) {
  return make_text(upper_ascii(text), {.size_px = 12, .weight = 600, .line_height = 1.1, .color = role(kMutedForeground)},
                   context);
}

QFrame* production_group(std::string_view id, std::string_view label, UiContext& context) {
  QFrame* group = make_box(Axis::Column, 0);
  set_id_and_label(group, id, label);
  rigid_height_full_width(group);
  set_max_width(group, 900);
  // The group has no padding, so its rows reach the border; clipping keeps their corners from
  // showing outside the rounded frame.
  set_clips(group);
  group->layout()->setAlignment(Qt::AlignTop);
  paint(group, context, {.fill = role(kBackground), .border = role(kBorder), .radius = 8});
  return group;
}

QFrame* panel(std::string_view id, std::string_view title, std::string_view body, UiContext& context) {
  QFrame* box = make_box(Axis::Column, context.rem(0.75), Edges::all(context.rem(1)));
  set_id_and_label(box, id, title);
  paint(box, context, {.fill = role(kBackground), .border = role(kBorder), .radius = context.rem(0.375)});
  add_child(box, make_text(title, {}, context));
  QFrame* body_box = make_box(Axis::Column, 0);
  // The muted colour is set on the box around the body, and the text itself is made with default
  // options; the title above stays outside that box and keeps the ordinary colour.
  paint(body_box, context, {.text = role(kMutedForeground)});
  add_child(body_box, make_text(body, {}, context));
  add_child(box, body_box);
  return box;
}

QFrame* shell_content_card(std::string_view id, std::string_view label, UiContext& context) {
  QFrame* card = make_box(Axis::Column, 0);
  set_id_and_label(card, id, label);
  // Unlike the sections and groups, the card expands in both directions and takes up the height
  // its parent has left.
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  card->setMinimumWidth(0);
  set_clips(card);
  paint(card, context, {.fill = role(kBackground), .border = role(kBorder), .radius = 10});
  return card;
}

QFrame* summary_card(std::string_view id, UiContext& context) {
  QFrame* card = make_box(Axis::Column, 0, Edges::all(20));
  set_id(card, id);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // With padding of 20 above and below, 64 of the 104 remain for the content.
  card->setFixedHeight(104);
  card->layout()->setSizeConstraint(QLayout::SetNoConstraint);  // content never changes the height
  paint(card, context, {.fill = role(kBackground), .border = role(kBorder), .radius = 8});
  return card;
}

QFrame* control_frame(UiContext& context) {
  QFrame* frame = make_box(Axis::Column, 0);
  paint(frame, context, {.border = role(kBorder), .radius = 6});
  return frame;
}

QFrame* bordered_tile(UiContext& context) {
  QFrame* tile = make_box(Axis::Column, 0);
  set_clips(tile);
  paint(tile, context, {.border = role(kBorder), .radius = 6});
  return tile;
}

// The accent at half alpha lets the surface behind show through, so the block's tint depends on
// where it is placed.
QFrame* tinted_block(UiContext& context) {
  QFrame* block = make_box(Axis::Column, 8, Edges::all(12));
  paint(block, context, {.fill = role(kAccent, 0.5), .radius = 8});
  return block;
}

QScrollArea* content_scroll_area(QWidget* content) {
  auto* scroll = new QScrollArea();
  set_id(scroll, "desktop-vexa-content-scroll");
  // Lets the content follow the viewport's width. With the horizontal bar off, anything wider than
  // the viewport could not be reached by a bar.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Not a Tab stop of its own: Tab reaches every control of the page, and the page scrolls to
  // the one that takes the focus.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setAutoFillBackground(false);
  // The viewport is a widget of its own between the scroll area and the content, so it has to be
  // made transparent separately.
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turns it on
  return scroll;
}

}  // namespace qm::ui::design
