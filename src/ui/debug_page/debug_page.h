#pragma once
// The hidden Debug page: diagnostics with the endpoint switch, the developer actions, everything
// known about the latest lookup run, and the readiness section. `render_debug_panel` is pure
// over its model; `DebugPage` keeps the page's widget and rebuilds it when the model changes.
// Main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include <QWidget>

#include "debug/debug_state.h"
#include "debug/diagnostics_commands.h"
#include "lookup/lookup_commands.h"
#include "lookup/lookup_run.h"
#include "platform/url_opener.h"
#include "server/server_commands.h"
#include "server/server_state.h"
#include "ui/debug_page/readiness_section.h"
#include "ui/preview/preview_kind.h"
#include "ui/theme.h"

namespace qm::ui {

struct DebugPanelModel {
  std::optional<lookup::LookupRun> latest_run;
  std::uint64_t overlay_open_count = 0;
  debug::DiagnosticsCopyStatus diagnostics_copy_status;
  std::string last_event = "No events yet.";
  server::ServerSnapshot server;
  ReadinessModel readiness;
  bool debug_unlocked = false;
};

// What the page asks of the window that shows it: the preview windows are the window's, and the
// page is drawn again after each of its buttons (the copy status and the last event change
// without any area's notification). The main window implements it.
class DebugPageWindow {
 public:
  virtual ~DebugPageWindow() = default;
  virtual void open_preview_window(PreviewKind kind) = 0;
  virtual void debug_page_acted() = 0;
};

// What the page's buttons act on. Built with designated initializers; none may be left out.
struct DebugPageCommands {
  lookup::LookupCommands& lookup;
  server::ServerCommands& server;
  debug::DiagnosticsCommands& diagnostics;
  // "Open project link".
  platform::UrlOpener& links;
  DebugPageWindow& window;
};

[[nodiscard]] QWidget* render_debug_server_endpoint_choice(const server::EndpointChoice& choice,
                                                           const DebugPageCommands& commands, UiContext& context);
[[nodiscard]] QWidget* preview_open_button(std::string_view id, std::string_view label, PreviewKind kind,
                                           const DebugPageCommands& commands, UiContext& context);
[[nodiscard]] QWidget* render_debug_panel(const DebugPanelModel& model, const DebugPageCommands& commands,
                                          UiContext& context);

class DebugPage {
 public:
  DebugPage(DebugPageCommands commands, UiContext& context);
  [[nodiscard]] QWidget* widget() const { return root_; }
  // Rebuilds the page's content from the model.
  void refresh(const DebugPanelModel& model);

 private:
  DebugPageCommands commands_;
  UiContext& context_;
  QWidget* root_ = nullptr;
};

}  // namespace qm::ui
