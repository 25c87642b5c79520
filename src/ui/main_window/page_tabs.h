#pragma once
// The sidebar's buttons as page tabs: assistive technology hears a page tab, selected while its
// page shows, whose press action clicks it; Enter and the keypad's Enter press it as Space does.
// Main thread only (the Qt GUI thread).
class QWidget;

namespace qm::ui {

// Makes the tool button `button` a page tab (once, before its tab is first selected).
void make_page_tab(QWidget* button);
// Marks the page tab selected or not, and tells assistive technology when that changed.
void set_page_tab_selected(QWidget* button, bool selected);

}  // namespace qm::ui
