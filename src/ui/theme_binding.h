#pragma once
// Live restyling: a widget built from the active theme keeps the function that styled it, so a
// theme change can re-colour an existing widget tree without rebuilding it.
#include <functional>

class QWidget;

namespace qm::ui {

struct UiContext;

// Runs `style` on the widget now and again on every restyle of a tree that contains it, as long
// as the context lives (a widget that outlives its context keeps its last colours instead of
// reading a dead theme). The function is owned by the widget and dies with it.
void bind_theme(QWidget* widget, const UiContext& context, std::function<void(QWidget&)> style);

// Re-runs every binding in the tree (the root included), then schedules a repaint.
void restyle_tree(QWidget* root);
// Every top-level widget of the application.
void restyle_all_windows();

}  // namespace qm::ui
