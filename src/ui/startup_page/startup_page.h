#pragma once
// The startup gate shown until start-up is Ready: the permission check with its Grant buttons,
// the preparing and initializing panels, and the InitFailed page with its diagnostics copy.
// Main thread only.
#include <optional>
#include <string>

#include "startup/startup_snapshot.h"
#include "ui/theme.h"

class QWidget;

namespace qm::ui {

namespace design {
class TextBox;
}

// What the gate asks of the startup area.
class StartupPageActions {
 public:
  virtual ~StartupPageActions() = default;
  // The Grant buttons: request the permission, then re-check both.
  virtual void request_screen_recording() = 0;
  virtual void request_accessibility() = 0;
  // "Copy diagnostics": copies the startup diagnostics and returns the status line to show.
  virtual std::string copy_startup_diagnostics() = 0;
};

class StartupPage {
 public:
  StartupPage(UiContext& ui, StartupPageActions& actions);
  StartupPage(const StartupPage&) = delete;
  StartupPage& operator=(const StartupPage&) = delete;

  [[nodiscard]] QWidget* widget() const { return root_; }
  // Rebuilds the stage's panel when the snapshot differs from the one shown.
  void refresh(const startup::StartupSnapshot& snapshot);
  // The "Copy diagnostics" status line; absent until the first copy.
  [[nodiscard]] const std::optional<std::string>& copy_status() const { return copy_status_; }
  void copy_diagnostics();

 private:
  [[nodiscard]] QWidget* build(const startup::StartupSnapshot& snapshot);

  UiContext& ui_;
  StartupPageActions& actions_;
  QWidget* root_ = nullptr;
  QWidget* content_ = nullptr;
  design::TextBox* copy_status_text_ = nullptr;
  QWidget* copy_status_row_ = nullptr;
  std::optional<startup::StartupSnapshot> shown_;
  std::optional<std::string> copy_status_;
};

}  // namespace qm::ui
