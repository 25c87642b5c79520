#pragma once
// What the page tests share: a themed context, a widget's label and a small shown host (finding
// and clicking widgets by id come from ui_probe.h).
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QWidget>

#include <functional>

#include <memory>
#include <string>

#include "ui/theme_catalog.h"
#include "ui_probe.h"

namespace qm::ui::testing {

inline std::unique_ptr<UiContext> themed_context(std::string light = "Quimbral Light",
                                                 ThemeAppearance appearance = ThemeAppearance::Light) {
  auto context = std::make_unique<UiContext>();
  context->root_font_px = 14;
  EXPECT_TRUE(apply_settings_theme({appearance, std::move(light), "Quimbral Dark"}, nullptr, *context));
  return context;
}

using qm::testing::click;
using qm::testing::find;
using qm::testing::has;

inline std::string label_of(QWidget* root, const std::string& id) {
  QWidget* w = find(root, id);
  return w ? w->accessibleName().toStdString() : std::string();
}

// A page's widget in a window of its own, shown offscreen.
struct Host {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  explicit Host(QWidget* page, QSize size = {420, 160}) {
    page->setParent(window.get());
    page->resize(size);
    window->resize(size);
    window->show();
    QApplication::processEvents();
  }
};

// Scrolls to the bottom and focuses `focus`; after `refresh` both must be as they were.
inline void expect_scroll_and_focus_survive(QWidget* page, QWidget* focus, const std::function<void()>& refresh) {
  auto* scroll = qobject_cast<QScrollArea*>(page);
  ASSERT_NE(scroll, nullptr);
  QApplication::processEvents();
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the page must scroll in this window";
  bar->setValue(bar->maximum());
  focus->setFocus();
  ASSERT_TRUE(focus->hasFocus());
  const int value = bar->value();
  refresh();
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), value) << "the scroll position survives the refresh";
  EXPECT_TRUE(focus->hasFocus()) << "the focused widget survives the refresh";
}

}  // namespace qm::ui::testing
