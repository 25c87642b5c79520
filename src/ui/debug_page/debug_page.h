#pragma once
// The hidden Debug page: diagnostics with the endpoint switch, the developer actions, everything
// known about the latest lookup run, and the readiness section. `render_debug_panel` is pure
// over its model; `DebugPage` keeps the page's widget and follows its source: it rebuilds the
// page whole from the model of now while the page is in sight, and out of sight only marks itself
// behind. Main thread only (the Qt GUI thread).
#include <cstdint>
#include <memory>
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
#include "ui/page_source.h"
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

// Where the page reads what it shows (the window's unlock flag is set by the page); it changes
// with every area.
using DebugPageSource = PageSource<DebugPanelModel>;

// What the page asks of the window that shows it: the preview windows are the window's, and
// whether the page is in sight and the tools unlocked. After each of its buttons the page is drawn
// again (the copy status and the last event change without any area's notification): the window
// hears of it and has the page refreshed. The main window implements it.
class DebugPageWindow {
 public:
  virtual ~DebugPageWindow() = default;
  virtual void open_preview_window(PreviewKind kind) = 0;
  virtual void debug_page_acted() = 0;
  // The Debug tab is selected with the tools unlocked.
  [[nodiscard]] virtual bool debug_page_in_sight() const = 0;
  [[nodiscard]] virtual bool debug_unlocked() const = 0;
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
  // Follows `source`: on the turn after each change it signals, refresh().
  DebugPage(DebugPageCommands commands, DebugPageSource& source, UiContext& context);
  ~DebugPage();
  DebugPage(const DebugPage&) = delete;
  DebugPage& operator=(const DebugPage&) = delete;

  [[nodiscard]] QWidget* widget() const { return root_; }
  // Draws the model of now while the page is in sight; out of sight, marks the page behind.
  void refresh();
  // Draws the model of now, seen or not.
  void draw();
  // Asks for a refresh() on the next turn; requests of one turn join.
  void request_refresh();
  // Rebuilds the page's content from the model.
  void refresh(const DebugPanelModel& model);
  // The page shows the model of now: nothing changed since it was last drawn.
  [[nodiscard]] bool current() const { return current_; }
  // How often the page was drawn from its source.
  [[nodiscard]] std::uint64_t draws() const { return draws_; }

 private:
  std::shared_ptr<DebugPage*> self_ = std::make_shared<DebugPage*>(this);
  DebugPageCommands commands_;
  DebugPageSource& source_;
  UiContext& context_;
  QWidget* root_ = nullptr;
  std::unique_ptr<QueuedRefresh> queued_;
  bool current_ = false;
  std::uint64_t draws_ = 0;
};

}  // namespace qm::ui
