/*
 * Draws the Debug page as a widget tree built afresh from a model on each draw, and keeps it up to
 * date. A change reported by the source goes through request_refresh() to a queued refresh(),
 * which draws only while the page is in sight and otherwise marks it stale. draw() takes a
 * snapshot, and render_debug_panel() turns it into the sections. Buttons act through the objects
 * in DebugPageCommands, and those wrapped by then_redraw() also tell the window that the page has
 * acted. Queued and subscribed callbacks reach the page through a shared cell that the destructor
 * clears.
 */
#include "ui/debug_page/debug_page.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QTimer>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "log/log.h"
#include "ui/design/frames.h"
#include "ui/design/rows.h"
#include "ui/widgets.h"

namespace qm::ui {
namespace {
using namespace design;
constexpr const char* kTarget = "quimbral_desktop_vexa::ui::debug_page";
constexpr const char* kProjectUrl = "https://quimbral.com/";

// Runs the button's action, then has the page drawn again with what it changed.
std::function<void()> then_redraw(const DebugPageCommands& commands, std::function<void()> action) {
  // Captures the window itself, not `commands`, so the window has to outlive the buttons that
  // carry this callback. The action runs first, so that the redraw can show its result.
  return [&window = commands.window, action = std::move(action)] {
    action();
    window.debug_page_acted();
  };
}

void open_project_link(platform::UrlOpener& links) {
  (void)links.open_url(kProjectUrl);
  qm::log::info(kTarget, "Opened Quimbral website",
                {{"operation", "external_link_open"}, {"destination", "home"}, {"url", kProjectUrl},
                 {"user_event", "Opened Quimbral website."}});
}

void record_accessibility_probe() {
  qm::log::debug(kTarget, "Accessibility diagnostics probe clicked",
                 {{"operation", "debug_accessibility_probe"}, {"source", "mouse_click"},
                  {"user_event", "Accessibility diagnostics probe clicked."}});
}

QPushButton* action_button(std::string_view id, AppIcon icon, std::string_view label, std::string_view accessible,
                           std::function<void()> click, UiContext& context) {
  QPushButton* button = text_button(id, label, accessible, context);
  set_button_icon(button, icon, context);
  // The button is also the context of the connection, so `click` is released with it and cannot
  // run after it is gone.
  QObject::connect(button, &QPushButton::clicked, button, std::move(click));
  return button;
}

QWidget* server_endpoint_row(const server::ServerSnapshot& server, const DebugPageCommands& commands,
                             UiContext& context) {
  QFrame* row = make_box(Axis::Row, 16, Edges::symmetric(16, 12), CrossAlign::Center, MainPack::Between);
  set_id(row, "debug-server-endpoint-row");
  row->setMinimumHeight(px(64));
  QFrame* label = make_box(Axis::Column, 4);
  set_id_and_label(label, "debug-server-endpoint-label", "Server endpoint: " + server.current_label);
  set_fill(label);
  add_child(label, make_text("Server endpoint", {.weight = 500, .wrap = false}, context));
  add_child(label, make_text(server.current_label,
                             {.line_height = 1.35, .color = role(kMutedForeground), .max_lines = 2}, context));
  add_child(row, label);
  QFrame* choices = make_box(Axis::Row, 4, {}, CrossAlign::Center);
  set_id(choices, "debug-server-endpoint-choices");
  set_rigid(choices);
  // One selected choice at a time, whether it is clicked or toggled by a screen reader.
  auto* group = new QButtonGroup(choices);
  // Exclusive mode also refuses to uncheck the selected button. A click on it therefore emits
  // clicked without toggled, a case that render_debug_server_endpoint_choice() relies on.
  group->setExclusive(true);
  for (const auto* choice : {&server.production, &server.local}) {
    QWidget* holder = render_debug_server_endpoint_choice(*choice, commands, context);
    // The choice comes wrapped in a holder frame, so the button inside has to be looked up before
    // it can join the group.
    if (auto* button = holder->findChild<QAbstractButton*>()) group->addButton(button);
    add_child(choices, holder);
  }
  add_child(row, choices);
  return row;
}

// Shows the captured image when it can be decoded, and otherwise a placeholder in the same tile.
// Three things lead to the placeholder: the snapshot has no image, its crop gives no PNG bytes, or
// QPixmap cannot load them.
QWidget* snapshot_preview(const lookup::LookupRun& run, UiContext& context) {
  const std::string description = lookup::capture_preview_label(run.snapshot.capture);
  QFrame* row = make_box(Axis::Row, 12, {}, CrossAlign::Center);
  set_id_and_label(row, "debug-snapshot-preview", "Lookup snapshot preview");
  QFrame* tile = bordered_tile(context);
  tile->setFixedSize(px(176), px(100));
  std::optional<QPixmap> pixmap;
  if (const auto* image = run.snapshot.image()) {
    if (const auto png = image->crop.png_bytes()) {
      QPixmap decoded;
      if (decoded.loadFromData(reinterpret_cast<const uchar*>((*png)->data()), static_cast<uint>((*png)->size()),
                               "PNG")) {
        // Set only after a successful load, so a filled `pixmap` means there is a picture to draw.
        pixmap = decoded;
      }
    }
  }
  if (pixmap) {
    set_id_and_label(tile, "debug-snapshot-image", description);
    auto* picture = new QLabel;
    picture->setFixedSize(px(176), px(100));
    // Fits the picture into the box without distorting it. In a 176 by 100 box, a 1760 by 500
    // capture is scaled by 0.1 to 176 by 50, and the centred alignment splits the spare height
    // above and below it.
    picture->setPixmap(pixmap->scaled(px(176), px(100), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture->setAlignment(Qt::AlignCenter);
    add_child(tile, picture);
  } else {
    set_id_and_label(tile, "debug-snapshot-mock-preview", description);
    paint(tile, context, {.fill = role(kMuted), .border = role(kBorder), .text = role(kMutedForeground), .radius = 6});
    QFrame* inner = make_box(Axis::Column, 4, {}, CrossAlign::Center, MainPack::Center);
    set_fill(inner);
    add_child(inner, make_text("Screenshot preview", {.alignment = Qt::AlignCenter}, context));
    add_child(inner, make_text("Mocked", {.alignment = Qt::AlignCenter}, context));
    add_child(tile, inner);
  }
  add_child(row, tile);
  QFrame* texts = make_box(Axis::Column, 4);
  set_fill(texts);
  add_child(texts, make_text(description, {}, context));
  add_child(texts, make_text("Word under cursor: " + run.display_term(), {}, context));
  add_child(row, texts);
  return row;
}

QWidget* latest_lookup_section(const std::optional<lookup::LookupRun>& latest, UiContext& context) {
  QFrame* section = production_section("debug-latest-lookup", "Latest lookup", context);
  // The early return is what lets the rest of the function dereference `latest`.
  if (!latest) {
    QFrame* group = production_group("debug-latest-lookup-group", "Latest lookup", context);
    add_child(group, info_row_with_id("info-row", "Latest lookup run", "No lookup run yet", context));
    add_child(section, group);
    return section;
  }
  const lookup::LookupRun& run = *latest;
  QFrame* column = make_box(Axis::Column, 8);
  set_id_and_label(column, "debug-latest-lookup-run", "Latest lookup run");
  add_child(column, make_text("Latest lookup run", {.weight = 600}, context));
  add_child(column, snapshot_preview(run, context));
  // The run supplies these rows and their order, as it does for the AI request context below, so a
  // new value is added there and appears here without a change.
  for (const auto& row : run.debug_rows()) add_child(column, info_row_with_id("info-row", row.label, row.value, context));
  QFrame* ai = make_box(Axis::Column, 8);
  set_id_and_label(ai, "debug-ai-request-context", "AI request context");
  add_child(ai, make_text("AI request context", {.weight = 600}, context));
  for (const auto& row : run.ai_request_context()) {
    add_child(ai, info_row_with_id("debug-ai-request-context", row.label, row.value, context));
  }
  add_child(column, ai);
  QFrame* timings = make_box(Axis::Column, 8);
  set_id_and_label(timings, "debug-lookup-timings", "Lookup timings");
  add_child(timings, make_text("Lookup timings", {.weight = 600}, context));
  // Every milestone the run recorded, capture and recognition times included when the run has them.
  for (const auto& entry : run.timeline) {
    add_child(timings, info_row_with_id("debug-lookup-timing", entry.label, std::to_string(entry.elapsed_ms) + " ms",
                                        context));
  }
  add_child(column, timings);
  add_child(section, column);
  return section;
}
}  // namespace

// Builds one choice as a checkable button in a rigid holder. Both toggled and clicked can ask for
// the endpoint, and the mark keeps that to one request per user action. Clicking an unselected
// choice emits toggled(true) first, which asks and sets the mark; clicked follows within the same
// click, finds the mark, clears it and stops.
QWidget* render_debug_server_endpoint_choice(const server::EndpointChoice& choice, const DebugPageCommands& commands,
                                             UiContext& context) {
  QPushButton* button = styled_button(choice.element_id, choice.label,
                                      "Use " + std::string(choice.label) + " server endpoint",
                                      choice.selected ? ButtonStyle::Primary : ButtonStyle::Outline,
                                      ButtonSize::Small, context);
  button->setFixedWidth(px(112));
  button->setCheckable(true);
  // Set before the signals are connected. Done afterwards, drawing the selected choice would emit
  // toggled(true) and ask for the endpoint on every redraw.
  button->setChecked(choice.selected);
  button->setProperty("qm_selected", choice.selected);
  // The accessibility Toggle action selects a choice without a click, so `toggled` asks for the
  // endpoint; a click on the choice already selected toggles nothing and asks again (the store
  // reports it unchanged). The mark keeps a click that toggled from asking twice.
  constexpr const char* kAsked = "qm_endpoint_asked";
  // The endpoint is copied because `choice` belongs to a model that draw() holds only while it
  // runs, whereas the button stays on the page.
  const auto ask = then_redraw(commands, [&server = commands.server, endpoint = choice.endpoint] {
    server.set_endpoint(endpoint);
  });
  QObject::connect(button, &QPushButton::toggled, button, [ask, button](bool on) {
    // Selecting the other choice unchecks this one. The other button makes the request, so this
    // one stays silent.
    if (!on) return;
    ask();
    button->setProperty(kAsked, true);
    // A Toggle action brings no clicked to clear the mark, so the event loop clears it on a later
    // pass; otherwise the user's next click would be swallowed. With the button as context, the
    // timer does nothing once the button is gone.
    QTimer::singleShot(0, button, [button] { button->setProperty(kAsked, false); });
  });
  QObject::connect(button, &QPushButton::clicked, button, [ask, button] {
    if (button->property(kAsked).toBool()) {
      button->setProperty(kAsked, false);
      return;
    }
    ask();
  });
  QFrame* holder = make_box(Axis::Row, 0);
  set_rigid(holder);
  add_child(holder, button);
  return holder;
}

QWidget* preview_open_button(std::string_view id, std::string_view label, PreviewKind kind,
                             const DebugPageCommands& commands, UiContext& context) {
  // Not wrapped in then_redraw(): opening a preview does not report back that the page has acted.
  return action_button(id, AppIcon::SquaresFour, label, label,
                       [&window = commands.window, kind] { window.open_preview_window(kind); }, context);
}

// The values shown come from `model`, and `commands` serves the callbacks, so a changed value
// reaches the page through a new draw. The returned page is not placed yet; the caller adds it to
// its host.
QWidget* render_debug_panel(const DebugPanelModel& model, const DebugPageCommands& commands, UiContext& context) {
  QFrame* page = production_page_with_width("debug-panel", "Debug", "Diagnostics for development and support.", 900,
                                            context);

  QFrame* diagnostics = production_section("debug-diagnostics", "Diagnostics", context);
  QFrame* group = production_group("debug-diagnostics-group", "Diagnostics", context);
  add_child(group, info_row_with_id("info-row", "Overlay opens", std::to_string(model.overlay_open_count), context));
  add_child(group, info_row_with_id("info-row", "Debug tools", model.debug_unlocked ? "Unlocked" : "Locked", context));
  add_child(group, server_endpoint_row(model.server, commands, context));
  add_child(group, info_row_with_id("info-row", "Diagnostics copy", model.diagnostics_copy_status.display(), context));
  add_child(group, info_row_with_id("info-row", "Last event", model.last_event, context));
  add_child(diagnostics, group);
  add_child(page, diagnostics);

  QFrame* actions_section = production_section("debug-actions", "Actions", context);
  QFrame* actions_group = production_group("debug-actions-group", "Debug actions", context);
  // Six buttons do not fit one line at the page's width: they wrap onto two lines of three.
  QFrame* row = make_box(Axis::Column, 8, Edges::all(16));
  set_id_and_label(row, "debug-actions-row", "Debug actions");
  QFrame* first = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  QFrame* second = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  add_child(first, action_button("debug-open-lookup-overlay", AppIcon::Translate, "Open lookup overlay",
                                 "Open lookup overlay",
                                 then_redraw(commands, [&lookup = commands.lookup] { lookup.open_lookup_overlay(); }),
                                 context));
  add_child(first, preview_open_button("debug-open-preview-ui", "Open UI Preview", PreviewKind::Ui, commands, context));
  add_child(first,
            preview_open_button("debug-open-preview-pages", "Open Pages Preview", PreviewKind::Pages, commands, context));
  add_child(second, preview_open_button("debug-open-preview-lookup", "Open Lookup Preview", PreviewKind::Lookup,
                                        commands, context));
  add_child(second, action_button("debug-copy-diagnostics", AppIcon::Copy, "Copy diagnostics", "Copy diagnostics",
                                  then_redraw(commands, [&diagnostics = commands.diagnostics] {
                                    diagnostics.copy_debug_diagnostics();
                                  }),
                                  context));
  add_child(second, action_button("debug-accessibility-probe", AppIcon::ShieldCheck, "Accessibility probe",
                                  "Accessibility diagnostics probe", then_redraw(commands, record_accessibility_probe),
                                  context));
  for (QFrame* line : {first, second}) {
    // The trailing stretch takes up the spare width, so the three buttons stay together at the
    // start of the line. The cast gives null for a frame without a box layout, and the line then
    // goes without the stretch.
    if (auto* box = qobject_cast<QBoxLayout*>(line->layout())) box->addStretch(1);
    add_child(row, line);
  }
  add_child(actions_group, row);
  add_child(actions_section, actions_group);
  add_child(page, actions_section);

  add_child(page, latest_lookup_section(model.latest_run, context));
  // The two callbacks are matched by position: the first copies the readiness summary, the second
  // opens the project website.
  add_child(page, render_readiness_section(model.readiness,
                                           {then_redraw(commands, [&diagnostics = commands.diagnostics] {
                                              diagnostics.copy_readiness_summary();
                                            }),
                                            then_redraw(commands, [&links = commands.links] { open_project_link(links); })},
                                           context));
  return page;
}

// Creates an empty host and subscribes to the source, but draws nothing itself; the content
// appears with the first draw.
DebugPage::DebugPage(DebugPageCommands commands, DebugPageSource& source, UiContext& context)
    : commands_(commands), source_(source), context_(context) {
  // The host stays the same from draw to draw and only its children are replaced, so whoever
  // placed it does not have to place it again.
  root_ = make_box(Axis::Column, 0);
  set_id(root_, "debug-page-host");
  // Queued on the root widget: Qt drops a call queued for it once it is gone, and one that comes
  // after the page is gone does nothing.
  queued_ = std::make_unique<QueuedRefresh>(*root_, [self = self_] {
    if (*self) (*self)->refresh();
  });
  // Subscribing comes last because the callback goes through `queued_`, which has to exist by the
  // time a notification arrives.
  source_.subscribe(*root_, [self = self_] {
    if (*self) (*self)->request_refresh();
  });
}

// Clears the cell that the queued and subscribed callbacks share. Both hang on the root widget and
// are not disconnected here, so each tests the cell before it touches the page.
DebugPage::~DebugPage() { *self_ = nullptr; }

// The source's notification only queues a refresh, so the page is not rebuilt from inside the
// source's own call.
void DebugPage::request_refresh() { queued_->request(); }

void DebugPage::refresh() {
  // Out of sight the page is not rebuilt whole for every change: it is drawn again when it is
  // next opened.
  if (!commands_.window.debug_page_in_sight()) {
    // Records that the drawn content is behind the source; draw() sets it back to true.
    current_ = false;
    return;
  }
  draw();
}

// Draws whether or not the page is in sight, unlike refresh(). The snapshot is taken here and not
// when the change was reported, so a delayed draw shows the state at the time of drawing.
void DebugPage::draw() {
  DebugPanelModel model = source_.snapshot();
  // The window decides the unlocked state, so whatever the snapshot holds in this field is
  // replaced before drawing.
  model.debug_unlocked = commands_.window.debug_unlocked();
  ++draws_;
  refresh(model);
  // Set only after the new content is in place.
  current_ = true;
}

// Swaps the content for the given model without asking the source or checking for sight. It leaves
// `draws_` and `current_` alone, so a direct call neither counts as a draw nor marks the page as
// up to date.
void DebugPage::refresh(const DebugPanelModel& model) {
  // The old panel has to go first, or the new one would be added to the host next to it.
  clear_children(root_);
  add_child(root_, render_debug_panel(model, commands_, context_));
}

}  // namespace qm::ui
