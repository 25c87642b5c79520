/*
 * Checks the real and the scripted source of the pointer's position: the Qt one against a cursor
 * the test moves itself, the scripted one against a short list of answers.
 */
#include "platform/fake/scripted_pointer.h"
#include "platform/pointer_qt.h"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

TEST(QtPointerPosition, ReadsNothingWithoutAnApplicationThenTheCursor) {
  // Made before the application exists and read again after, so it must look for one at each call,
  // not once when built.
  auto pointer = make_qt_pointer_position();
  EXPECT_EQ(pointer->current(), std::nullopt) << "no QGuiApplication yet";
  // QGuiApplication refers to argc and argv for its whole life, so these locals are declared
  // before it and outlive it.
  int argc = 1;
  char name[] = "pointer_test";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  QCursor::setPos(120, 80);
  EXPECT_EQ(pointer->current(), (PointerPoint{120, 80}));
  // Outside every screen, as in the gap beside a smaller monitor: still the pointer's position.
  ASSERT_EQ(QGuiApplication::screenAt(QPoint(5000, 4000)), nullptr);
  QCursor::setPos(5000, 4000);
  EXPECT_EQ(pointer->current(), (PointerPoint{5000, 4000}));
}

TEST(ScriptedPointerPosition, AnswersInOrderThenTheFallback) {
  ScriptedPointerPosition pointer;
  pointer.answers = {PointerPoint{1, 2}, std::nullopt};
  pointer.fallback = PointerPoint{5, 6};
  // The scripted nullopt uses up a turn like a real point, so the fallback 5,6 comes only on the
  // third read.
  EXPECT_EQ(pointer.current(), (PointerPoint{1, 2}));
  EXPECT_EQ(pointer.current(), std::nullopt);
  EXPECT_EQ(pointer.current(), (PointerPoint{5, 6}));
  EXPECT_EQ(pointer.reads, 3);
}

}  // namespace
}  // namespace qm::platform
