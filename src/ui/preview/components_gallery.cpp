// The UI Preview's content: the design tokens, the sample controls in every state, every design
// block, and text in every script the overlay shows.
#include <array>
#include <utility>

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "qm/hotkey.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/overlay.h"
#include "ui/design/rows.h"
#include "ui/element_id.h"
#include "ui/preview/preview_window.h"
#include "ui/widgets.h"

namespace qm::ui {
namespace {
using namespace design;

// Sets a fill and a radius but no border; a caller that needs an edge paints the box again. The
// size goes through px, so width and height are given in design units.
QFrame* swatch(double w, double h, ColorRef color, double radius, UiContext& context) {
  auto* box = new QFrame;
  box->setFixedSize(px(w), px(h));
  paint(box, context, {.fill = std::move(color), .radius = radius});
  return box;
}

// The label becomes the first child, so samples that callers append later land below it in the
// column.
QWidget* token_group(std::string_view id, std::string_view label, UiContext& context) {
  QFrame* group = make_box(Axis::Column, 8);
  set_id_and_label(group, id, label);
  add_child(group, section_label_text(label, context));
  return group;
}

// An empty id skips naming, for rows that sit inside a group which already carries its own id and
// label.
QWidget* wrap_row(std::string_view id, std::string_view label) {
  QFrame* row = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  if (!id.empty()) set_id_and_label(row, id, label);
  return row;
}

// Builds four groups in turn (colors, spacing, radii, type), each filled before it joins the
// section. The samples come from local tables, so showing another token there means adding a row
// and, for the std::array tables, raising the size in the type.
QWidget* tokens_section(UiContext& context) {
  QFrame* section = specimen_section("design-tokens", "Tokens", context);
  struct Token {
    std::string_view name;
    ColorKey key;
  };
  constexpr Token colors[] = {
      {"Background", kBackground}, {"Foreground", kForeground}, {"Muted", kMuted},
      {"Muted foreground", kMutedForeground}, {"Border", kBorder}, {"Primary", "primary.background"},
      {"Accent", kAccent}, {"Success", kSuccess}, {"Warning", kWarning}, {"Danger", kDanger}, {"Info", "info.background"}};
  QWidget* color_group = token_group("tokens-colors", "Color tokens", context);
  QWidget* color_row = wrap_row("", "");
  for (const auto& [name, key] : colors) {
    QFrame* sample = swatch(44, 44, role(key), 6, context);
    // swatch has already painted the fill; this second call states fill and radius again and adds
    // the border. Without an edge, a token whose color matches the surface behind it, such as
    // Background, could not be told apart from that surface.
    paint(sample, context, {.fill = role(key), .border = role(kBorder), .radius = 6});
    add_child(color_row, token_sample(name, sample, context));
  }
  add_child(color_group, color_row);
  add_child(section, color_group);

  QWidget* spacing = token_group("tokens-spacing", "Spacing tokens", context);
  constexpr std::array<std::pair<std::string_view, double>, 5> spaces = {
      {{"Space XS · 4", 4}, {"Space SM · 8", 8}, {"Space MD · 12", 12}, {"Space LG · 16", 16}, {"Space XL · 20", 20}}};
  for (const auto& [name, value] : spaces) {
    QFrame* row = make_box(Axis::Row, 12, {}, CrossAlign::Center);
    // The id is derived from the visible name, number included, so rewording a sample also changes
    // its element id.
    set_id_and_label(row, "token-" + element_id_slug(name), std::string(name) + " token");
    // The token value is the width of the bar while the height stays at 44: Space MD gives a bar
    // 12 wide and 44 tall. The radius is 0 so that rounding does not blur the narrow 4 wide bar.
    add_child(row, swatch(value, 44, role(kSidebarPrimary), 0, context));
    add_child(row, make_text(name, {}, context));
    // The stretch takes up the spare width, which keeps bar and name together at the left.
    // qobject_cast gives null when the layout is not a box layout, and the stretch is then left
    // out.
    if (auto* box = qobject_cast<QBoxLayout*>(row->layout())) box->addStretch(1);
    add_child(spacing, row);
  }
  add_child(section, spacing);

  QWidget* radii = token_group("tokens-radii", "Radius tokens", context);
  QWidget* radius_row = wrap_row("", "");
  add_child(radius_row, token_sample("Radius · 6", swatch(44, 44, role(kAccent), 6, context), context));
  add_child(radius_row, token_sample("Radius LG · 8", swatch(44, 44, role(kAccent), 8, context), context));
  add_child(radii, radius_row);
  add_child(section, radii);

  QWidget* type = token_group("tokens-type", "Type scale tokens", context);
  constexpr std::array<std::pair<std::string_view, double>, 5> sizes = {
      {{"Section · 12", 12}, {"Body · 14", 14}, {"Subtitle · 15", 15}, {"Header · 20", 20}, {"Title · 24", 24}}};
  for (const auto& [name, size] : sizes) {
    QFrame* row = make_box(Axis::Row, 12, {}, CrossAlign::Center);
    QWidget* label = make_text(name, {.size_px = 12, .color = role(kMutedForeground), .rigid = true}, context);
    // Every name column gets the same width, so the sample sentences start at the same x and their
    // sizes can be compared down the column.
    label->setFixedWidth(px(132));
    add_child(row, label);
    // Only this text uses the token's size; the name beside it stays at 12 in each row.
    add_child(row, make_text("The quick brown fox", {.size_px = size, .fill = true}, context));
    add_child(type, row);
  }
  add_child(section, type);
  return section;
}

QPushButton* sample_button(std::string_view id, std::string_view label, ButtonStyle style, UiContext& context) {
  return styled_button(id, label, label, style, ButtonSize::Default, context);
}

// The item's label keeps the exact number even when the pill shortens it. A count of 108 with a
// cap of 99 shows "99+" in the pill, while the label still reads "Dictionary updates: 108".
QWidget* status_count_review_item(std::string_view id, std::string_view label, std::uint32_t count, std::uint32_t cap,
                                  ColorRef color, UiContext& context) {
  QFrame* item = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  set_id_and_label(item, id, std::string(label) + ": " + std::to_string(count));
  add_child(item, make_text(label, {}, context));
  // The comparison is strict, so a count equal to the cap is shown in full: 99 with a cap of 99
  // stays "99", and 100 becomes "99+".
  const std::string shown = count > cap ? std::to_string(cap) + "+" : std::to_string(count);
  QFrame* pill = make_box(Axis::Row, 0, Edges::symmetric(8, 0), CrossAlign::Center, MainPack::Center);
  // The height of 20 goes with the radius of 10 below, half of it, which gives round ends. The
  // minimum width keeps a single digit from shrinking the pill to a circle. Change height and
  // radius together.
  pill->setFixedHeight(px(20));
  pill->setMinimumWidth(px(34));
  paint(pill, context, {.fill = std::move(color), .text = role("primary.foreground"), .radius = 10});
  // Wrapping is off because the pill's height is fixed and has room for one line only.
  QWidget* text = make_text(shown, {.size_px = 12, .weight = 600, .wrap = false, .alignment = Qt::AlignCenter}, context);
  set_id(text, std::string(id) + "-pill");
  add_child(pill, text);
  add_child(item, pill);
  return item;
}

// `button`, its clicks counted by the preview under `action`.
QPushButton* counted(QPushButton* button, std::string action, PreviewActionSink& sink) {
  // The button is also the context object, so the connection ends when the button is destroyed.
  // The sink is captured by reference and must outlive the button. The action string is moved into
  // the handler, which therefore does not depend on the caller's storage.
  QObject::connect(button, &QPushButton::clicked, button,
                   [&sink, action = std::move(action)] { sink.record_element_action(action); });
  // Handing back the same button lets callers wrap a new button and pass it straight to add_child.
  return button;
}

// Each button style, disabled and loading, and a long label in a narrow frame.
QWidget* button_panel(PreviewActionSink& sink, UiContext& context) {
  // Three live buttons and the long one report to the sink under their own action names, which are
  // separate strings from the labels. The loading and disabled buttons are left unconnected, since
  // a disabled button emits no click from the user.
  QFrame* buttons = flat_panel("ui-button-invariants", "Action buttons",
                               "Primary lookup actions, secondary setup actions, disabled states, loading states, and "
                               "long product labels.",
                               context);
  QWidget* states = wrap_row("ui-button-state-row", "Button states");
  add_child(states, counted(sample_button("ui-primary-action", "Open lookup overlay", ButtonStyle::Primary, context),
                            "open lookup overlay", sink));
  add_child(states, counted(sample_button("ui-outline-action", "Add dictionary", ButtonStyle::Outline, context),
                            "add dictionary", sink));
  QPushButton* ghost = text_button("ui-ghost-action", "Copy diagnostics", "Copy diagnostics", context);
  ghost->setFlat(true);
  add_child(states, counted(ghost, "copy diagnostics", sink));
  QPushButton* loading = sample_button("ui-loading-action", "Installing", ButtonStyle::Outline, context);
  set_button_icon(loading, AppIcon::ArrowClockwise, context);
  // The loading look is put together from three parts: the icon, the disabled state and the
  // qm_loading property. The property is set by name at run time, so a misspelling here would not
  // fail to compile.
  loading->setEnabled(false);
  loading->setProperty("qm_loading", true);
  add_child(states, loading);
  QPushButton* disabled = sample_button("ui-disabled-action", "Remove unavailable", ButtonStyle::Outline, context);
  disabled->setEnabled(false);
  add_child(states, disabled);
  add_child(buttons, states);
  QFrame* long_frame = make_box(Axis::Column, 0);
  set_id_and_label(long_frame, "ui-button-long-label-frame", "Long button label frame");
  // The frame, not the button, sets the width limit. It is narrower than the long label is likely
  // to need, which is the case being shown.
  long_frame->setFixedWidth(px(360));
  QPushButton* long_button = text_button("ui-long-label-action",
                                         "Add downloaded dictionary from language pack with a very long name",
                                         "Add downloaded dictionary from language pack with a very long name", context);
  // Clearing the minimum and using the Ignored policy makes the layout disregard the width the
  // text asks for, so the button takes the 360 of its frame. With the usual policy the label's
  // size hint would push the button past the frame.
  long_button->setMinimumWidth(0);
  long_button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  add_child(long_frame, counted(long_button, "long dictionary label", sink));
  add_child(buttons, long_frame);
  return buttons;
}

// A switch on and one disabled, with the switch's state and the count of element actions.
QWidget* toggle_panel(std::uint64_t action_count, bool ai_context_checked, PreviewActionSink& sink,
                      UiContext& context) {
  // Both state values are read once, while the panel is built. Flipping the switch tells the sink
  // but does not touch the two info rows, so they show new values only after the panel is built
  // again with them.
  QFrame* toggles = flat_panel("ui-switch-invariants", "Toggle controls",
                               "AI Context, disabled dictionary settings, accessible labels, and click feedback.",
                               context);
  auto* ai_switch = new QCheckBox(qstr("AI Context card"));
  set_id_and_label(ai_switch, "ui-element-switch", "AI Context card");
  // The initial state is set before the signal is connected. In the other order, building the
  // panel with a checked switch would itself emit toggled and call the sink during rendering.
  ai_switch->setChecked(ai_context_checked);
  QObject::connect(ai_switch, &QCheckBox::toggled, ai_switch, [&sink](bool checked) { sink.set_ai_context_checked(checked); });
  add_child(toggles, ai_switch);
  auto* off_switch = new QCheckBox(qstr("Dictionary source unavailable"));
  set_id_and_label(off_switch, "ui-disabled-switch", "Dictionary source unavailable");
  // Checked as well as disabled, so the sample shows how an "on" value looks when it cannot be
  // changed.
  off_switch->setChecked(true);
  off_switch->setEnabled(false);
  add_child(toggles, off_switch);
  add_child(toggles, info_row_with_id("ui-element-switch", "AI Context state",
                                      ai_context_checked ? "Checked" : "Unchecked", context));
  add_child(toggles, info_row_with_id("ui-element-button", "Element action count", std::to_string(action_count), context));
  return toggles;
}

// Count pills under and over their cap.
QWidget* status_count_panel(UiContext& context) {
  QFrame* counts = flat_panel("ui-status-count-review", "Status counts",
                              "Quota, dictionary-update, and visible status-row use cases without floating dots.",
                              context);
  QWidget* count_row = wrap_row("ui-status-count-row", "Status count states");
  // 258 is under its cap of 999, so the pill shows the number as it is.
  add_child(count_row, status_count_review_item("ui-status-count-context-lookups", "Welcome lookups left", 258, 999,
                                                role("primary.background"), context));
  // 108 is over its cap of 99, so the pill shows "99+"; this is the sample that takes the
  // shortening branch.
  add_child(count_row, status_count_review_item("ui-status-count-dictionary-updates", "Dictionary updates", 108, 99,
                                                role(kDanger), context));
  // Spare width goes to the end of the row, so the two items stay side by side at the left instead
  // of spreading out.
  if (auto* box = qobject_cast<QBoxLayout*>(count_row->layout())) box->addStretch(1);
  add_child(counts, count_row);
  add_child(counts, info_row_with_id("ui-status-count", "Status count row", "Dictionary cards ready", context));
  return counts;
}

// The warning notice with a short and a wrapping message.
QWidget* notice_panel(UiContext& context) {
  QFrame* notices = flat_panel("ui-notice-invariants", "Product notices", "Owned warning notice: short and long messages.",
                               context);
  add_child(notices, warning_notice("ui-notice-short", icon_element(AppIcon::WarningCircle, 16, role(kWarning), context),
                                    "Some selected dictionaries do not match English to Russian. They stay in your list.",
                                    context));
  // Same icon, size and color as the short notice, so the two differ only in text length and any
  // shift in alignment comes from wrapping.
  add_child(notices,
            warning_notice("ui-notice-long", icon_element(AppIcon::WarningCircle, 16, role(kWarning), context),
                           "A longer notice to check wrapping: the selected dictionaries cover several language pairs "
                           "that do not match the current English to Russian lookup, so they remain in your list but "
                           "are skipped for this direction.",
                           context));
  return notices;
}

// Every script the overlay shows, at the overlay's two text sizes.
QWidget* script_panel(UiContext& context) {
  QFrame* scripts = flat_panel("ui-multilingual-review", "Multilingual text",
                               "Every shipping script at overlay text sizes — check tofu, baselines, wrapping, Han glyphs.",
                               context);
  // The last sample repeats the same four characters after "zh" and after "ja", so a difference in
  // shape between the halves would come from font choice and not from the text. The array size is
  // part of the type and has to grow with a new sample.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> samples = {{
      {"Japanese (ja)", "漢字とひらがな・カタカナの混在 — 思いがけない発見"},
      {"Chinese Simplified (zh-Hans)", "意外发现的简体中文字形显示"},
      {"Chinese Traditional (zh-Hant)", "意外發現的繁體中文字形顯示"},
      {"Korean (ko)", "뜻밖의 발견 — 한국어 한글 표시 확인"},
      {"Latin diacritics", "café · señor · naïve · Œuvre · groß · piñata · ação"},
      {"Cyrillic (ru)", "Кириллица: счастливая случайная находка"},
      {"Mixed script", "serendipity — 思いがけない発見 (a happy accident)"},
      {"Han unification zh / ja", "zh 雪 直 海 戸  /  ja 雪 直 海 戸"},
  }};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    QFrame* row = make_box(Axis::Column, 4);
    // Ids use the position, from ui-multilingual-row-0 to ui-multilingual-row-7, so inserting a
    // sample in the middle renumbers those after it. The label uses the script name and does not
    // shift.
    set_id_and_label(row, "ui-multilingual-row-" + std::to_string(i),
                     "Multilingual sample " + std::string(samples[i].first));
    add_child(row, section_label_text(samples[i].first, context));
    // The same string is drawn twice, at 22 and then at 14, so a glyph that fails at only one size
    // stands out against the other.
    add_child(row, make_text(samples[i].second, {.size_px = 22}, context));
    add_child(row, make_text(samples[i].second, {.size_px = 14}, context));
    add_child(scripts, row);
  }
  return scripts;
}

// Only the button and toggle panels receive the sink, and only the toggle panel depends on the two
// state values. The other three look the same on every build with the same context.
QWidget* components_section(std::uint64_t action_count, bool ai_context_checked, PreviewActionSink& sink,
                            UiContext& context) {
  QFrame* section = specimen_section("ui-components", "Components", context);
  add_child(section, button_panel(sink, context));
  add_child(section, toggle_panel(action_count, ai_context_checked, sink, context));
  add_child(section, status_count_panel(context));
  add_child(section, notice_panel(context));
  add_child(section, script_panel(context));
  return section;
}

// Every design block, each in the states it has.
QWidget* blocks_section(UiContext& context) {
  // Blocks are gathered into a group of rows, a group of small controls and a column of frames.
  // None of them is given the preview's sink, so using them is not counted as an element action.
  QFrame* section = specimen_section("ui-design-blocks", "Design blocks", context);
  QFrame* group = production_group("gallery-group", "Rows", context);
  // A default-constructed LookupHotkey supplies the keycaps, so this row follows the program's
  // default and not a user's setting.
  add_child(group, settings_like_row("gallery-row", "Settings row", "With a description", false,
                                     render_hotkey_keycaps("gallery-hotkey", hotkey::LookupHotkey{}, context), context));
  add_child(group, settings_value_row("gallery-value", "Value row", "English -> Russian", "A detail line", true, context));
  add_child(group, settings_like_row_with_detail_warning("gallery-detail-warning", "Row with a warning detail",
                                                         "Payment issue: update your billing details.", true, true,
                                                         new QLabel("Manage"), context));
  for (const auto status : {PermissionStatus::Granted, PermissionStatus::NotGranted, PermissionStatus::NotNeeded}) {
    // The id comes from the status label, so the three rows keep separate ids only as long as the
    // three labels have different slugs.
    const std::string id = "gallery-permission-" + element_id_slug(permission_status_label(status));
    // Only NotGranted offers something to do and gets the "Grant" label. The other two pass an
    // empty widget, which fills the action argument without showing any text.
    add_child(group, permission_gate_row(id, "Screen Recording", "Reads text near your cursor.", status, true,
                                         status == PermissionStatus::NotGranted ? new QLabel("Grant") : new QWidget,
                                         context));
  }
  add_child(group, startup_next_step_row("gallery-next", "Next step", "Quimbral continues automatically.", context));
  add_child(group, info_row_with_id("info-row", "Stage", "Ready", context));
  add_child(section, group);

  QFrame* controls = production_group("gallery-controls", "Controls", context);
  QFrame* bars = make_box(Axis::Column, 8, Edges::all(12));
  // Covers both ends of the range and a value between them: an empty bar, 47 percent and a full
  // one.
  for (const float fraction : {0.0f, 0.47f, 1.0f}) add_child(bars, progress_bar(fraction, context));
  add_child(controls, bars);
  QFrame* small = make_box(Axis::Row, 12, Edges::all(12), CrossAlign::Center);
  QWidget* cap = keycap_with_label("gallery-keycap", "S", "S", context);
  // The Fixed policy holds the keycap at its own size hint, so the row cannot stretch it.
  cap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  add_child(small, cap);
  add_child(small, keycap("gallery-keycap-symbol", "Shift", "Shift", context));
  add_child(small, grab_handle("gallery-grab", "Reorder", context));
  QFrame* chip = drag_preview_chip("gallery-chip", context);
  add_child(chip, new QLabel("JMdict"));
  add_child(small, chip);
  for (const bool active : {true, false}) {
    // The marker is parented to the holder directly and not placed by a layout, so the holder's
    // fixed 24 by 24 gives it room and a place in the row. The inactive marker gets the same
    // space, which keeps the two cases comparable.
    auto* holder = new QFrame;
    holder->setFixedSize(px(24), px(24));
    QFrame* marker = sidebar_active_marker(active, context);
    marker->setParent(holder);
    add_child(small, holder);
  }
  if (auto* row = qobject_cast<QBoxLayout*>(small->layout())) row->addStretch(1);
  add_child(controls, small);
  add_child(controls, picker_empty_text("No matches", context));
  add_child(section, controls);

  QFrame* frames = make_box(Axis::Column, 12);
  add_child(frames, panel("gallery-panel", "Panel", "A panel's body text.", context));
  QFrame* card = summary_card("gallery-summary-card", context);
  add_child(card, make_text("Summary card", {}, context));
  add_child(frames, card);
  QFrame* tinted = tinted_block(context);
  add_child(tinted, make_text("Tinted block", {}, context));
  add_child(frames, tinted);
  QFrame* control = control_frame(context);
  add_child(control, make_text("Control frame", {}, context));
  add_child(frames, control);
  QFrame* overlay = lookup_overlay_frame("gallery-overlay", context);
  // A sample size, smaller than the 480 by 320 that the lookup gallery uses for its overlays;
  // changing one does not affect the other.
  overlay->setFixedSize(px(360), px(160));
  QFrame* inner = make_box(Axis::Column, 8, Edges::all(16));
  add_child(inner, overlay_context_label(icon_element(AppIcon::Sparkle, 14, role(kMutedForeground), context),
                                         "AI Context", context));
  // The stretch below the label absorbs the remaining height and holds the label at the top of the
  // fixed-size overlay.
  if (auto* column = qobject_cast<QBoxLayout*>(inner->layout())) column->addStretch(1);
  add_child(overlay, inner);
  add_child(frames, overlay);
  add_child(section, frames);
  return section;
}
}  // namespace

// Builds a complete new widget tree from the values passed in and keeps no state of its own, so a
// changed count or switch is shown by calling it again. Handlers inside the tree hold a reference
// to the sink, which must therefore outlive the returned canvas.
QWidget* render_ui_sections(std::uint64_t action_count, bool ai_context_checked, PreviewActionSink& sink,
                            UiContext& context) {
  QFrame* canvas = make_box(Axis::Column, 20);
  set_id_and_label(canvas, "ui-primitives-preview-canvas", "UI Primitives preview canvas");
  add_child(canvas, tokens_section(context));
  add_child(canvas, components_section(action_count, ai_context_checked, sink, context));
  add_child(canvas, blocks_section(context));
  return canvas;
}

}  // namespace qm::ui
