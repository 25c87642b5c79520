#pragma once
// Looking at and driving a widget tree the way the UI tests do: widgets found by their object
// names (the ids the design gives them), buttons clicked by id, the texts drawn, the layouts
// settled now rather than over several event-loop turns, and pictures kept for a person to look
// at in $QUIMBRAL_SCREENSHOT_DIR (scripts/test.sh sets it to build/screenshots). Main thread only.
// Painted list rows are not widgets; element_lookup.h finds those through the accessibility tree.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/executor.h"
#include "element_lookup.h"
#include "ui/painted_list/painted_list.h"

namespace qm::testing {

// The widget named `id` under `root`, or nullptr with no failure: for checks that it is absent.
template <class T = QWidget>
[[nodiscard]] T* try_find(const QWidget* root, const std::string& id) {
  return root->findChild<T*>(QString::fromStdString(id));
}

// The widget named `id` under `root`; when there is none (or it is not a T) the test fails,
// naming the id, and the result is nullptr.
template <class T = QWidget>
T* find(const QWidget* root, const std::string& id) {
  T* found = try_find<T>(root, id);
  EXPECT_NE(found, nullptr) << id;
  return found;
}

[[nodiscard]] inline bool has(const QWidget* root, const std::string& id) { return try_find(root, id) != nullptr; }

// There and shown, as far as the widget tree goes (the widget and its parents up to `root`).
[[nodiscard]] inline bool shown(const QWidget* root, const std::string& id) {
  const QWidget* found = try_find(root, id);
  return found && found->isVisibleTo(root);
}

// Clicks the button named `id`, as a user does; the test stops here when it is missing or disabled.
inline void click(const QWidget* root, const std::string& id) {
  auto* button = find<QAbstractButton>(root, id);
  ASSERT_NE(button, nullptr) << id;
  ASSERT_TRUE(button->isEnabled()) << id;
  button->click();
}

// A screen reader's Toggle on `widget`; the test stops here when the widget offers none.
inline void accessible_toggle(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  ASSERT_NE(accessible, nullptr);
  ASSERT_NE(accessible->actionInterface(), nullptr);
  ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

// The texts shown inside `root`, in tree order: every visible label's, and the texts of the
// painted lists' rows.
[[nodiscard]] inline std::vector<std::string> texts_in(const QWidget* root) {
  std::vector<std::string> out;
  for (auto* widget : root->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(root)) continue;
    if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
      out.push_back(label->text().toStdString());
    } else if (auto* list = dynamic_cast<ui::PaintedListView*>(widget)) {
      for (auto& text : texts_under(QAccessible::queryAccessibleInterface(list))) out.push_back(std::move(text));
    }
  }
  return out;
}

[[nodiscard]] inline bool shows_text(const QWidget* root, const std::string& text) {
  const auto all = texts_in(root);
  return std::find(all.begin(), all.end(), text) != all.end();
}

// Activates every layout in the tree, innermost first, with no event delivered: what a layout
// request would do on the next turns of the event loop, at once (benchmarks time it alone).
inline void activate_layouts(QWidget* root) {
  auto layouts = root->findChildren<QLayout*>();
  for (auto it = layouts.rbegin(); it != layouts.rend(); ++it) (*it)->activate();
  if (root->layout()) root->layout()->activate();
}

// Lays out the whole tree now: the queued events first, then every layout, then what that posted.
inline void lay_out(QWidget* root) {
  QApplication::processEvents();
  activate_layouts(root);
  QApplication::processEvents();
}

// The lines a word-wrapped label's text breaks into at the width it has, as the label lays them
// out: the start and length of each in the label's text.
struct WrappedLine {
  qsizetype start = 0, length = 0;
};
[[nodiscard]] inline std::vector<WrappedLine> wrapped_lines(const QLabel& label) {
  QTextLayout layout(label.text(), label.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  std::vector<WrappedLine> lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label.contentsRect().width());
    lines.push_back({line.textStart(), line.textLength()});
  }
  layout.endLayout();
  return lines;
}

// The first line of the label, wrapped at its width, that starts inside `first` … `last` (from the
// first character of the one to the last of the other), or nothing: a name the wrap must keep whole.
[[nodiscard]] inline std::optional<QString> line_starting_inside(const QLabel& label, const QString& first,
                                                                 const QString& last) {
  const QString text = label.text();
  const qsizetype start = text.indexOf(first);
  const qsizetype end = text.indexOf(last, start) + last.size();
  if (start < 0 || end < start + last.size()) return QStringLiteral("(the name is not in the text)");
  for (const auto& line : wrapped_lines(label)) {
    if (line.start > start && line.start < end) return text.mid(line.start, line.length);
  }
  return std::nullopt;
}

// Delivers the calls posted to the event loop (a window's coalesced refresh) and nothing else:
// no timer, no deferred delete, no pass of the loop.
inline void deliver_posted() { QCoreApplication::sendPostedEvents(); }

// Delivers what is queued on the event loop: posted calls, the widgets deleted later, then one
// pass of the loop (timers due, idle work).
inline void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Runs `main`'s jobs (the stores' replies and notifications) and the posted calls until neither
// has work left, then as settle() above.
inline void settle(core::ManualExecutor& main) {
  do {
    main.run_all();
    QCoreApplication::sendPostedEvents();
  } while (main.pending() > 0);
  settle();
}

// Counts the paint events the widgets under `root` (and `root`) receive, by the widget's id: its
// object name, or for a widget without one its nearest named ancestor's followed by ">" and its
// class ("history-entries>QWidget", a view's viewport). The widgets are those there when it is
// made; each is counted as long as it lives.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* root) {
    watch(root);
    for (auto* widget : root->findChildren<QWidget*>()) watch(widget);
  }
  // The ids painted since the last clear(), each with how often.
  [[nodiscard]] const std::map<std::string, int>& painted() const { return painted_; }
  [[nodiscard]] int count(const std::string& id) const {
    const auto it = painted_.find(id);
    return it == painted_.end() ? 0 : it->second;
  }
  void clear() { painted_.clear(); }

  // The id a widget is counted under.
  [[nodiscard]] static std::string id_of(const QWidget* widget) {
    if (!widget->objectName().isEmpty()) return widget->objectName().toStdString();
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
      if (!up->objectName().isEmpty()) return up->objectName().toStdString() + ">" + widget->metaObject()->className();
    }
    return widget->metaObject()->className();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++painted_[ids_[watched]];
    return false;
  }

 private:
  void watch(QWidget* widget) {
    ids_[widget] = id_of(widget);
    widget->installEventFilter(this);
    QObject::connect(widget, &QObject::destroyed, this, [this](QObject* gone) { ids_.erase(gone); });
  }
  std::map<const QObject*, std::string> ids_;
  std::map<std::string, int> painted_;
};

// Paints what the window's backing store holds as changed, as the event loop does on its next
// turn: the layouts and geometry changes the last events asked for, then the update request of
// every window, each widget drawing only its dirty region. Nothing else of the loop runs.
inline void paint_changes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// The folder for pictures, or none when $QUIMBRAL_SCREENSHOT_DIR is unset.
[[nodiscard]] inline std::optional<std::filesystem::path> screenshot_dir() {
  const char* dir = std::getenv("QUIMBRAL_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

// Keeps `image` as `name` (a file name with its extension) in the screenshot folder; nothing when
// there is none. A save that fails fails the test.
inline void save_screenshot(const QImage& image, const std::string& name) {
  const auto dir = screenshot_dir();
  if (!dir) return;
  const std::string path = (*dir / name).string();
  EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
}

// The widget, laid out, as it is drawn.
inline void save_screenshot(QWidget* widget, const std::string& name) {
  if (!screenshot_dir()) return;
  lay_out(widget);
  save_screenshot(widget->grab().toImage(), name);
}

}  // namespace qm::testing
