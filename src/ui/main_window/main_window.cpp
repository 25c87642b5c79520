#include "ui/main_window/main_window.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace qm::ui {

MainWindow::MainWindow(std::chrono::steady_clock::time_point start_instant, debug::DebugEventFeed feed,
                       boot::Stores stores, core::Executor& main)
    : window_(std::make_unique<QWidget>()), feed_(std::move(feed)), stores_(std::move(stores)), main_(main) {
  startup_elapsed_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_instant);
  window_->setObjectName("desktop-vexa-main-window");
  window_->setWindowTitle("Quimbral");
  window_->setMinimumSize(800, 500);
  window_->setGeometry(160, 120, 1000, 700);
  auto* layout = new QVBoxLayout(window_.get());
  stage_label_ = new QLabel(window_.get());
  stage_label_->setObjectName("desktop-vexa-startup-stage");
  layout->addWidget(stage_label_);

  const auto observe = [this](core::Observable& store) {
    subscriptions_.push_back(store.observe([this] { schedule_render(); }));
  };
  observe(*stores_.settings);
  observe(*stores_.server);
  observe(*stores_.dictionary);
  observe(*stores_.history);
  observe(*stores_.account);
  observe(*stores_.feedback);
  observe(*stores_.startup);
  observe(*stores_.lookup_flow);
  render();
}

MainWindow::~MainWindow() { *alive_ = false; }

void MainWindow::schedule_render() {
  if (render_pending_) return;
  render_pending_ = true;
  std::weak_ptr<bool> alive = alive_;
  main_.post([this, alive] {
    if (alive.expired()) return;
    render_pending_ = false;
    render();
  });
}

void MainWindow::render() {
  ++renders_;
  stage_label_->setText(QString::fromStdString(stores_.startup->status_message()));
}

void MainWindow::bring_to_front() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace qm::ui
