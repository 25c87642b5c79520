#include "ui/main_window/page_tabs.h"

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QWidget>

namespace qm::ui {
namespace {

// A sidebar button is a page tab to assistive technology, selected while its page shows; its
// press action clicks it. The state lives in a property, so the button's look stays as drawn.
constexpr const char* kPageTabProperty = "qm_page_tab";
constexpr const char* kPageTabSelectedProperty = "qm_page_tab_selected";

class PageTabAccessible final : public QAccessibleWidget {
 public:
  explicit PageTabAccessible(QWidget* button) : QAccessibleWidget(button, QAccessible::PageTab) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const bool selected = widget()->property(kPageTabSelectedProperty).toBool();
    state.selectable = true;
    state.selected = selected;
    state.checkable = true;
    state.checked = selected;
    return state;
  }
  QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
  void doAction(const QString& name) override {
    if (name != QAccessibleActionInterface::pressAction() || !widget()->isEnabled()) return;
    if (auto* button = qobject_cast<QAbstractButton*>(widget())) button->click();
  }
};

QAccessibleInterface* page_tab_factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr || !widget->property(kPageTabProperty).toBool()) return nullptr;
  return new PageTabAccessible(widget);
}

// Enter and Return press a page tab as Space does (a tool button answers only to Space).
class PageTabKeys final : public QObject {
 public:
  explicit PageTabKeys(QObject* button) : QObject(button) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || !button->isEnabled()) return false;
    if (!key->isAutoRepeat()) button->click();
    return true;
  }
};

}  // namespace

void make_page_tab(QWidget* button) {
  static const bool factory_installed = [] {
    QAccessible::installFactory(page_tab_factory);
    return true;
  }();
  (void)factory_installed;
  button->installEventFilter(new PageTabKeys(button));
  button->setProperty(kPageTabProperty, true);
  // An interface made earlier (its label was set while assistive technology listened) is the
  // plain button's: drop it, so the next query makes the page tab's.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button); made && made->role() != QAccessible::PageTab) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

void set_page_tab_selected(QWidget* button, bool selected) {
  if (button->property(kPageTabSelectedProperty).toBool() == selected) return;
  button->setProperty(kPageTabSelectedProperty, selected);
  QAccessible::State changed;
  changed.selected = true;
  changed.checked = true;
  QAccessibleStateChangeEvent event(button, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace qm::ui
