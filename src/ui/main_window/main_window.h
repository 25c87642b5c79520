#pragma once
// The main window: it observes every store and re-renders at most once per event-loop turn
// whatever number of stores notified.
#include <chrono>
#include <memory>
#include <vector>

#include "boot/stores.h"
#include "core/observable.h"
#include "debug/event_feed.h"

class QWidget;
class QLabel;

namespace qm::ui {

class MainWindow {
 public:
  MainWindow(std::chrono::steady_clock::time_point start_instant, debug::DebugEventFeed feed, boot::Stores stores,
             core::Executor& main);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  // Brings the window forward and makes it the key window.
  void bring_to_front();
  [[nodiscard]] std::uint64_t render_count() const { return renders_; }
  [[nodiscard]] std::chrono::milliseconds startup_elapsed() const { return startup_elapsed_; }

 private:
  void schedule_render();
  void render();

  std::unique_ptr<QWidget> window_;
  QLabel* stage_label_ = nullptr;
  debug::DebugEventFeed feed_;
  boot::Stores stores_;
  core::Executor& main_;
  std::vector<core::Subscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool render_pending_ = false;
  std::uint64_t renders_ = 0;
  std::chrono::milliseconds startup_elapsed_{0};
};

}  // namespace qm::ui
