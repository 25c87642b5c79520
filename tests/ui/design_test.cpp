/*
 * Builds the design elements (pages, rows, keycaps, overlays, notices, menus) without a running
 * application window and checks their ids, accessible names, sizes, colours and pixels. A test
 * typically makes a context with a theme applied, creates an element from it, and reads the result
 * back through the small helpers at the top, which resolve a box's colours against the context it
 * was painted with. Sizes that only a layout decides are read after the element is placed in a
 * Shown host. The context has to outlive the elements, so it is declared before them. The later
 * tests also draw to images, and some switch the theme under a living element.
 */
#include <gtest/gtest.h>

#include "ui/preview/preview_window.h"

#include <memory>

#include <QBoxLayout>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>

#include "qt_app.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/overlay.h"
#include "ui/design/render.h"
#include "ui/design/rows.h"
#include "ui/element_id.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"

namespace qm::ui::design {
namespace {

using qm::ui::testing::qt_app;

// The main window's state: Quimbral themes, 14 px root font.
std::unique_ptr<UiContext> quimbral_context(ThemeAppearance appearance = ThemeAppearance::Light) {
  // The QApplication has to exist before a widget, font or style is used, so it is made first here
  // and callers need not think about it.
  qt_app();
  // The context lives on the heap, so its address stays the same when the pointer is returned;
  // painted boxes can be asked for that address through box_context_of.
  auto context = std::make_unique<UiContext>();
  context->root_font_px = 14;
  // Null means there is no widget tree to restyle yet. The check is an EXPECT because the ASSERT
  // macros return without a value and so cannot be used in a function that returns something.
  EXPECT_TRUE(apply_settings_theme({appearance, "Quimbral Light", "Quimbral Dark"}, nullptr, *context));
  return context;
}

using qm::testing::find;

// The colours a painted box draws with, resolved in its theme; invalid when it draws none.
QColor resolved(const QWidget* w, std::optional<ColorRef> BoxStyle::*member) {
  // The field to read is chosen by a member pointer, so fill and border share one path. A widget
  // that was never painted as a box, a box with no context and an unset field give the same
  // invalid QColor, which makes a comparison with a theme colour fail instead of crashing.
  const BoxStyle* style = box_style_of(w);
  const UiContext* context = box_context_of(w);
  if (style == nullptr || context == nullptr || !(style->*member)) return {};
  return resolve(*context, *(style->*member));
}
QColor fill_of(const QWidget* w) { return resolved(w, &BoxStyle::fill); }
QColor border_of(const QWidget* w) { return resolved(w, &BoxStyle::border); }
bool has_fill(const QWidget* w) { return fill_of(w).isValid(); }
// What the widget's texts are drawn in: its palette, which its children inherit.
QColor text_of(const QWidget* w) { return w->palette().color(QPalette::WindowText); }
QBoxLayout* box(const QWidget* w) { return qobject_cast<QBoxLayout*>(w->layout()); }
// The index-th child widget of a box's layout; stretches are skipped.
QWidget* item(const QWidget* w, int index) {
  // The widget must have a QBoxLayout, as box gives null for another kind of layout. The index
  // drops only when an entry holds a widget, because the null test comes first: for stretch, A, B
  // and index 1, the stretch is passed over, A lowers the index to 0 and B is returned.
  for (int i = 0; i < box(w)->count(); ++i) {
    if (QWidget* widget = box(w)->itemAt(i)->widget(); widget != nullptr && index-- == 0) return widget;
  }
  ADD_FAILURE() << "no child widget " << index;
  // The failure above does not stop the test, so the caller gets a real, empty widget to read from
  // rather than null. Being static, it outlives the call.
  static QWidget none;
  return &none;
}
int widget_count(const QWidget* w) {
  int count = 0;
  // Adds 1 for an entry that holds a widget and 0 for a stretch or spacing, so the count matches
  // the indexes that item accepts.
  for (int i = 0; i < box(w)->count(); ++i) count += box(w)->itemAt(i)->widget() != nullptr;
  return count;
}

// Lays the element out in a host of the given width and keeps the host alive.
struct Shown {
  // Owns the whole tree: the element becomes a child of this host, which is why tests hand over a
  // raw pointer and do not delete it themselves.
  std::unique_ptr<QWidget> host;
  Shown(QWidget* element, int width, UiContext& context) : host(make_render_host(context)) {
    // With no margins the element is offered the full width passed in, so a test can compare its
    // width with that number directly.
    host->layout()->setContentsMargins(0, 0, 0, 0);
    add_child(host.get(), element);
    // Lets show() run the normal polishing and layout without a window appearing on the screen. It
    // must be set before show().
    host->setAttribute(Qt::WA_DontShowOnScreen, true);
    host->resize(width, 400);
    host->show();
    // Layout work is normally posted and done later. Activating it now and then delivering the
    // pending events makes the geometry final by the time the constructor returns.
    host->layout()->activate();
    QApplication::processEvents();
  }
};

// Each character becomes exactly one byte: ASCII letters are lower-cased, digits stay, and the
// rest turn into a dash. The é of "Café" is two bytes in UTF-8 but gives one dash, and the four
// bytes of the last case also give one. Dashes are not merged, so two spaces stay two dashes, and
// empty text gives an empty slug.
TEST(ElementIdSlug, OneBytePerCharacter) {
  const struct {
    const char* text;
    const char* slug;
  } cases[] = {
      {"Quimbral Light", "quimbral-light"},
      {"Café", "caf-"},
      {"One  Dark", "one--dark"},
      {"A1_b2", "a1-b2"},
      {"", ""},
      {"Straße", "stra-e"},
      {"\xF0\x9F\x87\xBA", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(element_id_slug(c.text), c.slug);
  }
}

TEST(DesignFrames, PageFrameHasItsHeaderIdsLabelsAndWidth) {
  auto context = quimbral_context();
  QFrame* page = production_page_with_width("home-page", "Home", "Welcome back", 900, *context);
  EXPECT_EQ(page->objectName(), "home-page");
  EXPECT_EQ(page->accessibleName(), "Home");
  EXPECT_EQ(box(page)->spacing(), 24);
  EXPECT_EQ(page->maximumWidth(), 900);
  QWidget* header = find(page, "home-page-header");
  // The header is read aloud as title and subtitle joined by a colon and a space; the page itself
  // carries only the title.
  EXPECT_EQ(header->accessibleName(), "Home: Welcome back");
  EXPECT_EQ(box(header)->spacing(), 4);  // 0.25 rem of 14 px, rounded
  auto* title = static_cast<QLabel*>(item(header, 0));
  auto* subtitle = static_cast<QLabel*>(item(header, 1));
  EXPECT_EQ(title->text(), "Home");
  EXPECT_EQ(title->font().pixelSize(), 24);
  EXPECT_EQ(title->font().weight(), 600);
  EXPECT_EQ(subtitle->font().pixelSize(), 15);
  EXPECT_EQ(text_of(subtitle), context->theme.color("muted.foreground"));

  // Narrower parent: as wide as the parent. Wider parent: the maximum, centred.
  Shown narrow(page, 500, *context);
  EXPECT_EQ(page->width(), 500);
  narrow.host->resize(1200, 400);
  // Forces the layout to take up the new host width before the geometry is read.
  narrow.host->layout()->activate();
  EXPECT_EQ(page->width(), 900);
  // The 1200 px host leaves 300 px beside the 900 px page, so centring puts 150 px on the left.
  EXPECT_EQ(page->x(), 150);

  QFrame* empty = production_page_with_width("lookup-page", "Lookup", "", 640, *context);
  // An empty subtitle does not drop the separator: the name keeps its colon and trailing space.
  EXPECT_EQ(find(empty, "lookup-page-header")->accessibleName(), "Lookup: ");
  // This page was never put in a host, so nothing else owns it.
  delete empty;
}

TEST(DesignFrames, SectionLabelUpperCasesAsciiOnly) {
  auto context = quimbral_context();
  const struct {
    // Only the letters a to z change. Full Unicode upper-casing would turn ß into SS and é into É,
    // so the second case fails if the label ever switches to QString's own toUpper.
    const char* text;
    const char* shown;
  } cases[] = {{"Appearance", "APPEARANCE"}, {"straße é", "STRAßE é"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<QWidget> label(section_label_text(c.text, *context));
    EXPECT_EQ(static_cast<QLabel*>(label.get())->text(), QString::fromUtf8(c.shown));
    EXPECT_EQ(label->font().pixelSize(), 12);
    EXPECT_EQ(label->font().weight(), 600);
    EXPECT_EQ(text_of(label.get()), context->theme.color("muted.foreground"));
  }
  std::unique_ptr<QFrame> section(production_section("settings-appearance", "Appearance", *context));
  // The accessible name keeps the caller's spelling, while the visible label below is upper-cased.
  EXPECT_EQ(section->accessibleName(), "Appearance");
  EXPECT_EQ(box(section.get())->spacing(), 7);
  EXPECT_EQ(section->maximumWidth(), 900);
  EXPECT_EQ(static_cast<QLabel*>(item(section.get(), 0))->text(), "APPEARANCE");
}

TEST(DesignFrames, BoxesTakeTheirColoursFromTheTheme) {
  auto context = quimbral_context();
  const Theme& theme = context->theme;
  std::unique_ptr<QFrame> group(production_group("history-group", "History entries", *context));
  EXPECT_EQ(group->accessibleName(), "History entries");
  EXPECT_EQ(fill_of(group.get()), theme.color("background"));
  EXPECT_EQ(border_of(group.get()), theme.color("border"));
  EXPECT_EQ(box_style_of(group.get())->radius, 8);
  // Reading a dynamic property that was never set gives false, so this also fails when the group
  // does not set the flag at all.
  EXPECT_TRUE(group->property("qm_clips").toBool());

  std::unique_ptr<QFrame> card(summary_card("home-summary", *context));
  EXPECT_EQ(card->accessibleName(), "");
  // Equal minimum and maximum heights pin the card at 104 px whatever it contains.
  EXPECT_EQ(card->minimumHeight(), 104);
  EXPECT_EQ(card->maximumHeight(), 104);
  EXPECT_EQ(box(card.get())->contentsMargins(), QMargins(20, 20, 20, 20));

  std::unique_ptr<QFrame> tinted(tinted_block(*context));
  EXPECT_EQ(fill_of(tinted.get()), with_alpha_fraction(theme.color("accent.background"), 0.5));
  // Half of 255 is 127.5, which rounds up to 128.
  EXPECT_EQ(fill_of(tinted.get()).alpha(), 128);

  std::unique_ptr<QFrame> box_panel(panel("startup-initializing", "Starting", "Preparing dictionaries", *context));
  EXPECT_EQ(box_panel->accessibleName(), "Starting");
  EXPECT_EQ(box(box_panel.get())->contentsMargins(), QMargins(14, 14, 14, 14));
  EXPECT_EQ(text_of(item(box_panel.get(), 1)), theme.color("muted.foreground"));
  // Both frames are outlines only: they have a border colour but no fill, so what lies behind them
  // shows through. They are created without a parent and are therefore deleted in the loop.
  for (QFrame* frame : {control_frame(*context), bordered_tile(*context)}) {
    EXPECT_EQ(border_of(frame), theme.color("border"));
    EXPECT_FALSE(has_fill(frame));
    delete frame;
  }
}

TEST(DesignRows, SettingsRowsHaveTheirIdsLabelsAndDividers) {
  auto context = quimbral_context();
  const Theme& theme = context->theme;
  std::unique_ptr<QWidget> first(settings_like_row("settings-appearance-row", "Appearance", "Follow the system",
                                                   false, new QLabel("x"), *context));
  EXPECT_EQ(first->objectName(), "settings-appearance-row");
  EXPECT_EQ(first->accessibleName(), "Appearance: Follow the system");
  EXPECT_EQ(first->minimumHeight(), 64);
  EXPECT_EQ(box(first.get())->contentsMargins(), QMargins(14, 11, 14, 11));
  // A row without a divider has no border colour at all, rather than a transparent one, so the
  // resolved colour is invalid.
  EXPECT_FALSE(border_of(first.get()).isValid());

  // The first flag colours the detail text as a warning and the second asks for the divider. The
  // calm row below differs only in the first, so its muted colour shows that the divider flag has
  // no part in it.
  std::unique_ptr<QWidget> warned(settings_like_row_with_detail_warning("settings-account", "Account", "Signed out",
                                                                        true, true, nullptr, *context));
  EXPECT_EQ(border_of(warned.get()), theme.color("border"));
  // The divider is the row's own top border and not a separate widget, so the other three sides
  // must stay undrawn.
  EXPECT_EQ(box_style_of(warned.get())->border_sides, BorderSides::Top);
  // The first child is the text column, with the title at 0 and the detail at 1.
  QWidget* column = item(warned.get(), 0);
  EXPECT_EQ(text_of(item(column, 1)), theme.color("warning.background"));
  std::unique_ptr<QWidget> calm(settings_like_row_with_detail_warning("settings-account", "Account", "Signed in",
                                                                      false, true, nullptr, *context));
  EXPECT_EQ(text_of(item(item(calm.get(), 0), 1)), theme.color("muted.foreground"));

  std::unique_ptr<QWidget> next(startup_next_step_row("startup-permission", "Next step", "Grant access", *context));
  EXPECT_EQ(next->accessibleName(), "Next step: Grant access");
  EXPECT_EQ(border_of(next.get()), theme.color("border"));  // always divided
  // Nothing has laid this row out, so 120 can only be a width set on the label itself when the row
  // was built.
  EXPECT_EQ(item(next.get(), 0)->width(), 120);
}

TEST(DesignRows, ValueRowShareTheWidthAndElideTheValue) {
  auto context = quimbral_context();
  QWidget* row = settings_value_row("settings-data-path", "Data folder", std::string(200, 'x'), "Where files live",
                                    false, *context);
  // The accessible name carries the full 200 characters, although the row has no room to draw
  // them.
  EXPECT_EQ(row->accessibleName(), QString("Data folder: ") + QString(200, 'x'));
  Shown shown(row, 600, *context);
  QWidget* column = item(row, 0);
  QWidget* value = item(row, 1);
  // The text column and the value get equal halves. The one pixel of slack covers a width that
  // does not divide evenly.
  EXPECT_LE(std::abs(column->width() - value->width()), 1);
  // The value is a direct child of the row, so its geometry is in the row's coordinates: the long
  // text must not push it past the right edge.
  EXPECT_LE(value->geometry().right(), row->width());
  EXPECT_TRUE(static_cast<TextBox*>(value)->style().ellipsis);
}

TEST(DesignRows, PermissionRowShowsStatusDots) {
  auto context = quimbral_context();
  const Theme& theme = context->theme;
  const struct {
    PermissionStatus status;
    const char* text;
    ColorKey dot_key;
  } cases[] = {
      {PermissionStatus::NotNeeded, "Not needed", "success.background"},
      {PermissionStatus::Granted, "Granted", "success.background"},
      {PermissionStatus::NotGranted, "Not granted", "danger.background"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<QWidget> row(permission_gate_row("startup-screen-recording", "Screen Recording", "Needed to read",
                                                     c.status, true, new QLabel("Grant"), *context));
    // The name joins the title with the status and leaves out the detail text, unlike a settings
    // row, which joins the title with its detail.
    EXPECT_EQ(row->accessibleName(), QString("Screen Recording: ") + c.text);
    QWidget* cluster = find(row.get(), "startup-screen-recording-status");
    EXPECT_EQ(cluster->accessibleName(), c.text);
    // The width is the same for each of the three texts and is set without a layout pass, so the
    // cluster does not change size with the status.
    EXPECT_EQ(cluster->width(), 112);
    QWidget* dot = item(cluster, 0);
    EXPECT_EQ(dot->size(), QSize(7, 7));
    EXPECT_EQ(fill_of(dot), theme.color(c.dot_key));
  }
}

TEST(DesignRows, InfoRowIdsUseTheirOwnSlug) {
  auto context = quimbral_context();
  const struct {
    const char* label;
    // These ids follow a looser rule than element_id_slug: a space becomes a dash and ASCII
    // letters are lower-cased, but other characters stay. Ü keeps its upper case while the N of
    // "Name" is lowered, and the slash and colon survive. Switching the row to element_id_slug
    // would change existing ids.
    const char* id;
  } cases[] = {
      {"Last event", "info-row-last-event"},
      {"Two  blanks", "info-row-two--blanks"},
      {"Ünïcode Name", "info-row-Ünïcode-name"},
      {"a/b:c", "info-row-a/b:c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<QWidget> row(info_row_with_id("info-row", c.label, "Value", *context));
    EXPECT_EQ(row->objectName(), QString::fromUtf8(c.id));
    EXPECT_EQ(row->accessibleName(), QString::fromUtf8(c.label) + ": Value");
    // The two child ids are the row's own id plus a suffix, so they inherit its slug.
    QWidget* label = find(row.get(), std::string(c.id) + "-label");
    QWidget* value = find(row.get(), std::string(c.id) + "-value");
    EXPECT_EQ(label->accessibleName(), QString::fromUtf8(c.label));
    EXPECT_EQ(value->accessibleName(), "Value");
    EXPECT_EQ(row->minimumHeight(), 32);
  }
}

TEST(DesignRows, WarningNoticeIsTintedFromTheWarningColour) {
  auto context = quimbral_context();
  const QColor warning = context->theme.color("warning.background");
  std::unique_ptr<QWidget> notice(warning_notice("lookup-dictionary-language-notice",
                                                 icon_element(AppIcon::WarningCircle, 16, role(kWarning), *context),
                                                 "No dictionary for Japanese", *context));
  EXPECT_EQ(notice->accessibleName(), "No dictionary for Japanese");
  // The fill and the border are one theme colour at two strengths, 8% and 35%, so they change
  // together when the theme does.
  EXPECT_EQ(fill_of(notice.get()), with_alpha_fraction(warning, 0.08));
  EXPECT_EQ(border_of(notice.get()), with_alpha_fraction(warning, 0.35));
  const Edges margin = *box_style_of(notice.get())->margin;  // no top margin
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((std::array{margin.left, margin.top, margin.right, margin.bottom}), (std::array{16.0, 0.0, 16.0, 16.0}));
  // The layout's margins take in the outer margin plus 12 px of padding: 16 + 12 = 28 on three
  // sides and 0 + 12 = 12 at the top.
  EXPECT_EQ(box(notice.get())->contentsMargins(), QMargins(28, 12, 28, 28));
}

TEST(DesignControls, KeycapsFollowTheModifierOrder) {
  auto context = quimbral_context();
  const struct {
    const char* description;
    qm::hotkey::LookupHotkey hotkey;
    std::vector<const char*> ids;
    std::vector<const char*> symbols;
    const char* label;
  } cases[] = {
      {"default", {*qm::hotkey::LookupHotkeyKey::from_letter('S'), false, true, true, false},
       {"home-lookup-shortcut-keycap-super", "home-lookup-shortcut-keycap-alt", "home-lookup-shortcut-keycap-s"},
       {"Super", "Alt", "S"}, "Lookup shortcut Super+Alt+S"},
      {"all four", {*qm::hotkey::LookupHotkeyKey::from_letter('K'), true, true, true, true},
       {"home-lookup-shortcut-keycap-super", "home-lookup-shortcut-keycap-ctrl", "home-lookup-shortcut-keycap-alt",
        "home-lookup-shortcut-keycap-shift", "home-lookup-shortcut-keycap-k"},
       {"Super", "Ctrl", "Alt", "Shift", "K"}, "Lookup shortcut Super+Ctrl+Alt+Shift+K"},
      {"no modifier", {*qm::hotkey::LookupHotkeyKey::from_letter('A'), false, false, false, false}, {"home-lookup-shortcut-keycap-a"}, {"A"},
       "Lookup shortcut A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::unique_ptr<QWidget> group(render_hotkey_keycaps("home-lookup-shortcut", c.hotkey, *context));
    EXPECT_EQ(group->objectName(), "home-lookup-shortcut-keycaps");
    EXPECT_EQ(group->accessibleName(), c.label);
    EXPECT_EQ(box(group.get())->spacing(), 8);
    // Fatal on purpose: the loop below indexes the group by the expected ids, and a shorter group
    // would have no keycap at that position.
    ASSERT_EQ(widget_count(group.get()), static_cast<int>(c.ids.size()));
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      QWidget* cap = item(group.get(), static_cast<int>(i));
      EXPECT_EQ(cap->objectName(), c.ids[i]);
      // A keycap is a box around a single label, so the symbol is read one level further down.
      EXPECT_EQ(static_cast<QLabel*>(item(cap, 0))->text(), QString::fromUtf8(c.symbols[i]));
    }
  }
}

// The banner's and the log's label, the keycaps and Qt's own key sequences (the shortcut fields
// and menus) write a hotkey's keys in one order, for every set of modifiers.
TEST(DesignControls, HotkeyLabelKeycapsAndKeySequencesAgreeOnTheOrder) {
  auto context = quimbral_context();
  // The four low bits of the counter stand for the four modifier flags, so 0 to 15 covers each
  // combination once, from the bare key to all four.
  for (int flags = 0; flags < 16; ++flags) {
    qm::hotkey::LookupHotkey hotkey{*qm::hotkey::LookupHotkeyKey::from_letter('K'), (flags & 1) != 0, (flags & 2) != 0,
                                    (flags & 4) != 0, (flags & 8) != 0};
    const std::string label = hotkey.label();
    SCOPED_TRACE(label);
    Qt::KeyboardModifiers modifiers;
    if (hotkey.shift) modifiers |= Qt::ShiftModifier;
    if (hotkey.option) modifiers |= Qt::AltModifier;
    if (hotkey.command) modifiers |= Qt::MetaModifier;
    if (hotkey.control) modifiers |= Qt::ControlModifier;
    // PortableText is not translated, so the expected text does not depend on the language of the
    // machine that runs the test.
    QString sequence = QKeySequence(QKeyCombination(modifiers, Qt::Key_K)).toString(QKeySequence::PortableText);
    // Qt writes this modifier as Meta where the app writes Super, and only the word is swapped.
    // Command and shift together give "Meta+Shift+K", which becomes "Super+Shift+K"; the order
    // stays Qt's own and is what the test relies on.
    sequence.replace("Meta", "Super");
    EXPECT_EQ(QString::fromStdString(label), sequence);
    std::unique_ptr<QWidget> group(render_hotkey_keycaps("home-lookup-shortcut", hotkey, *context));
    QStringList caps;
    // Joining the drawn symbols with plus signs gives text of the same form, so the keycaps are
    // held to the same sequence as the label.
    for (int i = 0; i < widget_count(group.get()); ++i) caps << static_cast<QLabel*>(item(item(group.get(), i), 0))->text();
    EXPECT_EQ(caps.join('+'), sequence);
  }
}

TEST(DesignControls, KeycapIsNeverNarrowerThan28AndGrowsWithItsSymbol) {
  auto context = quimbral_context();
  QWidget* narrow = keycap("settings-hotkey-current", "S", "S", *context);
  // The second and third arguments differ here, which shows that the id and the accessible name
  // both come from the third.
  QWidget* wide = keycap("settings-hotkey-current", "Space bar", "Space", *context);
  EXPECT_EQ(wide->objectName(), "settings-hotkey-current-keycap-space");
  EXPECT_EQ(wide->accessibleName(), "Space");
  QFrame* row = make_box(Axis::Row, 0);
  add_child(row, narrow);
  add_child(row, wide);
  Shown shown(row, 400, *context);
  EXPECT_GE(narrow->width(), 28);
  EXPECT_EQ(narrow->height(), 28);
  // The two 11 px side paddings plus 40 px, which the drawn text alone has to exceed. It also
  // proves that 28 is a minimum and not a fixed width.
  EXPECT_GT(wide->width(), 11 + 11 + 40);
  EXPECT_EQ(box(narrow)->contentsMargins(), QMargins(11, 0, 11, 0));
  EXPECT_EQ(fill_of(narrow), context->theme.color("muted.background"));
}

TEST(DesignControls, ProgressFillIsTheFractionOfTheTrack) {
  auto context = quimbral_context();
  const struct {
    float fraction;
    int fill_width;
  } cases[] = {{0.0f, 0}, {0.5f, 200}, {1.5f, 600}, {-0.5f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    QFrame* track = progress_bar(c.fraction, *context);
    Shown shown(track, 400, *context);
    EXPECT_EQ(track->width(), 400);
    EXPECT_EQ(track->height(), 6);
    EXPECT_EQ(progress_fill_of(track)->width(), c.fill_width);
    EXPECT_EQ(fill_of(progress_fill_of(track)), context->theme.color("progress.bar.background"));
    EXPECT_EQ(fill_of(track), context->theme.color("muted.background"));
  }
}

TEST(DesignControls, GrabHandleHoverFillDependsOnTheMode) {
  auto light = quimbral_context(ThemeAppearance::Light);
  std::unique_ptr<QFrame> handle(grab_handle("lookup-dictionary-reorder-handle-jmdict", "Reorder JMdict", *light));
  EXPECT_EQ(handle->size(), QSize(32, 32));
  EXPECT_EQ(handle->cursor().shape(), Qt::OpenHandCursor);
  const BoxStyle& style = *box_style_of(handle.get());
  EXPECT_FALSE(style.fill);  // unfilled outside hover
  // The style stores unresolved colour references, so a hover colour is resolved here by hand; no
  // mouse event is needed.
  EXPECT_EQ(resolve(*light, *style.hover_fill), light->theme.color("background"));
  auto dark = quimbral_context(ThemeAppearance::Dark);
  std::unique_ptr<QFrame> dark_handle(grab_handle("h", "Reorder", *dark));
  // Dark themes have a separate hover field, checked against a context of its own so that the
  // light handle above keeps its theme.
  EXPECT_EQ(resolve(*dark, *box_style_of(dark_handle.get())->dark_hover_fill),
            with_alpha_fraction(dark->theme.color("input.border"), 0.3));
}

TEST(DesignControls, ChipMarkerAndEmptyText) {
  auto context = quimbral_context();
  std::unique_ptr<QFrame> chip(drag_preview_chip("lookup-dictionary-drag-preview", *context));
  EXPECT_EQ(chip->objectName(), "lookup-dictionary-drag-preview");
  EXPECT_EQ(chip->accessibleName(), "");
  EXPECT_EQ(text_of(chip.get()), context->theme.color("foreground"));
  EXPECT_DOUBLE_EQ(chip->property("qm_opacity").toDouble(), 0.92);
  const auto shadows = shadows_of(chip.get());
  // Must be fatal, because the lines below index both shadows.
  ASSERT_EQ(shadows.size(), 2u);
  EXPECT_EQ(shadows[0].y, 10);
  EXPECT_EQ(shadows[0].spread, -3);
  EXPECT_EQ(shadows[1].blur, 6);

  // The tab's 10 px padding is there to show that the markers ignore it: both are expected at its
  // corner, at 0, 0, while the label is laid out inside the padding.
  QFrame* tab = make_box(Axis::Row, 0, Edges::all(10));
  QFrame* active = sidebar_active_marker(true, *context);
  QFrame* inactive = sidebar_active_marker(false, *context);
  add_child(tab, active);
  add_child(tab, inactive);
  add_child(tab, new QLabel("Home"));
  Shown shown(tab, 200, *context);
  // The markers are children of the tab but not entries of its layout, so only the label is
  // counted.
  EXPECT_EQ(widget_count(tab), 1);  // the markers take no room
  EXPECT_EQ(active->geometry(), QRect(0, 0, 4, 40));
  EXPECT_EQ(inactive->geometry(), QRect(0, 0, 4, 40));
  EXPECT_EQ(fill_of(active), context->theme.color("sidebar.primary.background"));
  // The inactive marker has the same geometry and merely lacks a fill, so changing the active tab
  // moves nothing.
  EXPECT_FALSE(has_fill(inactive));

  std::unique_ptr<QWidget> empty(picker_empty_text("No matches", *context));
  EXPECT_EQ(empty->contentsMargins(), QMargins(16, 16, 16, 16));
  EXPECT_EQ(text_of(empty.get()), context->theme.color("muted.foreground"));
}

TEST(DesignOverlay, OverlayShadowsFollowTheMode) {
  auto light = quimbral_context(ThemeAppearance::Light);
  std::unique_ptr<QFrame> frame(lookup_overlay_frame("main-lookup-overlay", *light));
  EXPECT_EQ(frame->accessibleName(), "");
  EXPECT_EQ(fill_of(frame.get()), light->theme.color("popover.background"));
  EXPECT_EQ(text_of(frame.get()), light->theme.color("popover.foreground"));
  // Reduces the shadows to their alphas in drawing order, so one comparison covers their number,
  // order and strength.
  auto alphas = [](const std::vector<Shadow>& shadows) {
    std::vector<double> out;
    for (const auto& s : shadows) out.push_back(s.alpha);
    return out;
  };
  EXPECT_EQ(alphas(shadows_of(frame.get())), (std::vector<double>{0.06, 0.06, 0.04, 0.04}));
  // The same context is changed in place, so from here on the variable named light holds the dark
  // theme. The frame is passed as the root and must show the new shadows and fill without being
  // rebuilt.
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Dark, "Quimbral Light", "Quimbral Dark"}, frame.get(), *light));
  EXPECT_EQ(alphas(shadows_of(frame.get())), (std::vector<double>{0.12, 0.08, 0.04, 0.12}));
  EXPECT_EQ(fill_of(frame.get()), QColor(0x15, 0x13, 0x11));
}

TEST(DesignOverlay, SpecimensHaveTheirIdsAndLabels) {
  auto context = quimbral_context();
  std::unique_ptr<QWidget> sample(token_sample("muted.foreground", new QFrame, *context));
  // The id is slugged, so the dot becomes a dash, while the accessible name keeps the token as it
  // is written in the theme.
  EXPECT_EQ(sample->objectName(), "token-muted-foreground");
  EXPECT_EQ(sample->accessibleName(), "muted.foreground token");
  EXPECT_EQ(sample->width(), 132);
  std::unique_ptr<QWidget> tile(specimen_tile("preview-keycaps", "Keycaps", new QLabel("x"), *context));
  EXPECT_EQ(tile->accessibleName(), "Keycaps specimen");
  EXPECT_EQ(box(item(tile.get(), 1))->contentsMargins(), QMargins(16, 16, 16, 16));
  std::unique_ptr<QFrame> section(specimen_section("preview-rows", "Rows", *context));
  EXPECT_EQ(section->accessibleName(), "Rows preview section");
  QWidget* header = item(section.get(), 0);
  EXPECT_EQ(static_cast<QLabel*>(item(header, 0))->text(), "ROWS");
  // The rule beside the heading is a filled widget at most 1 px high, so its colour is a fill and
  // not a border.
  EXPECT_EQ(item(header, 1)->maximumHeight(), 1);
  EXPECT_EQ(fill_of(item(header, 1)), context->theme.color("border"));
  std::unique_ptr<QFrame> flat(flat_panel("preview-flat", "Flat", "Body", *context));
  EXPECT_EQ(flat->accessibleName(), "Flat");
  EXPECT_EQ(box(flat.get())->spacing(), 12);
  std::unique_ptr<QFrame> label(overlay_context_label(nullptr, std::string(300, 'w'), *context));
  // With a null icon nothing is put in front of the text, so the text is the first child of the
  // inner row.
  EXPECT_TRUE(static_cast<TextBox*>(item(item(label.get(), 0), 0))->style().ellipsis);
}

// Renders a page to PNG, switches the theme and renders again: the pixels follow the theme.
TEST(DesignRender, RendersToPngAndRecoloursLive) {
  auto context = quimbral_context();
  QFrame* page = production_page_with_width("home-page", "Home", "Your lookups at a glance", 640, *context);
  QFrame* group = production_group("home-group", "Shortcut", *context);
  add_child(group, settings_like_row("home-shortcut", "Lookup shortcut", "Press it over any word", false,
                                     render_hotkey_keycaps("home-lookup-shortcut", qm::hotkey::LookupHotkey{}, *context), *context));
  add_child(group, permission_gate_row("home-screen", "Screen Recording", "Needed to read the screen",
                                       PermissionStatus::NotGranted, true, new QLabel("Grant"), *context));
  add_child(group, info_row_with_id("info-row", "Last event", "Lookup finished", *context));
  add_child(page, group);
  add_child(page, progress_bar(0.4f, *context));
  Shown shown(page, 700, *context);
  const QString dir = QDir::temp().filePath("qm-ui-render");
  // QImage::save does not create folders, so this comes first; mkpath also succeeds when the
  // folder is already there.
  QDir().mkpath(dir);
  QImage light = shown.host->grab().toImage();
  ASSERT_TRUE(light.save(dir + "/page-light.png"));
  // A point 4 px in from the group's right edge at half its height, which keeps off the group's
  // border. It is mapped to the host because the picture is of the host, and widget and image
  // coordinates agree at a device pixel ratio of 1.
  const QPoint inside_group = group->mapTo(shown.host.get(), QPoint(group->width() - 4, group->height() / 2));
  EXPECT_EQ(light.pixelColor(inside_group), context->theme.color("background"));

  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Dark, "Quimbral Light", "Gruvbox Dark"}, shown.host.get(),
                                   *context));
  // Delivers the repaints and layout requests that the theme change may have posted before the
  // second picture is taken.
  QApplication::processEvents();
  QImage dark = shown.host->grab().toImage();
  ASSERT_TRUE(dark.save(dir + "/page-dark.png"));
  // The point measured before the switch is used again, so this also relies on the new theme
  // leaving the layout where it was.
  EXPECT_EQ(dark.pixelColor(inside_group), QColor(0x28, 0x28, 0x28));
}

}  // namespace
}  // namespace qm::ui::design

namespace qm::ui::design {
namespace {

// The gallery helper: any block to a PNG file.
TEST(DesignRender, RendersAnOverlayAndRowsToAPngFile) {
  auto context = quimbral_context(ThemeAppearance::Dark);
  QFrame* stage = preview_stage_frame(*context);
  QFrame* overlay = lookup_overlay_frame("preview-lookup-overlay", *context);
  overlay->setFixedHeight(160);
  QFrame* inner = make_box(Axis::Column, 12, Edges::all(16));
  add_child(inner, overlay_context_label(icon_element(AppIcon::Translate, 16, role(kMutedForeground), *context),
                                         "Safari — a long window title that will not fit on one line at all here",
                                         *context));
  add_child(inner, settings_value_row("preview-value", "Headword", "serendipity, the occurrence of happy events",
                                      "From the dictionary", false, *context));
  add_child(overlay, inner);
  add_child(stage, overlay);
  QFrame* tile_row = make_box(Axis::Row, 12);
  auto* swatch = new QFrame;
  // A bare QFrame has no content to give it a size, so it is fixed before paint turns it into a
  // box.
  swatch->setFixedSize(132, 32);
  paint(swatch, *context, {.fill = role("primary.background"), .radius = 6});
  add_child(tile_row, token_sample("primary.background", swatch, *context));
  add_child(tile_row, grab_handle("lookup-dictionary-reorder-handle-x", "Reorder",
                                  *context));
  QFrame* chip = drag_preview_chip("lookup-dictionary-drag-preview", *context);
  add_child(chip, new QLabel("JMdict"));
  add_child(tile_row, chip);
  QFrame* column = make_box(Axis::Column, 16);
  add_child(column, stage);
  add_child(column, tile_row);
  add_child(column, warning_notice("lookup-dictionary-language-notice",
                                   icon_element(AppIcon::WarningCircle, 16, role(kWarning), *context),
                                   "No installed dictionary covers Japanese to English.", *context));
  const QString path = QDir::temp().filePath("qm-ui-render/overlay-dark.png");
  // Repeated here so that this test also passes when it is run alone, without the test that
  // creates the folder earlier.
  QDir().mkpath(QDir::temp().filePath("qm-ui-render"));
  ASSERT_TRUE(render_element_png(column, QSize(520, 0), path, *context));
  // Reads the picture back from disk, so the checks below cover the written file and not an image
  // still in memory. A file that cannot be loaded gives a null image.
  const QImage image(path);
  ASSERT_FALSE(image.isNull());
  // The requested size names a height of 0, so only the width is held to the request.
  EXPECT_EQ(image.width(), 520);
  EXPECT_EQ(image.pixelColor(2, 2), context->theme.color("background"));
}

}  // namespace
}  // namespace qm::ui::design

namespace qm::ui::design {
namespace {

TEST(DesignRows, LongTextsAreCutToTheirLines) {
  auto context = quimbral_context();
  std::string words;
  // 80 times 7 characters makes 560, far more than one or two lines can hold at 500 px.
  for (int i = 0; i < 80; ++i) words += "detail ";
  QWidget* row = settings_like_row("settings-long", words, words, false, new QLabel("x"), *context);
  Shown shown(row, 500, *context);
  QWidget* column = item(row, 0);
  auto* title = static_cast<TextBox*>(item(column, 0));
  auto* detail = static_cast<TextBox*>(item(column, 1));
  EXPECT_FALSE(title->wordWrap());
  // The title stays on one line however long it is; the extra pixel allows for rounding.
  EXPECT_LE(title->height(), title->fontMetrics().lineSpacing() + 1);
  EXPECT_TRUE(detail->wordWrap());
  // The detail may wrap but stops after two lines. The line height can be fractional, so the limit
  // is rounded up to whole pixels.
  EXPECT_LE(detail->height(), static_cast<int>(std::ceil(2 * detail->line_height_px())));
  EXPECT_GT(detail->height(), detail->fontMetrics().lineSpacing());  // it did grow to two lines
  // The long texts must not widen the row beyond its host, and the row still keeps its 64 px
  // minimum height.
  EXPECT_LE(row->width(), 500);
  EXPECT_GE(row->height(), 64);
}

}  // namespace
}  // namespace qm::ui::design

namespace qm::ui::design {
namespace {

// A menu (History's export menu, the tray's, the application menus: all QMenu drawn by the
// application style) stands out from the page behind it in every theme: its whole box is painted,
// on the popover colour, inside a 1 px edge of the theme's border colour. The light themes' popover
// colour is their page colour, so without the edge the rows would float over the page.
TEST(DesignMenus, AMenuIsPaintedWholeInsideABorderInEveryTheme) {
  qt_app();
  UiContext context;
  context.root_font_px = 14;
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
  // Names are copied before the loop below, which applies theme after theme to the same context
  // they were listed from.
  std::vector<std::pair<std::string, ThemeMode>> themes;
  for (const auto mode : {ThemeMode::Light, ThemeMode::Dark}) {
    for (const auto& name : available_theme_names(context, mode)) themes.emplace_back(name, mode);
  }
  // Keeps the loop from passing on an empty or shortened list. Adding or removing a theme means
  // changing this number.
  ASSERT_EQ(themes.size(), 13u);
  const QColor unpainted(255, 0, 255);
  for (const auto& [name, mode] : themes) {
    SCOPED_TRACE(name);
    const bool dark = mode == ThemeMode::Dark;
    // The theme under test goes into the slot of its own mode, and the other slot keeps its
    // Quimbral default, so both names stay valid on each pass.
    ASSERT_TRUE(apply_settings_theme({dark ? ThemeAppearance::Dark : ThemeAppearance::Light,
                                      dark ? "Quimbral Light" : name, dark ? name : "Quimbral Dark"},
                                     nullptr, context));
    QMenu menu;
    for (const char* label : {"Export all as CSV", "Export all as JSON", "Export all as Anki"}) menu.addAction(label);
    // popup returns at once, whereas exec would wait for a choice. Showing the menu gives it its
    // final size, which the picture below is made from.
    menu.popup(QPoint(40, 40));
    QApplication::processEvents();
    // Only what the menu paints itself, over a colour no theme has.
    QImage picture(menu.size(), QImage::Format_RGB32);
    picture.fill(unpainted);
    // render normally draws the window background as well. Passing DrawChildren alone leaves that
    // out, so an area the menu does not paint keeps the marker colour.
    menu.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // Closed before the checks, so a fatal failure below does not leave a popup open.
    menu.hide();
    const QColor border = context.theme.color("border");
    const QColor popover = context.theme.color("popover.background");
    const int w = picture.width(), h = picture.height();
    // Makes sure that the sample points lie inside the picture and that the edges and the middle
    // are clearly apart.
    ASSERT_GT(w, 20);
    ASSERT_GT(h, 20);
    const struct {
      const char* description;
      QPoint at;
      QColor expected;
    } pixels[] = {
        {"the left edge", {0, h / 2}, border},
        {"the right edge", {w - 1, h / 2}, border},
        {"the top edge", {w / 2, 0}, border},
        {"the bottom edge", {w / 2, h - 1}, border},
        {"inside the left edge, beside the rows", {1, h / 2}, popover},
        {"inside the top edge, above the rows", {w / 2, 1}, popover},
        {"past the rows' text", {w - 3, h / 2}, popover},
    };
    for (const auto& p : pixels) {
      SCOPED_TRACE(p.description);
      // Comparing the #rrggbb names ignores alpha and how a QColor stores its value, and it makes
      // a failure readable.
      EXPECT_EQ(QColor(picture.pixel(p.at)).name().toStdString(), p.expected.name().toStdString());
    }
    // The seven sample points could miss a gap, so the whole picture is searched for the marker
    // colour as well.
    int left_unpainted = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) left_unpainted += QColor(picture.pixel(x, y)) == unpainted;
    }
    EXPECT_EQ(left_unpainted, 0) << "the menu paints its whole box";
  }
}

}  // namespace
}  // namespace qm::ui::design

namespace qm::ui::design {
namespace {

// The missing-model notice names a Debian package to install: at no width does the line break
// fall inside the name ("tesseract-" / "ocr-jpn"), while the notice still reads its sentence as
// written.
TEST(DesignRows, AWarningNoticeNeverBreaksAPackageName) {
  auto context = quimbral_context();
  const std::string sentence =
      "Text recognition for Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn).";
  int widths_tried = 0;
  // Steps of 3 px from 200 to 638 give 147 widths, so the possible line break moves across the
  // sentence in small steps.
  for (int width = 200; width <= 640; width += 3) {
    SCOPED_TRACE(width);
    // Built anew for each width; the host below takes it over and deletes it at the end of the
    // pass.
    QWidget* notice = warning_notice("missing-model", nullptr, sentence, *context);
    Shown shown(notice, width, *context);
    EXPECT_EQ(notice->accessibleName().toStdString(), sentence);
    TextBox* label = find_text_box(notice);
    ASSERT_NE(label, nullptr);
    // The spoken text must equal the sentence exactly, so whatever keeps the name together in the
    // drawn text must not show up here.
    EXPECT_EQ(label->accessibleName().toStdString(), sentence) << "read aloud as written";
    const auto inside = qm::testing::line_starting_inside(*label, QStringLiteral("tesseract"), QStringLiteral("jpn"));
    // The optional is only read when it holds a value, because the message is built only when the
    // check fails.
    EXPECT_FALSE(inside) << "a line starts inside the package name: " << inside->toStdString();
    widths_tried += qm::testing::wrapped_lines(*label).size() > 1 ? 1 : 0;
  }
  // A sentence that fits on one line cannot break inside the name, so without enough wrapped
  // widths the loop would prove nothing.
  EXPECT_GT(widths_tried, 20) << "the widths tried wrap the sentence";
}

}  // namespace
}  // namespace qm::ui::design
