#pragma once
// Offscreen rendering of any block or page, for tests and the preview galleries.
#include <QImage>
#include <QSize>
#include <QString>

#include "ui/theme.h"

class QWidget;

namespace qm::ui::design {

// Places the element in a window filled with the theme's background, lays it out at `size`
// (a zero height: the element's own height) and grabs it. The element is deleted afterwards.
[[nodiscard]] QImage render_element(QWidget* element, QSize size, UiContext& context);
// The same, written as PNG. False when the file cannot be written.
[[nodiscard]] bool render_element_png(QWidget* element, QSize size, const QString& path, UiContext& context);

// A top-level host with the theme's font, root font size, background and foreground; the caller
// shows it and adds children with add_child.
[[nodiscard]] QWidget* make_render_host(UiContext& context);

}  // namespace qm::ui::design
