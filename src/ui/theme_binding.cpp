#include "ui/theme_binding.h"

#include <memory>

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "ui/theme.h"

namespace qm::ui {
namespace {

// A plain child object holding the style function; found again with dynamic_cast so that no
// meta-object is needed.
class ThemeBinding final : public QObject {
 public:
  ThemeBinding(QWidget* owner, const QObject* context, std::function<void(QWidget&)> style)
      : QObject(owner), context_(context), style_(std::move(style)) {
    setObjectName(QStringLiteral("qm-theme-binding"));
  }
  void apply() {
    if (context_.isNull()) return;
    if (auto* owner = qobject_cast<QWidget*>(parent())) style_(*owner);
  }

 private:
  QPointer<const QObject> context_;
  std::function<void(QWidget&)> style_;
};

void apply_bindings_of(QObject* object) {
  for (QObject* child : object->children()) {
    if (auto* binding = dynamic_cast<ThemeBinding*>(child)) binding->apply();
  }
}

}  // namespace

void bind_theme(QWidget* widget, const UiContext& context, std::function<void(QWidget&)> style) {
  style(*widget);
  new ThemeBinding(widget, context.lifetime(), std::move(style));
}

void restyle_tree(QWidget* root) {
  if (root == nullptr) return;
  apply_bindings_of(root);
  for (QWidget* widget : root->findChildren<QWidget*>()) apply_bindings_of(widget);
  root->update();
}

void restyle_all_windows() {
  for (QWidget* window : QApplication::topLevelWidgets()) restyle_tree(window);
}

}  // namespace qm::ui
