/*
 * Walks widget trees and queues an update() for each widget, so painting happens later, from the
 * event loop.
 */
#include "ui/theme_binding.h"

#include <QApplication>
#include <QWidget>

namespace qm::ui {

void restyle_tree(QWidget* root) {
  if (root == nullptr) return;
  root->update();
  for (QWidget* widget : root->findChildren<QWidget*>()) widget->update();
}

void restyle_all_windows() {
  for (QWidget* window : QApplication::topLevelWidgets()) restyle_tree(window);
}

}  // namespace qm::ui
