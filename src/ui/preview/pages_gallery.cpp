// The Pages Preview's content: the application's surfaces drawn by the real page renderers from
// fixtures, the account card in the nine account situations, the Settings account rows and the
// empty states. The only live controls, the account buttons, log through the sink.
#include <functional>
#include <vector>

#include <QBoxLayout>
#include <QPushButton>

#include "account/account_snapshot.h"
#include "lookup/lookup_snapshot.h"
#include "qm/dictionary_card.h"
#include "qm/hotkey.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/overlay.h"
#include "ui/design/rows.h"
#include "ui/home_page/home_page.h"
#include "ui/lookup_surface/lookup_surface.h"
#include "ui/preview/pages_fixtures.h"
#include "ui/preview/preview_window.h"
#include "ui/startup_page/startup_page.h"
#include "ui/widgets.h"

namespace qm::ui {
namespace {
using namespace design;

// Both keycap rows, on the Home and the Settings surface, are drawn from this one value, so they
// show the same combination. Just the four modifiers are set; the rest of the hotkey stays as its
// default construction leaves it.
hotkey::LookupHotkey fixture_hotkey() {
  hotkey::LookupHotkey hotkey;
  hotkey.shift = true;
  hotkey.option = true;
  hotkey.command = false;
  hotkey.control = false;
  return hotkey;
}

// Fills the snapshot by hand with constants, so debug_surface draws the same rows at each render
// without a lookup having run. Fields not set here keep their defaults, and a new debug row for
// such a field would show that default.
lookup::LookupTriggerSnapshot debug_snapshot_fixture() {
  lookup::LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = lookup::LookupWordCandidate::make("serendipity", "Mocked at snapshot boundary");
  snapshot.source_context = source_context::SourceContext::make("Safari", "com.apple.Safari", "Quimbral research notes");
  snapshot.capture = lookup::LookupMockPreview{320, 180, "OCR is mocked at the snapshot boundary."};
  snapshot.snapshot_id = 300;
  snapshot.cursor = {420, 260};
  return snapshot;
}

// The stage imitates a window inside the tile: the startup page sits in a bordered box of limited
// width and fixed height. The clip cuts a page that needs more room instead of letting it draw
// over its surroundings.
QWidget* startup_progress_surface(UiContext& context) {
  QFrame* panel = flat_panel("ui-surface-startup-progress", "Startup progress surface",
                             "Dictionary download startup state with indexed pack progress.", context);
  QFrame* stage = make_box(Axis::Column, 0);
  set_id_and_label(stage, "ui-surface-startup-progress-stage",
                   "Startup progress surface stage: Preparing Quimbral; Checking local dictionary packs");
  set_max_width(stage, 656);
  stage->setFixedHeight(px(360));
  set_clips(stage);
  paint(stage, context, {.border = role(kBorder), .radius = 0.375 * context.root_font_px});
  startup::StartupAssetsProgress progress;
  // 376 divided by 795 is 0.473, in step with the closing 47. Nothing here derives one number from
  // another, so a change to one has to be carried over to the others by hand.
  progress.dictionary_progress = startup::StartupDictionaryProgress{"Downloading", "Fixture English-German", 2, 3, 376,
                                                                    795, 47};
  add_child(stage, render_startup_preparing_assets_page(progress, context));
  add_child(panel, stage);
  return panel;
}

// The shortcut card is assembled here from plain boxes, whereas the keycaps, the account card and
// the word row come from renderer functions, so a change in those renderers shows up here by
// itself. Both cards of the summary are set to fill and share its width.
QWidget* home_surface(UiContext& context) {
  QFrame* panel = flat_panel("ui-surface-home", "Home shell surface",
                             "Lookup shortcut, plan status, and recent words from the main app shell.", context);
  QFrame* summary = make_box(Axis::Row, 12);
  set_id_and_label(summary, "ui-surface-home-summary", "Home summary preview");
  QFrame* shortcut = make_box(Axis::Column, 8, Edges::all(12), CrossAlign::Center, MainPack::Center);
  set_id_and_label(shortcut, "ui-surface-home-shortcut-card", "Lookup Shortcut preview");
  shortcut->setFixedHeight(px(104));
  set_fill(shortcut);
  paint(shortcut, context, {.border = role(kBorder), .radius = 8});
  add_child(shortcut, section_label_text("Lookup Shortcut", context));
  add_child(shortcut, render_hotkey_keycaps("ui-surface-home-shortcut", fixture_hotkey(), context));
  // This builder gets no sink, so the caption is just text and a click on it logs nothing.
  add_child(shortcut, make_text("Click to change", {.color = role(kMutedForeground)}, context));
  add_child(summary, shortcut);
  // Taken from the same fixture as the Free tile in account_cards_section, so title, lines and
  // warning agree in both places. The action it carries is left out: null goes in where that
  // section passes a button.
  const auto free_card = account_review_presentation(AccountReviewFixture::Free);
  QFrame* card = render_home_account_card_preview("ui-surface-home-plan-card", free_card.title, free_card.lines,
                                                  free_card.warning, nullptr, context);
  set_fill(card);
  add_child(summary, card);
  add_child(panel, summary);
  QFrame* recent = production_group("ui-surface-home-recent-words", "Recent Words", context);
  QFrame* header = make_box(Axis::Row, 8, Edges::symmetric(16, 0), CrossAlign::Center, MainPack::Between);
  set_id_and_label(header, "ui-surface-home-recent-words-header", "Recent Words");
  header->setMinimumHeight(px(56));
  add_child(header, section_label_text("Recent Words", context));
  add_child(recent, header);
  add_child(recent, render_recent_word_row("ui-surface-home-recent-word-serendipity", "serendipity",
                                           "A valuable discovery made by accident.", "English to Russian", "1m ago",
                                           context));
  add_child(panel, recent);
  return panel;
}

QWidget* history_surface(UiContext& context) {
  QFrame* panel = flat_panel("ui-surface-history", "History surface",
                             "Recent lookup rows with copied, pinned, miss, and denied states.", context);
  // The states are spelled out in the detail texts; no flag marks a hit, a miss or a denial. The
  // rows share the panel's id as their first argument, so the word is what tells them apart.
  add_child(panel, info_row_with_id("ui-surface-history", "serendipity", "Dictionary found, copied once", context));
  add_child(panel, info_row_with_id("ui-surface-history", "ubiquitous", "AI ready, pinned for review", context));
  add_child(panel, info_row_with_id("ui-surface-history", "ephemeral", "Dictionary miss, AI denied", context));
  return panel;
}

QWidget* dictionary_surface(UiContext& context) {
  QFrame* panel = flat_panel("ui-surface-dictionary", "Dictionary surface",
                             "Dictionary cards and library pack rows for visual review.", context);
  add_child(panel, render_dictionary_cards("ui-surface-dictionary", dictionary::mock_dictionary_cards("serendipity"),
                                           context));
  add_child(panel, info_row_with_id("ui-surface-dictionary", "Dictionary refresh",
                                    "Catalog refresh and installed-card status", context));
  return panel;
}

// Unlike account_settings_section, which walks the rows of a fixture, this tile writes its rows
// out as literals. The account row therefore stays signed out whatever the fixtures hold, and the
// version does not follow the running build.
QWidget* settings_surface(UiContext& context) {
  QFrame* panel = flat_panel("ui-surface-settings", "Settings surface", "Account, shortcut, and appearance preferences.",
                             context);
  QFrame* group = production_group("ui-surface-settings-group", "Settings surface rows", context);
  add_child(group, settings_value_row("ui-surface-settings-account-row", "Account", "Sign in from Settings",
                                      "Account status and billing actions share the account model.", false, context));
  // The two booleans are the detail warning and the highlight, in that order, as the call in
  // account_settings_section shows. They are easy to swap, since both orders compile.
  add_child(group, settings_like_row_with_detail_warning(
                       "ui-surface-settings-hotkey-row", "Global hotkey", "Available anywhere on Linux.", false, true,
                       render_hotkey_keycaps("ui-surface-settings-hotkey", fixture_hotkey(), context), context));
  add_child(group, settings_value_row("ui-surface-settings-appearance-row", "Appearance", "System",
                                      "Follow the desktop appearance unless the user overrides it.", true, context));
  add_child(group, settings_value_row("ui-surface-settings-light-theme-row", "Light theme", "Quimbral Light",
                                      "Used when Quimbral resolves to light appearance.", true, context));
  add_child(group, settings_value_row("ui-surface-settings-dark-theme-row", "Dark theme", "Quimbral Dark",
                                      "Used when Quimbral resolves to dark appearance.", true, context));
  add_child(group, settings_value_row("ui-surface-settings-version-row", "Version", "0.12.1",
                                      "Installed Quimbral app version.", true, context));
  add_child(panel, group);
  return panel;
}

QWidget* debug_surface(UiContext& context) {
  QFrame* panel = flat_panel("ui-surface-debug", "Debug snapshot surface",
                             "Latest lookup trigger, word candidate, and capture preview block.", context);
  // One snapshot serves the four rows, so they describe the same lookup.
  const auto snapshot = debug_snapshot_fixture();
  add_child(panel, compact_debug_evidence_row("Snapshot", snapshot.debug_summary(), context));
  add_child(panel, compact_debug_evidence_row("Word candidate", snapshot.display_term(), context));
  // The context is tested before it is dereferenced because a snapshot can lack one. The row is
  // then kept with the fallback text as its value, so the tile does not lose a line.
  add_child(panel, compact_debug_evidence_row("Source app",
                                              snapshot.source_context ? snapshot.source_context->display_label()
                                                                      : "Source app unavailable",
                                              context));
  add_child(panel, compact_debug_evidence_row("Capture preview", lookup::capture_preview_label(snapshot.capture), context));
  return panel;
}

// Connects the button to the sink and hands it back, so a call can wrap the making of a button.
// The sink is held by reference and must outlive the button; PreviewWindow meets this by deleting
// its host widget in its destructor. The two texts are moved into the handler because the sink
// takes views, and this function's arguments are gone by the time of a click.
QPushButton* logged(QPushButton* button, std::string surface, std::string action, PreviewActionSink& sink) {
  // The button is sender and context at once, so the connection ends with it and a button
  // destroyed by a re-render cannot call the sink later.
  QObject::connect(button, &QPushButton::clicked, button,
                   [&sink, surface = std::move(surface), action = std::move(action)] {
                     sink.record_surface_action(surface, action);
                   });
  return button;
}

// Maps the action chosen by the presentation to a button. The label serves twice, as the caption
// and as the action in the log: a click on Upgrade records the surface "account surface" with the
// action "Upgrade". Rewording a caption thus also changes what is logged.
QWidget* render_account_surface_action(account::AccountCardAction action, PreviewActionSink& sink,
                                       UiContext& context) {
  struct Look {
    const char* id;
    const char* label;
    const char* accessible;
    ButtonStyle style;
  };
  using A = account::AccountCardAction;
  // Value-initialised, so its strings are null until a case fills them. A new enumerator needs a
  // case of its own, or a null id would go to styled_button.
  Look look{};
  switch (action) {
    case A::SignIn: look = {"ui-surface-account-home-sign-in", "Sign in", "Sign in to Quimbral", ButtonStyle::Primary}; break;
    case A::RetrySignIn: look = {"ui-surface-account-home-sign-in-retry", "Try Again", "Try signing in again", ButtonStyle::Primary}; break;
    case A::RetryAccount: look = {"ui-surface-account-home-account-retry", "Retry", "Retry Quimbral account check", ButtonStyle::Primary}; break;
    case A::Upgrade: look = {"ui-surface-account-home-upgrade-plan", "Upgrade", "Upgrade account", ButtonStyle::Primary}; break;
    case A::ManageBilling: look = {"ui-surface-account-home-manage-billing", "Manage", "Manage Quimbral billing", ButtonStyle::Outline}; break;
    case A::CopySignInUrl: look = {"ui-surface-account-home-copy-sign-in-url", "Copy", "Copy the sign-in address", ButtonStyle::Primary}; break;
    case A::CancelSignIn: look = {"ui-surface-account-home-cancel-sign-in", "Cancel", "Cancel signing in", ButtonStyle::Outline}; break;
    // Null stands for a card without a button; the caller passes it on to the card renderer as it
    // is.
    case A::None: return nullptr;
  }
  return logged(styled_button(look.id, look.label, look.accessible, look.style, ButtonSize::Small, context),
                "account surface", look.label, sink);
}

// Works like render_account_surface_action, but each listed action yields a button. The waiting
// ones (Checking, Opening, StatusLoading) yield a disabled button that serves as a status text.
// Captions repeat here: RetrySession and RetryStatus both log "Retry", so the button's id is what
// tells them apart.
QWidget* render_settings_account_row_action(account::SettingsAccountAction action, PreviewActionSink& sink,
                                            UiContext& context) {
  struct Look {
    const char* key;
    const char* label;
    const char* accessible;
    bool primary;
    bool enabled;
  };
  using A = account::SettingsAccountAction;
  Look look{};
  switch (action) {
    case A::SignIn: look = {"settings-account-sign-in", "Sign in", "Sign in to Quimbral", true, true}; break;
    case A::Checking: look = {"settings-account-checking", "Checking", "", false, false}; break;
    case A::Opening: look = {"settings-account-opening", "Opening", "", false, false}; break;
    case A::CancelSignIn: look = {"settings-account-cancel-sign-in", "Cancel", "Cancel signing in", false, true}; break;
    case A::RetrySignIn: look = {"settings-account-sign-in-retry", "Try Again", "Try signing in again", true, true}; break;
    case A::RetrySession: look = {"settings-account-retry", "Retry", "Retry saved Quimbral session", true, true}; break;
    case A::SignOut: look = {"settings-account-sign-out", "Sign Out", "Sign out of Quimbral", false, true}; break;
    case A::StatusSignIn: look = {"settings-account-status-sign-in", "Sign in", "Sign in to Quimbral", true, true}; break;
    case A::StatusLoading: look = {"settings-account-status-loading", "Loading", "", false, false}; break;
    case A::RetryStatus: look = {"settings-account-status-retry", "Retry", "Retry account status", false, true}; break;
    case A::Upgrade: look = {"settings-account-upgrade", "Upgrade", "Upgrade Quimbral account", true, true}; break;
    case A::ManageBilling: look = {"settings-account-manage-billing", "Manage", "Manage Quimbral billing", false, true}; break;
  }
  // The key already starts with "settings-account-", so SignOut becomes
  // "ui-surface-settings-account-settings-account-sign-out". The accessible name is chosen by
  // looking at its first character: if the text is empty, the visible label stands in, so the
  // button is not left without a name.
  QPushButton* button = styled_button(std::string("ui-surface-settings-account-") + look.key, look.label,
                                      *look.accessible ? look.accessible : look.label,
                                      look.primary ? ButtonStyle::Primary : ButtonStyle::Outline, ButtonSize::Small,
                                      context);
  button->setEnabled(look.enabled);
  // A disabled button emits no click, so it is returned without a handler.
  return look.enabled ? logged(button, "account settings", look.label, sink) : button;
}

QWidget* account_cards_section(PreviewActionSink& sink, UiContext& context) {
  QFrame* section = specimen_section("pages-account-cards", "Account states", context);
  for (const auto& info : account_review_fixtures()) {
    // The presentation has to come first, since its action decides which button is built.
    const auto card = account_review_presentation(info.fixture);
    QWidget* action = render_account_surface_action(card.action, sink, context);
    QFrame* holder = make_box(Axis::Column, 0);
    // The holder's fixed width, not the card's text, sets the size, so cards with long and short
    // lines can be compared.
    holder->setFixedWidth(px(360));
    // The bare key is the card's id, while the tile around it gets "account-{key}-specimen". The
    // keys must therefore be unique among the fixtures.
    add_child(holder, render_home_account_card_preview(info.key, card.title, card.lines, card.warning, action, context));
    add_child(section, specimen_tile("account-" + std::string(info.key) + "-specimen", info.label, holder, context));
  }
  return section;
}

// Shows one situation, in contrast with the cards of the section above. Order, texts and flags
// come from the fixture's rows and the loop adds just the button for each action, so a row added
// to the fixture appears here without a change. The tile's id and caption are literals and have to
// be edited along with the fixture chosen here.
QWidget* account_settings_section(PreviewActionSink& sink, UiContext& context) {
  QFrame* section = specimen_section("pages-account-settings", "Account in Settings", context);
  QFrame* group = production_group("pages-account-settings-group", "Account", context);
  for (const auto& row : account_review_settings_rows(AccountReviewFixture::Free)) {
    add_child(group, settings_like_row_with_detail_warning(row.id, row.label, row.detail, row.detail_warning,
                                                           row.highlight,
                                                           render_settings_account_row_action(row.action, sink, context),
                                                           context));
  }
  add_child(section, specimen_tile("account-settings-signed-in-specimen", "Signed in — Free plan", group, context));
  return section;
}

// The Home empty state is placed by hand and the entries of extra_surface_states follow in list
// order. While that list is empty, the section holds a single tile.
QWidget* surface_states_section(UiContext& context) {
  QFrame* section = specimen_section("pages-surface-states", "Surface states", context);
  add_child(section, specimen_tile("surface-state-home-empty", "Home — empty recent words",
                                   render_recent_words_empty_state(context), context));
  for (const auto& state : extra_surface_states()) {
    add_child(section, specimen_tile(state.id, state.label, state.build(context), context));
  }
  return section;
}
}  // namespace

// The label becomes the end of the id, with capitals lowered and spaces turned into hyphens: "Word
// candidate" gives "ui-surface-debug-word-candidate". Labels that differ just in case, or in a
// space against a hyphen, would get the same id, so keep them distinct.
QWidget* compact_debug_evidence_row(std::string_view label, const std::string& value, UiContext& context) {
  std::string id = "ui-surface-debug-";
  // Plain ASCII arithmetic that ignores the locale: 'S' is 83, less 65 plus 97 gives 115, which is
  // 's'. The bytes of a multi-byte UTF-8 character lie outside A to Z and pass through unchanged.
  for (const char c : label) id += c == ' ' ? '-' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  const double rem = context.root_font_px;
  // Gap, padding and radius scale with the root font: a size of 16 gives a gap of 12, paddings of
  // 12 and 8, and a radius of 6.
  QFrame* row = make_box(Axis::Row, 0.75 * rem, Edges::symmetric(0.75 * rem, 0.5 * rem));
  // The accessible text carries the whole value, since the visible one may be cut with an
  // ellipsis.
  set_id_and_label(row, id, std::string(label) + ": " + value);
  row->setMinimumHeight(px(34));
  row->setMinimumWidth(0);
  set_clips(row);
  paint(row, context, {.fill = role(kMuted, 0.35), .radius = 0.375 * rem});
  QWidget* name = make_text(label, {.color = role(kMutedForeground), .ellipsis = true, .wrap = false, .rigid = true},
                            context);
  // A fixed name column lets the values of stacked rows start at the same x; the value text fills
  // what is left of the row.
  name->setFixedWidth(px(124));
  add_child(row, name);
  add_child(row, make_text(value, {.line_height = 1.35, .ellipsis = true, .wrap = false, .fill = true}, context));
  return row;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// can be kept. It holds builder functions and no widgets: nothing is drawn until
// render_pages_sections calls build, and each call makes a new panel. The key ends up in the
// tile's id, "home" as "surface-home-specimen", so it has to be unique.
const std::vector<PagesSurface>& pages_surfaces() {
  // One line per page surface, in display order.
  static const std::vector<PagesSurface> surfaces = {
      {"startup-progress", "Startup progress", startup_progress_surface},
      {"home", "Home", home_surface},
      {"history", "History", history_surface},
      {"dictionary", "Dictionary", dictionary_surface},
      {"settings", "Settings", settings_surface},
      {"debug", "Debug", debug_surface},
  };
  return surfaces;
}

// An entry's id is used for its tile as it stands, unlike a PagesSurface key, which is wrapped in
// a prefix and a suffix. Its build must hold a function, because calling an empty std::function
// throws.
const std::vector<PagesSurfaceState>& extra_surface_states() {
  static const std::vector<PagesSurfaceState> states = {};
  return states;
}

// Builds the complete content anew on each call; PreviewWindow calls it on opening and again after
// each recorded action, so nothing stored in these widgets survives a click. The sink goes just to
// the two account sections, the surfaces and empty states being built from the context alone.
QWidget* render_pages_sections(PreviewActionSink& sink, UiContext& context) {
  QFrame* canvas = make_box(Axis::Column, 1.25 * context.root_font_px);
  set_id_and_label(canvas, "app-surfaces-preview-canvas", "App Surfaces preview canvas");
  QFrame* surfaces = specimen_section("pages-surfaces", "App surfaces", context);
  for (const auto& surface : pages_surfaces()) {
    add_child(surfaces, specimen_tile("surface-" + std::string(surface.key) + "-specimen", surface.label,
                                      surface.build(context), context));
  }
  add_child(canvas, surfaces);
  add_child(canvas, account_cards_section(sink, context));
  add_child(canvas, account_settings_section(sink, context));
  add_child(canvas, surface_states_section(context));
  return canvas;
}

}  // namespace qm::ui
