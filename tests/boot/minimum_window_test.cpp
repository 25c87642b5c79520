// The window at its smallest (800 × 500), as start-up builds it, in a light and a dark theme:
// Home's cards show all they hold, and Recent Words shows its rows without a scroll bar of its
// own inside the page. The pictures are kept in $QUIMBRAL_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <string>

#include "program.h"

using namespace qm;

namespace {

// Whether an ancestor between `widget` and `root` cuts it. The page's own scrolling content is
// where the walk ends: what the page scrolls to is shown whole.
bool cut_within(const QWidget* widget, const QWidget* root) {
  const QRect own(widget->mapTo(root, QPoint(0, 0)), widget->size());
  for (const QWidget* above = widget->parentWidget(); above != nullptr; above = above->parentWidget()) {
    if (above->objectName() == "desktop-vexa-page-scroll-content") break;
    const QRect area(above->mapTo(root, QPoint(0, 0)), above->size());
    if (!area.contains(own)) return true;
    if (above == root) break;
  }
  return false;
}

TEST(MinimumWindow, HomeShowsItsCardsWholeAndRecentWordsWithoutAnInnerScrollBar) {
  for (const auto appearance : {ui::ThemeAppearance::Light, ui::ThemeAppearance::Dark}) {
    const std::string mode = appearance == ui::ThemeAppearance::Light ? "light" : "dark";
    SCOPED_TRACE(mode);
    ui::UiContext context;
    context.root_font_px = 14;
    ASSERT_TRUE(ui::register_component_themes(context));
    ASSERT_TRUE(ui::apply_settings_theme({appearance, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
    qm::testing::ProgramOptions options;
    options.saved_theme = qm::testing::SavedTheme::Ignored;
    options.ready = true;
    options.env = {{"QUIMBRAL_VEXA_HISTORY_FIXTURE", "sample"}};
    qm::testing::Program program(context, std::move(options));
    program.show({800, 500});
    program.click("tab-home");
    QWidget* root = program.root();
    ASSERT_EQ(root->size(), QSize(800, 500));
    qm::testing::save_screenshot(root, "minimum-window-home-" + mode + ".png");

    for (const char* card_id : {"home-plan-card", "home-lookup-shortcut-card"}) {
      SCOPED_TRACE(card_id);
      QWidget* card = program.find(card_id);
      ASSERT_NE(card, nullptr);
      EXPECT_FALSE(cut_within(card, root)) << "the card itself is cut";
      for (QWidget* part : card->findChildren<QWidget*>()) {
        if (!part->isVisibleTo(root) || part->size().isEmpty()) continue;
        const QRect inside(part->mapTo(card, QPoint(0, 0)), part->size());
        EXPECT_TRUE(card->rect().contains(inside))
            << part->objectName().toStdString() << " \"" << part->accessibleName().toStdString() << "\" is cut at "
            << inside.bottom() << " of " << card->height();
      }
    }
    auto* scroller = program.find<QScrollArea>("home-recent-words-scroller");
    ASSERT_NE(scroller, nullptr);
    EXPECT_FALSE(scroller->verticalScrollBar()->isVisible()) << "Recent Words scrolls inside the page";
    QWidget* rows = program.find("home-recent-words-rows");
    ASSERT_NE(rows, nullptr);
    ASSERT_GT(rows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 0) << "the sample history's rows";
    for (QWidget* row : rows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!row->isVisibleTo(root)) continue;
      EXPECT_FALSE(cut_within(row, root)) << row->objectName().toStdString() << " is cut";
    }
  }
}

}  // namespace
