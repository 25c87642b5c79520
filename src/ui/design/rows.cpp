/*
 * Builds rows and notices as trees of flex boxes and text boxes and returns each one for the
 * caller to place in a container. The settings-style rows start from one shared outer box that
 * carries the id, label, height and divider, then get their text on the left and a control, value
 * or status on the right. No state is kept between calls, so a row with other content is built
 * anew.
 */
#include "ui/design/rows.h"

#include <string>

#include <QLayout>

#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "qm/text.h"

namespace qm::ui::design {
namespace {

// The result becomes a row's label, so "Theme" and "Dark" read as one phrase, "Theme: Dark".
std::string joined(std::string_view a, std::string_view b) { return std::string(a) + ": " + std::string(b); }

// The shared outer box of the settings rows.
QFrame* settings_row_box(std::string_view id, std::string_view label, bool divider, UiContext& context) {
  // Gap and padding follow the root font size, while the minimum height below stays at 64 px
  // whatever the font.
  QFrame* row = make_box(Axis::Row, context.rem(1), Edges::symmetric(context.rem(1), context.rem(0.75)),
                         CrossAlign::Center, MainPack::Between);
  set_id_and_label(row, id, label);
  row->setMinimumHeight(64);
  // Minimum lets a row with more text grow but keeps it from being squeezed below its size hint.
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  if (divider) paint(row, context, {.border = role(kBorder), .border_sides = BorderSides::Top});
  // Stored for both values, so that the divider can be asked for without looking at the box style.
  row->setProperty("qm_divider", divider);
  return row;
}

QFrame* text_column(std::string_view title, std::string_view detail, ColorKey detail_color,
                    UiContext& context) {
  QFrame* column = make_box(Axis::Column, context.rem(0.25));
  // The column takes the width that the rigid parts of the row leave over. The title keeps to one
  // line, and only the detail may wrap, to two lines.
  set_fill(column);
  add_child(column, make_text(title, {.weight = 500, .max_lines = 1, .wrap = false}, context));
  add_child(column, make_text(detail, {.line_height = 1.35, .color = role(detail_color), .max_lines = 2}, context));
  return column;
}

QFrame* rigid_holder(QWidget* element) {
  QFrame* holder = make_box(Axis::Row, 0);
  set_rigid(holder);
  // A fixed horizontal policy keeps the holder at its content's width, so the text column gives
  // way first when the row narrows. A null element leaves the holder empty, and the row keeps the
  // same structure.
  holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  if (element != nullptr) add_child(holder, element);
  return holder;
}

}  // namespace

std::string info_row_slug(std::string_view label) {
  std::string slug(label);
  for (char& c : slug) {
    // Works byte by byte in place, so the length never changes: "App Version" gives "app-version",
    // and two blanks in a row give two hyphens. Labels that differ only in ASCII case get the same
    // slug.
    c = c == ' ' ? '-' : qm::text::ascii_lower(c);
  }
  return slug;
}

QWidget* settings_like_row(std::string_view id, std::string_view title, std::string_view description, bool divider,
                           QWidget* trailing, UiContext& context) {
  QFrame* row = settings_row_box(id, joined(title, description), divider, context);
  add_child(row, text_column(title, description, kMutedForeground, context));
  add_child(row, rigid_holder(trailing));
  return row;
}

QWidget* settings_like_row_with_detail_warning(std::string_view id, std::string_view title, std::string_view detail,
                                               bool warning, bool divider, QWidget* trailing, UiContext& context) {
  QFrame* row = settings_row_box(id, joined(title, detail), divider, context);
  // The warning shows only as the colour of the detail; the structure and the label are those of
  // the plain row.
  add_child(row, text_column(title, detail, warning ? kWarning : kMutedForeground, context));
  add_child(row, rigid_holder(trailing));
  return row;
}

QWidget* settings_value_row(std::string_view id, std::string_view title, std::string_view value,
                            std::string_view detail, bool divider, UiContext& context) {
  QFrame* row = settings_row_box(id, joined(title, value), divider, context);
  // Without a minimum width, and with clipping, a long value cannot force the row wider than its
  // container. The value and the text column both have the fill role and share the width; a value
  // that does not fit ends in "…".
  row->setMinimumWidth(0);
  set_full_width(row);
  set_clips(row);
  add_child(row, text_column(title, detail, kMutedForeground, context));
  auto* shown = make_text(value, {.line_height = 1.35, .max_lines = 1, .ellipsis = true, .wrap = false, .fill = true,
                                  .alignment = Qt::AlignRight | Qt::AlignVCenter},
                          context);
  set_clips(shown);
  add_child(row, shown);
  return row;
}

QWidget* startup_next_step_row(std::string_view id, std::string_view label, std::string_view text,
                               UiContext& context) {
  QFrame* row = settings_row_box(id, joined(label, text), true, context);
  auto* label_box = make_text(label, {.color = role(kMutedForeground), .max_lines = 1, .wrap = false}, context);
  // The fixed width gives stacked rows label columns of equal width, whatever their words; the
  // text beside it takes the rest.
  label_box->setFixedWidth(120);
  set_rigid(label_box);
  label_box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  add_child(row, label_box);
  add_child(row, make_text(text, {.line_height = 1.35, .max_lines = 2, .fill = true,
                                  .alignment = Qt::AlignRight | Qt::AlignVCenter},
                           context));
  return row;
}

QWidget* permission_gate_row(std::string_view id, std::string_view title, std::string_view description,
                             PermissionStatus status, bool divider, QWidget* action, UiContext& context) {
  // The row's label pairs the title with the status, not with the description, so the current
  // state is part of the row's name.
  const std::string_view status_text = permission_status_label(status);
  QFrame* row = settings_row_box(id, joined(title, status_text), divider, context);
  add_child(row, text_column(title, description, kMutedForeground, context));

  QFrame* right = make_box(Axis::Row, context.rem(0.75), {}, CrossAlign::Center, MainPack::End);
  set_rigid(right);
  right->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

  QFrame* cluster = make_box(Axis::Row, context.rem(0.5), {}, CrossAlign::Center, MainPack::End);
  set_id_and_label(cluster, std::string(id) + "-status", status_text);
  set_rigid(cluster);
  // A fixed width keeps the dot and the action from depending on the length of the status text.
  cluster->setFixedWidth(112);
  auto* dot = new QFrame;
  dot->setFixedSize(7, 7);
  // NotGranted alone gets the danger colour; every other status is drawn in the success colour.
  paint(dot, context, {.fill = role(status == PermissionStatus::NotGranted ? kDanger : kSuccess), .radius = 3});
  dot->setProperty("qm_radius", 9999);  // a circle whatever its size
  add_child(cluster, dot);
  add_child(cluster, make_text(status_text, {.color = role(kMutedForeground), .wrap = false, .rigid = true}, context));
  add_child(right, cluster);
  add_child(right, rigid_holder(action));
  add_child(row, right);
  return row;
}

QWidget* info_row_with_id(std::string_view id_prefix, std::string_view label, std::string_view value,
                          UiContext& context, int value_max_lines) {
  // The children's ids extend the row's: the prefix "about" and the label "App Version" give
  // "about-app-version", then "about-app-version-label" and "about-app-version-value". A changed
  // label therefore changes all three ids.
  const std::string row_id = std::string(id_prefix) + "-" + info_row_slug(label);
  QFrame* row = make_box(Axis::Row, context.rem(1), Edges::symmetric(context.rem(1), context.rem(0.5)),
                         CrossAlign::Center, MainPack::Between);
  set_id_and_label(row, row_id, joined(label, value));
  set_full_width(row);
  row->setMinimumWidth(0);
  row->setMinimumHeight(32);
  // Label and value both fill, so each gets half of the width left after the gap and padding, and
  // wraps inside it.
  auto* label_box = make_text(label, {.color = role(kMutedForeground), .max_lines = 2, .fill = true}, context);
  set_id_and_label(label_box, row_id + "-label", label);
  auto* value_box = make_text(value, {.max_lines = value_max_lines, .fill = true, .alignment = Qt::AlignRight | Qt::AlignVCenter},
                              context);
  set_id_and_label(value_box, row_id + "-value", value);
  add_child(row, label_box);
  add_child(row, value_box);
  return row;
}

QWidget* warning_notice(std::string_view id, QWidget* icon, std::string_view message, UiContext& context) {
  QFrame* notice = make_box(Axis::Row, 12, Edges::all(12), CrossAlign::Center);
  set_id_and_label(notice, id, message);
  // Qt has no space outside a widget's rectangle: the style sheet's margin keeps the painted box
  // inside it, and the layout margins add the padding inside that.
  const Edges margin{16, 0, 16, 16};
  paint(notice, context,
        {.fill = role(kWarning, 0.08), .border = role(kWarning, 0.35), .radius = 8, .margin = margin});
  // These replace the padding given to make_box: 16 + 12 = 28 px at the left, right and bottom,
  // and 0 + 12 = 12 px at the top. A change of the painted margin has to reach this sum, or the
  // content shifts against the border.
  notice->layout()->setContentsMargins(px(margin.left + 12), px(margin.top + 12), px(margin.right + 12),
                                       px(margin.bottom + 12));
  if (icon != nullptr) add_child(notice, icon);
  auto* text = make_text(message, {.size_px = 14, .line_height = 1.35, .color = role(kMutedForeground), .fill = true},
                         context);
  // A notice names packages to install ("tesseract-ocr-jpn"): never broken across lines.
  set_text_with_hyphenated_words_whole(text, message);
  add_child(notice, text);
  return notice;
}

}  // namespace qm::ui::design
