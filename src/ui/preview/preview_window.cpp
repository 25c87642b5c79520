/*
 * Opens the preview windows and keeps their content current. PreviewWindows holds one slot per
 * kind and fills it through its factory; PreviewWindow builds its frame once and then refills the
 * canvas. Controls on the canvas call back into their PreviewWindow, which logs the action and
 * rebuilds the canvas from its own state. The user can close the host widget before its
 * PreviewWindow is destroyed, so window_ is tested before use.
 */
#include "ui/preview/preview_window.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "log/log.h"
#include "ui/design/frames.h"
#include "ui/design/render.h"
#include "ui/widgets.h"

namespace qm::ui {
namespace {
using namespace design;
constexpr const char* kTarget = "quimbral_desktop_vexa::ui::preview";
}  // namespace

std::string preview_app_id(PreviewKind kind) {
  return std::string(kAppIdBase) + std::string(preview_kind_app_id_suffix(kind));
}

// The toolbar and scroll area made here stay for the window's life, while render_canvas replaces
// what is inside canvas_ and so has to run after it exists. Showing the window is left to
// PreviewWindows::open.
PreviewWindow::PreviewWindow(PreviewKind kind, UiContext& context) : kind_(kind), context_(context) {
  const std::string label(preview_kind_label(kind));
  QWidget* root = make_render_host(context);
  root->setAttribute(Qt::WA_DeleteOnClose);
  // With an alignment set, the layout would shrink to its size hint; without one it takes the
  // host's whole area.
  root->layout()->setAlignment(Qt::Alignment());
  set_id_and_label(root, "preview-window", label + " preview window");
  root->setWindowTitle(qstr(preview_kind_title(kind)));
  root->setProperty("qm_app_id", qstr(preview_app_id(kind)));
  root->setGeometry(240, 80, 1280, 780);
  root->setFocusPolicy(Qt::StrongFocus);

  QFrame* column = make_box(Axis::Column, 12, Edges::all(16));
  set_fill(column);
  QFrame* toolbar = make_box(Axis::Row, 12, {}, CrossAlign::Center, MainPack::Between);
  set_id_and_label(toolbar, "preview-toolbar", "Preview toolbar: " + label);
  QFrame* heading = make_box(Axis::Column, 2);
  add_child(heading, make_text(preview_kind_title(kind), {.size_px = 20, .weight = 600, .line_height = 1.2}, context));
  add_child(heading, make_text(preview_kind_subtitle(kind), {.line_height = 1.35, .color = role(kMutedForeground)},
                               context));
  add_child(toolbar, heading);
  QPushButton* close = text_button("close-preview-window", "Close", "Close Preview window", context);
  // Closing deletes the host through WA_DeleteOnClose. Qt defers that deletion, so the button is
  // still alive when its own click handler returns.
  QObject::connect(close, &QPushButton::clicked, close, [this] { close_window(); });
  add_child(toolbar, close);
  add_child(column, toolbar);

  QFrame* frame = make_box(Axis::Column, 0);
  set_id_and_label(frame, "ppreview-canvas-frame", "Ppreview canvas");
  set_fill(frame);
  auto* scroll = new QScrollArea;
  set_id_and_label(scroll, "ppreview-canvas", "Ppreview canvas");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  canvas_ = make_box(Axis::Column, 0);
  scroll->setWidget(canvas_);
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget, which switches the background fill of its widget on.
  canvas_->setAutoFillBackground(false);
  add_child(frame, scroll);
  add_child(column, frame);
  add_child(root, column);
  window_ = root;
  qm::log::info(kTarget, "Preview window opened", {{"operation", "preview_window"}, {"event", "opened"}, {"kind", label}});
  render_canvas();
}

// Deletes the host at once, so no button is left that could call back into this object.
PreviewWindow::~PreviewWindow() {
  if (window_) delete window_.data();
}

// Old content goes first, or each action would append a second copy. Widget state is lost here;
// what must last, such as the action count and the toggle, is kept in members and passed in again.
void PreviewWindow::render_canvas() {
  clear_children(canvas_);
  switch (kind_) {
    case PreviewKind::Ui:
      add_child(canvas_, render_ui_sections(action_count_, ai_context_checked_, *this, context_));
      break;
    case PreviewKind::Pages:
      add_child(canvas_, render_pages_sections(*this, context_));
      break;
    case PreviewKind::Lookup:
      add_child(canvas_, render_lookup_gallery(*this, context_));
      break;
  }
}

// The count rises before logging and drawing, so both show the number that includes this action.
void PreviewWindow::record_element_action(std::string_view action) {
  ++action_count_;
  qm::log::info(kTarget, "Preview control action recorded",
                {{"operation", "preview_action"}, {"kind", std::string(preview_kind_label(kind_))},
                 {"surface", "shared_controls"}, {"action", std::string(action)},
                 {"count", std::to_string(action_count_)}});
  render_canvas();
}

// The views can point into the clicked button's handler, which the rebuild removes, so they are
// copied into the log first and not read afterwards.
void PreviewWindow::record_surface_action(std::string_view surface, std::string_view action) {
  qm::log::info(kTarget, "Preview surface action recorded",
                {{"operation", "preview_action"}, {"kind", std::string(preview_kind_label(kind_))},
                 {"surface", std::string(surface)}, {"action", std::string(action)}});
  render_canvas();
}

void PreviewWindow::set_ai_context_checked(bool checked) {
  ai_context_checked_ = checked;
  qm::log::info(kTarget, "Preview toggle changed",
                {{"operation", "preview_action"}, {"kind", "UI Preview"}, {"surface", "toggle_controls"},
                 {"action", "ai_context_toggle"}, {"checked", checked ? "true" : "false"}});
  render_canvas();
}

void PreviewWindow::close_window() {
  if (window_) window_->close();
}

// A factory passed in is used as it is; an empty one is replaced by the default below. That
// default captures this, so the object must stay at its address.
PreviewWindows::PreviewWindows(UiContext& context, Factory factory) : context_(context), factory_(std::move(factory)) {
  if (factory_) return;
  factory_ = [this](PreviewKind kind) -> std::unique_ptr<PreviewWindow> {
    // Without a GUI application there is no window system to open a window on.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
    return std::make_unique<PreviewWindow>(kind, context_);
  };
}

PreviewWindows::~PreviewWindows() = default;

// A locked call returns before the slot is touched, leaving an open window as it was. Once
// unlocked, the old window is gone even if making the new one fails, and the slot then stays
// empty.
bool PreviewWindows::open(PreviewKind kind, bool unlocked) {
  const std::string label(preview_kind_label(kind));
  if (!unlocked) {
    qm::log::info(kTarget, "Preview open blocked",
                  {{"operation", "preview_open"}, {"reason", "debug_locked"}, {"kind", label},
                   {"user_event", "Open Debug before opening a preview window."}});
    return false;
  }
  auto& slot = windows_[static_cast<std::size_t>(kind)];
  // The earlier window of this kind goes first; one the user already closed is simply dropped.
  slot.reset();
  std::unique_ptr<PreviewWindow> made = factory_ ? factory_(kind) : nullptr;
  if (!made || !made->window()) {
    qm::log::error(kTarget, "Preview window could not be opened",
                   {{"operation", "preview_open"}, {"reason", "window_unavailable"}, {"kind", label},
                    {"user_event", "Could not open the preview window."}});
    return false;
  }
  made->window()->show();
  made->window()->raise();
  made->window()->activateWindow();
  slot = std::move(made);
  qm::log::info(kTarget, "Preview window opened",
                {{"operation", "preview_open"}, {"kind", label}, {"user_event", "Opened preview window."}});
  return true;
}

// A slot can outlive its host widget, so a closed window counts as absent here even though its
// object is still stored.
PreviewWindow* PreviewWindows::window(PreviewKind kind) const {
  const auto& slot = windows_[static_cast<std::size_t>(kind)];
  return slot && slot->window() ? slot.get() : nullptr;
}

// Counts through window(), so with the Ui and Lookup windows open and Pages closed by the user the
// result is 2.
std::size_t PreviewWindows::open_count() const {
  std::size_t count = 0;
  for (const PreviewKind kind : kPreviewKinds) count += window(kind) ? 1 : 0;
  return count;
}

}  // namespace qm::ui
