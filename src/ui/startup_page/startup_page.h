#pragma once
// The startup gate shown until start-up is Ready: the permission check with its Grant buttons
// (none where nothing can grant: a Wayland session's refused screen grab) and its offer to go on
// without RECORD, the preparing and initializing panels, and the InitFailed page with its
// diagnostics copy and, where the failed step can be mended while the program runs, Retry. It
// follows its source, the start-up's snapshot, until Ready; from then on it is not shown and
// keeps the last stage it drew. Main thread only (the Qt GUI thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_version.h"
#include "debug/diagnostics_commands.h"
#include "startup/startup_commands.h"
#include "startup/startup_snapshot.h"
#include "ui/page_source.h"
#include "ui/theme.h"

class QFrame;
class QWidget;

namespace qm::ui {

namespace design {
class TextBox;
}

// Where the page reads the stage it shows; it changes with the start-up.
using StartupPageSource = PageSource<startup::StartupSnapshot>;

inline constexpr std::string_view kStartupVersion = core::kAppVersion;

// What the init-failed page shows.
struct StartupFailureView {
  // The last "Copy diagnostics" status line; nothing before the first copy.
  std::optional<std::string> copy_status;
  std::string error;
  // Set for a settings file that could not be loaded, and beside Retry.
  std::optional<std::string> recovery;
  // The failed step in words: "Checking text recognition".
  std::string stage = "Starting";
  bool retry_offered = false;
};

// The README's section that a page names where the session stops Quimbral.
inline constexpr std::string_view kReadmeLimitsSection = "What it does not do on Linux";
// What the permission page says in a Wayland session whose XWayland refuses the screen grab.
[[nodiscard]] std::string wayland_screen_notice();

// The page shown while the starter dictionaries are checked, downloaded and installed.
[[nodiscard]] QWidget* render_startup_preparing_assets_page(const startup::StartupAssetsProgress& assets,
                                                            UiContext& ui);
// The page shown when start-up cannot go on; "Copy diagnostics" calls `copy_diagnostics`, and
// Retry, shown when the view offers it, calls `retry`.
[[nodiscard]] QWidget* render_startup_init_failed_page(const StartupFailureView& view,
                                                       std::function<void()> copy_diagnostics,
                                                       std::function<void()> retry, UiContext& ui);
// A titled block of text, warning-toned or plain, with the id "startup-message-{slug of title}".
[[nodiscard]] QFrame* render_startup_message_block(std::string_view title, std::string_view body, bool warning,
                                                   UiContext& ui);

class StartupPage {
 public:
  // Drawn from `source` from the first refresh() on, and again on the turn after each change it
  // signals, until a Ready stage (which is drawn only when nothing was drawn before). The Grant,
  // Continue and Retry buttons ask `permissions`; "Copy diagnostics" asks `diagnostics`.
  StartupPage(UiContext& ui, StartupPageSource& source, startup::StartupCommands& permissions,
              debug::DiagnosticsCommands& diagnostics);
  ~StartupPage();
  StartupPage(const StartupPage&) = delete;
  StartupPage& operator=(const StartupPage&) = delete;

  [[nodiscard]] QWidget* widget() const { return root_; }
  // Reads the source and draws its stage as above.
  void refresh();
  // How often refresh() read the source, and how often it drew what it read.
  [[nodiscard]] std::uint64_t source_reads() const { return follower_->reads(); }
  [[nodiscard]] std::uint64_t draws() const { return follower_->draws(); }
  // Rebuilds the stage's panel when the snapshot differs from the one shown.
  void refresh(const startup::StartupSnapshot& snapshot);
  // The "Copy diagnostics" status line; absent until the first copy.
  [[nodiscard]] const std::optional<std::string>& copy_status() const { return copy_status_; }
  void copy_diagnostics();

 private:
  [[nodiscard]] QWidget* build(const startup::StartupSnapshot& snapshot);

  UiContext& ui_;
  startup::StartupCommands& permissions_;
  debug::DiagnosticsCommands& diagnostics_;
  QWidget* root_ = nullptr;
  QWidget* content_ = nullptr;
  design::TextBox* copy_status_text_ = nullptr;
  QWidget* copy_status_row_ = nullptr;
  std::optional<startup::StartupSnapshot> shown_;
  std::optional<std::string> copy_status_;
  std::unique_ptr<SourceFollower<startup::StartupSnapshot>> follower_;
};

}  // namespace qm::ui
