#pragma once
// For tests of the theme's following of the desktop (theme_catalog.h), which cannot change the
// desktop's appearance themselves. The program never calls this.
#include <QPalette>

#include <functional>

namespace qm::ui {

// Where the desktop's palette is read from on its theme change (QEvent::ThemeChange); null
// restores the platform's. While the saved appearance is System, a change of its mode re-applies
// the saved pair.
void set_platform_palette_source(std::function<QPalette()> source);

}  // namespace qm::ui
