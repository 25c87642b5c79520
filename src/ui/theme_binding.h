#pragma once
// Repainting after a theme change. Widgets read the theme when they paint (the application
// style, painted design blocks) and take texts from the palette, so a theme change needs no
// restyling of its own: the new palette, then a repaint of the tree.
class QWidget;

namespace qm::ui {

// Schedules a repaint of the tree (the root included).
void restyle_tree(QWidget* root);
// Every top-level widget of the application.
void restyle_all_windows();

}  // namespace qm::ui
