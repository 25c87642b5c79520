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
#include "lookup/lookup_run.h"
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

// What the page's buttons do; the main window supplies it.
class DebugPageActions {
 public:
  virtual ~DebugPageActions() = default;
  virtual void open_lookup_overlay() = 0;
  virtual void copy_debug_diagnostics() = 0;
  virtual void copy_readiness_summary() = 0;
  virtual void open_project_link() = 0;
  virtual void open_preview_window(PreviewKind kind) = 0;
  virtual void set_server_endpoint(const server::ServerEndpoint& endpoint) = 0;
  virtual void record_accessibility_probe() = 0;
};

[[nodiscard]] QWidget* render_debug_server_endpoint_choice(const server::EndpointChoice& choice,
                                                           DebugPageActions& actions, UiContext& context);
[[nodiscard]] QWidget* preview_open_button(std::string_view id, std::string_view label, PreviewKind kind,
                                           DebugPageActions& actions, UiContext& context);
[[nodiscard]] QWidget* render_debug_panel(const DebugPanelModel& model, DebugPageActions& actions,
                                          UiContext& context);

class DebugPage {
 public:
  DebugPage(DebugPageActions& actions, UiContext& context);
  [[nodiscard]] QWidget* widget() const { return root_; }
  // Rebuilds the page's content from the model.
  void refresh(const DebugPanelModel& model);

 private:
  DebugPageActions& actions_;
  UiContext& context_;
  QWidget* root_ = nullptr;
};

}  // namespace qm::ui
