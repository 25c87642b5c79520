/*
 * Checks how copy_text_to_clipboard reaches its outcome: it writes the text, reads the clipboard
 * back and compares the two. A scripted clipboard supplies chosen read-backs first, then Qt's own
 * clipboard does the round trip.
 */
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>

#include "platform/clipboard_qt.h"
#include "platform/fake/scripted_clipboard.h"

using namespace qm::platform;

TEST(ClipboardCopy, Outcomes) {
  ScriptedClipboard clipboard;
  EXPECT_EQ(copy_text_to_clipboard(clipboard, "héllo"), ClipboardCopyOutcome::copied());
  EXPECT_EQ(clipboard.written, std::vector<std::string>{"héllo"});

  clipboard.read_back = {std::nullopt};
  EXPECT_EQ(copy_text_to_clipboard(clipboard, "abc"), ClipboardCopyOutcome::read_back_unavailable());

  // The mismatch carries the written length first and the length read back second, here 3 and 4.
  clipboard.read_back = {std::string("abcd")};
  EXPECT_EQ(copy_text_to_clipboard(clipboard, "abc"), ClipboardCopyOutcome::read_back_mismatch(3, 4));

  clipboard.read_back = {std::string("xyz")};
  EXPECT_EQ(copy_text_to_clipboard(clipboard, "abc"), ClipboardCopyOutcome::read_back_mismatch(3, 3))
      << "same length, other bytes";

  EXPECT_EQ(copy_text_to_clipboard(nullptr, "abc"), ClipboardCopyOutcome::read_back_unavailable())
      << "without a clipboard nothing can be read back";
}

TEST(ClipboardCopy, QtClipboardReadsBackWhatItWrote) {
  // QGuiApplication keeps a reference to argc and uses argv while it lives, so these locals must
  // outlive it.
  int argc = 1;
  char name[] = "clipboard_test";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  QtClipboard clipboard;
  const std::string text = "Quimbral VEXA startup diagnostics\nVersion: 0.12.1. — ünïcode";
  EXPECT_EQ(copy_text_to_clipboard(clipboard, text), ClipboardCopyOutcome::copied());
}
