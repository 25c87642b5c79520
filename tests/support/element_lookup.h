#pragma once
// Finding elements the way a screen reader sees them: through the accessibility tree, where a
// widget is found by its object name and a painted list row (or a control in it) by the element
// id its delegate gives it. The nodes come in reading order.
#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

#include <string>
#include <string_view>
#include <vector>

#include "ui/painted_list/painted_list.h"

namespace qm::testing {

// Every node under `root` (not `root` itself), depth first, in reading order.
inline void collect_nodes(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out) {
  if (!node) return;
  const int count = node->childCount();
  for (int i = 0; i < count; ++i) {
    QAccessibleInterface* child = node->child(i);
    if (!child) continue;
    out.push_back(child);
    collect_nodes(child, out);
  }
}

inline std::vector<QAccessibleInterface*> accessible_nodes(QWidget* root) {
  std::vector<QAccessibleInterface*> out;
  collect_nodes(QAccessible::queryAccessibleInterface(root), out);
  return out;
}

inline QAccessibleInterface* find_element(QWidget* root, std::string_view id) {
  for (QAccessibleInterface* node : accessible_nodes(root)) {
    if (ui::accessible_element_id(node) == id) return node;
  }
  return nullptr;
}

// Shown: on screen as far as the widget tree goes (a widget and its ancestors up to `root`).
inline bool element_shown(QWidget* root, std::string_view id) {
  QAccessibleInterface* node = find_element(root, id);
  if (!node) return false;
  for (QAccessibleInterface* up = node; up; up = up->parent()) {
    if (auto* widget = qobject_cast<QWidget*>(up->object())) return widget == root || widget->isVisibleTo(root);
  }
  return false;
}

inline std::string name_of(QAccessibleInterface* node) {
  return node ? node->text(QAccessible::Name).toStdString() : std::string();
}

// The names of the static texts under `node`, in reading order.
inline std::vector<std::string> texts_under(QAccessibleInterface* node) {
  std::vector<QAccessibleInterface*> nodes;
  collect_nodes(node, nodes);
  std::vector<std::string> out;
  for (QAccessibleInterface* child : nodes) {
    if (child->role() == QAccessible::StaticText && !child->text(QAccessible::Name).isEmpty()) {
      out.push_back(child->text(QAccessible::Name).toStdString());
    }
  }
  return out;
}

inline bool enabled(QAccessibleInterface* node) { return node && !node->state().disabled; }

// The press action, as a screen reader's user gives it. False when the node offers none.
inline bool press(QAccessibleInterface* node) {
  QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
  if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) return false;
  actions->doAction(QAccessibleActionInterface::pressAction());
  return true;
}

}  // namespace qm::testing
