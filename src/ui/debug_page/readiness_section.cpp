/*
 * Builds the readiness section as a fresh widget tree on each call: a group of evidence rows from
 * the model, a group with two action buttons, then one bordered tile per checklist entry. The
 * evidence text comes from the caller's model, while the checklist comes from
 * `debug::readiness_checklist()` and is joined by index with the two baseline tables here. Nothing
 * is kept between calls, so new values show only when the caller renders again.
 */
#include "ui/debug_page/readiness_section.h"

#include <array>

#include <QLayout>
#include <QPushButton>

#include "debug/diagnostics.h"
#include "ui/design/frames.h"
#include "ui/design/rows.h"
#include "ui/element_id.h"
#include "ui/widgets.h"

namespace qm::ui {
namespace {
using namespace design;

// What the reference framework offers per checklist row, in the checklist's order.
constexpr std::array<std::string_view, 9> kBaselineSuffix = {
    " clipboard plugin", " opener plugin", " updater and installer", " tray and menu support",
    " single-instance integration", " bundler and signing path", " plus native adapters", "", ""};
// Whole baseline texts, by the same index as the suffixes above. An entry that is empty here is
// composed from the framework's name and its suffix instead, so each index needs a text in one of
// the two tables, and both must follow the checklist when it is reordered.
constexpr std::array<std::string_view, 9> kBaselineWhole = {
    "", "", "", "", "", "", "", "Production cross-platform shell", "Production bundle measurement needed"};

// Takes `click` by value and moves it into the connection, so the button keeps its own copy and
// the caller's `ReadinessActions` may go once the section is built. Whatever the function refers
// to must live as long as the button can be clicked.
QPushButton* action_button(std::string_view id, AppIcon icon, std::string_view label, std::function<void()> click,
                           UiContext& context) {
  QPushButton* button = text_button(id, label, label, context);
  set_button_icon(button, icon, context);
  // The button is also the connection's context object, so the handler goes with it. Calling an
  // empty `std::function` would throw, hence the test: a button without an action does nothing.
  QObject::connect(button, &QPushButton::clicked, button, [click = std::move(click)] {
    if (click) click();
  });
  return button;
}
}  // namespace

// The one place where a capability becomes part of an element id. Five ids of a tile are built on
// it, so two capabilities with the same slug would share them all.
std::string readiness_slug(std::string_view capability) { return element_id_slug(capability); }

QWidget* render_readiness_section(const ReadinessModel& model, const ReadinessActions& actions, UiContext& context) {
  QFrame* section = production_section("debug-readiness", "Readiness", context);

  QFrame* runtime = production_group("readiness-runtime-group", "Runtime evidence", context);
  // All five rows pass the same id, "info-row", so the id alone does not tell them apart.
  add_child(runtime, info_row_with_id("info-row", "Debug entry point",
                                      "Diagnostics live in Debug, with preview opened from its actions", context));
  add_child(runtime, info_row_with_id("info-row", "Startup to window", model.startup_to_window, context));
  add_child(runtime, info_row_with_id("info-row", "Executable size", model.executable_size, context));
  add_child(runtime, info_row_with_id("info-row", "App bundle size", model.app_bundle_size, context));
  add_child(runtime, info_row_with_id("info-row", "Launch context", model.launch_context, context));
  add_child(runtime, info_row_with_id("info-row", "Last event", model.last_event, context));
  add_child(section, runtime);

  QFrame* actions_group = production_group("readiness-actions-group", "Readiness actions", context);
  QFrame* row = make_box(Axis::Row, 8, Edges::all(16), CrossAlign::Center);
  set_id_and_label(row, "readiness-actions", "Readiness actions");
  add_child(row, action_button("copy-readiness-summary", AppIcon::Copy, "Copy readiness summary",
                               actions.copy_readiness_summary, context));
  add_child(row, action_button("open-project-link", AppIcon::Envelope, "Open project link", actions.open_project_link,
                               context));
  add_child(actions_group, row);
  add_child(section, actions_group);

  QFrame* content = make_box(Axis::Column, 8, Edges::all(8));
  set_id_and_label(content, "release-checklist-content", "Release checklist entries");
  const std::string baseline_label = std::string(kReadinessReferenceFramework) + " baseline";
  const auto& rows = debug::readiness_checklist();
  // Stops at the shorter of the checklist and the nine baseline entries, which keeps both table
  // lookups in range. A tenth checklist entry gets no tile until both tables grow with it.
  for (std::size_t i = 0; i < rows.size() && i < kBaselineSuffix.size(); ++i) {
    const auto& entry = rows[i];
    const std::string slug = readiness_slug(entry.capability);
    // Index 0 has no whole text and gives "Reference framework clipboard plugin"; index 7 has one
    // and gives "Production cross-platform shell" without the framework's name.
    const std::string baseline = kBaselineWhole[i].empty()
                                     ? std::string(kReadinessReferenceFramework) + std::string(kBaselineSuffix[i])
                                     : std::string(kBaselineWhole[i]);
    QFrame* tile = bordered_tile(context);
    // `bordered_tile` comes without padding or spacing, since its other users may want the border
    // flush; the tile's own are set on its layout before the rows go in.
    if (auto* layout = tile->layout()) {
      layout->setSpacing(px(4));
      layout->setContentsMargins(px(12), px(12), px(12), px(12));
    }
    // The tile's label joins the entry's three texts as "capability: implementation; evidence", so
    // the tile can be read as one element.
    set_id_and_label(tile, "readiness-check-" + slug,
                     std::string(entry.capability) + ": " + std::string(entry.implementation) + "; " +
                         std::string(entry.evidence));
    // Packing between the ends puts the capability at one side of the tile and its implementation
    // at the other.
    QFrame* header = make_box(Axis::Row, 12, {}, CrossAlign::Center, MainPack::Between);
    QWidget* label = make_text(entry.capability, {.weight = 600}, context);
    set_id(label, "readiness-check-" + slug + "-label");
    QWidget* status = make_text(entry.implementation, {.color = role(kMutedForeground)}, context);
    set_id(status, "readiness-check-" + slug + "-status");
    add_child(header, label);
    add_child(header, status);
    add_child(tile, header);
    add_child(tile, info_row_with_id("readiness-baseline-" + slug, baseline_label, baseline, context));
    add_child(tile, info_row_with_id("readiness-evidence-" + slug, "Evidence", entry.evidence, context));
    add_child(content, tile);
  }
  QFrame* checklist_group = production_group("release-checklist-group", "Release checklist", context);
  // The entries stand in the page's own scroll area: a second one inside it would trap the
  // wheel and squeeze the titles into narrow columns.
  QFrame* checklist = make_box(Axis::Column, 0);
  set_id_and_label(checklist, "release-checklist", "Release checklist");
  add_child(checklist, content);
  add_child(checklist_group, checklist);
  add_child(section, checklist_group);
  return section;
}

}  // namespace qm::ui
