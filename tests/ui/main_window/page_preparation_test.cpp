// A hidden page's preparation for its first selection, one small step at a time.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QtCore/QEvent>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "ui/main_window/page_preparation.h"

using qm::ui::PagePreparation;
using qm::ui::PreparationStep;

namespace {

// Counts the paints and shows a widget has had.
class EventCounter final : public QObject {
 public:
  int paints = 0;
  int shows = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
};

// A shown stack of 400 × 500 with the current page and a hidden page: a scroll area over five
// rows, 100 px each, whose paints and shows are counted.
struct Stack {
  static constexpr int kRows = 5;
  static constexpr int kRowHeight = 100;

  Stack() {
    window.resize(400, 500);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);
    stack->addWidget(current);
    stack->addWidget(page);
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* rows_layout = new QVBoxLayout(content);
    rows_layout->setContentsMargins(0, 0, 0, 0);
    rows_layout->setSpacing(0);
    for (int i = 0; i < kRows; ++i) {
      auto* row = new QWidget;
      row->setFixedHeight(kRowHeight);
      row->setAttribute(Qt::WA_OpaquePaintEvent);
      rows_layout->addWidget(row);
      auto counter = std::make_unique<EventCounter>();
      row->installEventFilter(counter.get());
      rows.push_back(row);
      counters.push_back(std::move(counter));
    }
    page->setWidget(content);
    page->installEventFilter(&page_events);
    window.show();
  }

  std::vector<std::unique_ptr<EventCounter>> counters;  // outlive the rows they watch
  EventCounter page_events;
  QWidget window;
  QStackedWidget* stack = new QStackedWidget;
  QWidget* current = new QWidget;
  QScrollArea* page = new QScrollArea;  // as every page is
  std::vector<QWidget*> rows;
};

// Laid out at the stack's size first, then painted one band per step from the top, so that no
// step paints the whole page; then shown once under the current page and hidden again.
TEST(PagePreparationTest, LaysOutThenPaintsOneBandPerStepThenShowsAndHides) {
  Stack s;
  s.stack->resize(400, 500);
  PagePreparation preparation(s.stack, s.page);
  EXPECT_EQ(preparation.step(), PreparationStep::Lay);
  EXPECT_EQ(s.page->size(), s.stack->size());
  EXPECT_TRUE(s.page->testAttribute(Qt::WA_WState_Polished));
  // The scroll area's content too, which the page's own layout does not reach.
  EXPECT_EQ(s.rows[1]->mapTo(s.page, QPoint(0, 0)), QPoint(0, Stack::kRowHeight)) << "laid out";
  EXPECT_EQ(s.rows[1]->width(), 400);
  for (const auto& counter : s.counters) EXPECT_EQ(counter->paints, 0) << "nothing painted while laying out";

  int painted_to = 0;
  while (preparation.next() == PreparationStep::Paint) {
    EXPECT_EQ(preparation.step(), PreparationStep::Paint);
    painted_to += PagePreparation::kBandHeight;
    SCOPED_TRACE(painted_to);
    for (int i = 0; i < Stack::kRows; ++i) {
      const bool reached = s.rows[static_cast<std::size_t>(i)]->mapTo(s.page, QPoint(0, 0)).y() < painted_to;
      EXPECT_EQ(s.counters[static_cast<std::size_t>(i)]->paints > 0, reached) << "row " << i;
    }
  }
  EXPECT_GE(painted_to, s.page->height()) << "every row painted";
  EXPECT_GT(painted_to / PagePreparation::kBandHeight, 1) << "in more than one step";
  EXPECT_EQ(s.page_events.shows, 0);

  EXPECT_EQ(preparation.step(), PreparationStep::Show);
  EXPECT_EQ(s.page_events.shows, 1);
  EXPECT_FALSE(s.page->isVisible());
  EXPECT_TRUE(s.current->isVisible()) << "the current page stays on screen";
  EXPECT_EQ(s.stack->currentWidget(), s.current);
  EXPECT_TRUE(preparation.done());
  EXPECT_EQ(preparation.step(), PreparationStep::Done);
}

// A page that was selected meanwhile has had all of it on screen, and a page (or stack) that
// went first has nothing left to prepare: either way the preparation ends at the next step.
TEST(PagePreparationTest, EndsAtOnceForAPageShownMeanwhileOrGone) {
  {
    SCOPED_TRACE("selected after its layout");
    Stack s;
    PagePreparation preparation(s.stack, s.page);
    EXPECT_EQ(preparation.step(), PreparationStep::Lay);
    s.stack->setCurrentWidget(s.page);
    ASSERT_TRUE(s.page->isVisible());
    const int shows = s.page_events.shows;
    EXPECT_EQ(preparation.step(), PreparationStep::Done);
    EXPECT_TRUE(preparation.done());
    EXPECT_EQ(s.page_events.shows, shows) << "not shown again";
    EXPECT_TRUE(s.page->isVisible()) << "left on screen";
  }
  {
    SCOPED_TRACE("the page deleted in its paint");
    Stack s;
    PagePreparation preparation(s.stack, s.page);
    EXPECT_EQ(preparation.step(), PreparationStep::Lay);
    EXPECT_EQ(preparation.step(), PreparationStep::Paint);
    delete s.page;
    EXPECT_EQ(preparation.step(), PreparationStep::Done);
  }
  {
    SCOPED_TRACE("the stack deleted before the first step");
    auto s = std::make_unique<Stack>();
    PagePreparation preparation(s->stack, s->page);
    s.reset();
    EXPECT_EQ(preparation.step(), PreparationStep::Done);
  }
}

}  // namespace
