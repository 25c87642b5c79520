// A keyboard user's walk: Tab through every page and dialog of the program, in a light and a dark
// theme. Every stop must show that it has the focus (its pixels with the focus differ from its
// pixels without it, by more than a caret), Tab must leave every control (a text area that takes
// Tab as a character traps the walk), and the walk comes back to where it started. Each walk's
// stops are kept as one picture in $QUIMBRAL_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtTest/QTest>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "program.h"
#include "ui/lookup_page/lookup_page.h"
#include "ui/settings_page/theme_picker_dialog.h"

using namespace qm;

namespace {

struct Program : qm::testing::Program {
  Program(ui::UiContext& context, bool ready) : qm::testing::Program(context, options(ready)) { show(); }
  static qm::testing::ProgramOptions options(bool ready) {
    qm::testing::ProgramOptions options;
    options.saved_theme = qm::testing::SavedTheme::Ignored;
    options.ready = ready;
    return options;
  }
};

// The widget's name for a failure: its id, else its label, with its class.
std::string name_of(const QWidget* widget) {
  if (widget == nullptr) return "(nothing)";
  std::string name = widget->objectName().toStdString();
  if (name.empty()) name = "\"" + widget->accessibleName().toStdString() + "\"";
  return name + " (" + widget->metaObject()->className() + ")";
}

// The stop and a few pixels around it (a mark may sit just outside the control), as drawn in its
// window.
QImage picture_of(QWidget* stop) {
  QWidget* window = stop->window();
  const QRect area =
      QRect(stop->mapTo(window, QPoint(0, 0)), stop->size()).adjusted(-4, -4, 4, 4).intersected(window->rect());
  return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

long differing_pixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return long(a.width()) * a.height();
  long count = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) count += la[x] != lb[x] ? 1 : 0;
  }
  return count;
}

// More than a text caret (1 px by a line's height) changes where a focus mark is drawn.
constexpr long kLeastMark = 24;
// A walk longer than this has not come back: the chain loops short of its start.
constexpr int kMostStops = 120;

// The focused pictures of a walk side by side, in rows, for a person to look at.
QImage contact_sheet(const std::vector<QImage>& pictures) {
  constexpr int kWidth = 1200;
  constexpr int kGap = 8;
  int x = 0, y = 0, row_height = 0, height = 0;
  std::vector<QPoint> at;
  for (const QImage& p : pictures) {
    if (x > 0 && x + p.width() > kWidth) {
      x = 0;
      y += row_height + kGap;
      row_height = 0;
    }
    at.emplace_back(x, y);
    x += p.width() + kGap;
    row_height = std::max(row_height, p.height());
    height = std::max(height, y + p.height());
  }
  QImage sheet(kWidth, std::max(height, 1), QImage::Format_RGB32);
  sheet.fill(Qt::gray);
  QPainter painter(&sheet);
  for (std::size_t i = 0; i < pictures.size(); ++i) painter.drawImage(at[i], pictures[i]);
  return sheet;
}

// One place a keyboard user reaches: `open` shows it and returns its window, `close` puts the
// program back.
struct Walk {
  const char* name;
  std::function<QWidget*(Program&)> open;
  std::function<void(Program&)> close = [](Program&) {};
  bool ready = true;  // false: the startup gate
};

QWidget* page(Program& program, const char* tab) {
  program.click(tab);
  return program.root();
}

QWidget* open_dialog(Program& program, QDialog* dialog) {
  program.settle();
  return dialog;
}

void walk(Program& program, QWidget* window, const std::string& label) {
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << label << ": the window never became active";
  // What Tab can reach in the window: every shown, enabled control that takes Tab focus.
  int reachable = 0;
  for (const QWidget* w : window->findChildren<QWidget*>()) {
    reachable += (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && w->window() == window ? 1 : 0;
  }
  // The first stop is one the Tab key reached, as every later one is: the focus a window gives
  // on its activation is no keyboard focus and shows no mark.
  QWidget* start = QApplication::focusWidget();
  QTest::keyClick(start != nullptr && start->window() == window ? start : window, Qt::Key_Tab);
  QWidget* first = QApplication::focusWidget();
  if (reachable == 0) {
    // Nothing to reach (a dialog that only says why there is nothing to choose): Escape is its
    // way out, and no stop needs a mark.
    EXPECT_TRUE(first == nullptr || first->window() != window) << label << ": " << name_of(first);
    qm::testing::save_screenshot(window->grab().toImage(), "tab-walk-" + label + ".png");
    return;
  }
  ASSERT_NE(first, nullptr) << label << ": Tab gives nothing the focus";
  std::vector<QImage> pictures;
  std::set<std::string> unmarked;
  QWidget* stop = first;
  int stops = 0;
  do {
    ASSERT_EQ(stop->window(), window) << label << ": Tab left the window at " << name_of(stop);
    const QImage focused = picture_of(stop);
    stop->clearFocus();
    program.settle();
    const QImage plain = picture_of(stop);
    stop->setFocus(Qt::TabFocusReason);
    program.settle();
    pictures.push_back(focused);
    if (differing_pixels(focused, plain) < kLeastMark) unmarked.insert(name_of(stop));
    QTest::keyClick(stop, Qt::Key_Tab);
    program.settle();
    QWidget* next = QApplication::focusWidget();
    ASSERT_NE(next, nullptr) << label << ": Tab from " << name_of(stop) << " leaves nothing focused";
    if (reachable > 1) ASSERT_NE(next, stop) << label << ": Tab does not leave " << name_of(stop);
    stop = next;
  } while (stop != first && ++stops < kMostStops);
  EXPECT_EQ(stop, first) << label << ": the walk never came back to " << name_of(first);
  for (const std::string& name : unmarked) ADD_FAILURE() << label << ": no focus mark on " << name;
  qm::testing::save_screenshot(contact_sheet(pictures), "tab-walk-" + label + ".png");
}

TEST(TabWalk, EveryStopOfEveryPageAndDialogShowsItsFocus) {
  const std::vector<Walk> walks = {
      {"startup-gate", [](Program& p) { return p.root(); }, [](Program&) {}, false},
      {"home", [](Program& p) { return page(p, "tab-home"); }},
      {"lookup", [](Program& p) { return page(p, "tab-lookup"); }},
      {"history", [](Program& p) { return page(p, "tab-history"); }},
      {"dictionary", [](Program& p) { return page(p, "tab-dictionary"); }},
      {"settings", [](Program& p) { return page(p, "tab-settings"); }},
      {"debug",
       [](Program& p) {
         for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) p.window->record_version_click();
         p.window->open_debug_panel();
         p.settle();
         return p.root();
       }},
      {"feedback-dialog",
       [](Program& p) {
         p.window->open_feedback_dialog();
         return open_dialog(p, p.window->feedback_dialog());
       },
       [](Program& p) {
         p.window->feedback_dialog()->reject();
         p.settle();
       }},
      {"theme-picker-dialog",
       [](Program& p) -> QWidget* {
         p.click("tab-settings");
         p.window->settings_page().open_theme_picker(ui::ThemeMode::Light);
         return open_dialog(p, p.root()->findChild<ui::ThemePickerDialog*>());
       },
       [](Program& p) {
         if (auto* dialog = p.root()->findChild<ui::ThemePickerDialog*>()) dialog->reject();
         p.settle();
       }},
      {"dictionary-picker-dialog",
       [](Program& p) -> QWidget* {
         p.click("tab-lookup");
         p.window->lookup_page().open_dictionary_picker();
         return open_dialog(p, p.window->lookup_page().picker_dialog());
       },
       [](Program& p) {
         if (QDialog* dialog = p.window->lookup_page().picker_dialog()) dialog->reject();
         p.settle();
       }},
  };
  for (const auto appearance : {ui::ThemeAppearance::Light, ui::ThemeAppearance::Dark}) {
    const std::string mode = appearance == ui::ThemeAppearance::Light ? "light" : "dark";
    ui::UiContext context;
    context.root_font_px = 14;
    ASSERT_TRUE(ui::register_component_themes(context));
    ASSERT_TRUE(ui::apply_settings_theme({appearance, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
    for (const Walk& w : walks) {
      const std::string label = std::string(w.name) + "-" + mode;
      SCOPED_TRACE(label);
      Program program(context, w.ready);
      QWidget* window = w.open(program);
      ASSERT_NE(window, nullptr) << label << " did not open";
      walk(program, window, label);
      w.close(program);
    }
  }
}

}  // namespace
