// The Home page over snapshot values and recording account actions: the shortcut card, the plan
// card per account state and the recent words, empty and full.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "page_fixtures.h"
#include "page_test_support.h"
#include "ui/design/primitives.h"
#include "ui/home_page/home_page.h"
#include "platform/fake/scripted_clipboard.h"

using namespace qm;
using namespace qm::ui;
using namespace qm::ui::testing;

namespace {

struct RecordingAccount final : account::AccountCommands {
  ScriptedSource<HomePanelSnapshot> source;  // the tests draw the page themselves
  std::vector<std::string> calls;
  void sign_in() override { calls.push_back("sign_in"); }
  void cancel_sign_in() override { calls.push_back("cancel_sign_in"); }
  void sign_out() override { calls.push_back("sign_out"); }
  void retry_account_check() override { calls.push_back("retry"); }
  void open_upgrade_link() override { calls.push_back("upgrade"); }
  void open_manage_billing_link() override { calls.push_back("manage"); }
};

// Where the page's links lead, in order.
struct RecordingLinks final : HomePageLinks {
  std::vector<std::string>& links;
  explicit RecordingLinks(std::vector<std::string>& into) : links(into) {}
  void open_settings() override { links.push_back("settings"); }
  void open_history() override { links.push_back("history"); }
};

struct HomeFixture {
  std::unique_ptr<UiContext> ui = themed_context();
  RecordingAccount account;
  std::vector<std::string> links;
  RecordingLinks recording_links{links};
  platform::ScriptedClipboard clipboard;
  HomePage page{*ui, account.source, account, clipboard, recording_links};
  Host host{page.widget(), {1000, 640}};
  QWidget* root() const { return page.widget(); }
  void show(const HomePanelSnapshot& snapshot) {
    page.refresh(snapshot);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
};

HomePanelSnapshot snapshot_of(const account::AccountSnapshot& account, std::vector<RecentWordView> words) {
  return {account.card, std::move(words), hotkey::LookupHotkey{}};
}

}  // namespace

TEST(HomePage, FrameTextsAndTheShortcutCard) {
  HomeFixture f;
  f.show(snapshot_of(signed_out(), {}));
  EXPECT_EQ(label_of(f.root(), "home-panel-header"), "Welcome: Look up any word on your screen.");
  EXPECT_EQ(label_of(f.root(), "home-summary-cards"), "Home summary");
  EXPECT_EQ(label_of(f.root(), "home-lookup-shortcut-card"), "Lookup shortcut. Click to change in Settings.");
  EXPECT_EQ(label_of(f.root(), "home-lookup-shortcut-keycaps"), "Lookup shortcut Super+Alt+S");
  EXPECT_EQ(find(f.root(), "home-lookup-shortcut-card")->height(), 104);

  QWidget* card = find(f.root(), "home-lookup-shortcut-card");
  QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
  EXPECT_EQ(f.links, (std::vector<std::string>{"settings"})) << "a click anywhere on the card opens Settings";

  // A screen reader finds a button with a press action, and pressing it opens Settings too.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(card);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Lookup shortcut. Click to change in Settings.");
  ASSERT_NE(accessible->actionInterface(), nullptr);
  EXPECT_EQ(accessible->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(f.links, (std::vector<std::string>{"settings", "settings"}));

  hotkey::LookupHotkey changed{*hotkey::LookupHotkeyKey::from_letter('K'), true, false, true, false};
  auto next = snapshot_of(signed_out(), {});
  next.hotkey = changed;
  f.show(next);
  EXPECT_EQ(label_of(f.root(), "home-lookup-shortcut-keycaps"), "Lookup shortcut Super+Shift+K");
  EXPECT_EQ(f.root()->findChildren<QWidget*>("home-lookup-shortcut-keycaps").size(), 1);
}

TEST(HomePage, PlanCardFollowsTheAccount) {
  const struct {
    const char* description;
    account::AccountSnapshot account;
    const char* label;
    const char* button;  // nullptr: no button
    const char* button_label;
    std::vector<std::string> expected_calls;
  } cases[] = {
      {"signed out offers sign-in", signed_out(), "AI Context: Enable AI Context lookup.", "home-sign-in",
       "Sign in to Quimbral", {"sign_in"}},
      {"Free with its allowance offers the upgrade", free_account(),
       "Free Plan: 12 welcome lookups left then 5 free per day (keeps up to 20)", "home-upgrade-plan",
       "Upgrade account", {"upgrade"}},
      {"Pro offers billing", pro_account(), "Quimbral Pro: Unlimited Context", "home-manage-billing",
       "Manage Quimbral billing", {"manage"}},
      {"checking: no button",
       account::AccountSnapshot::compute(account::AuthState::checking(), account::AccountStatus::signed_out()),
       "Account: Checking account status...", nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    HomeFixture f;
    f.show(snapshot_of(c.account, {}));
    EXPECT_EQ(label_of(f.root(), "home-plan-card"), c.label);
    for (const char* id : {"home-sign-in", "home-upgrade-plan", "home-manage-billing", "home-sign-in-retry",
                           "home-account-retry"}) {
      EXPECT_EQ(has(f.root(), id), c.button != nullptr && std::string(id) == c.button) << id;
    }
    if (c.button) {
      EXPECT_EQ(label_of(f.root(), c.button), c.button_label);
      click(f.root(), c.button);
    }
    EXPECT_EQ(f.account.calls, c.expected_calls);
  }
}

TEST(HomePage, PastDueLinesUseTheWarningColour) {
  HomeFixture f;
  f.show(snapshot_of(pro_account(account::SubscriptionStatus::PastDue), {}));
  design::TextBox* line = nullptr;
  for (auto* box : design::text_boxes_in(find(f.root(), "home-plan-card"))) {
    if (box->text() == "Payment past due") line = box;
  }
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->palette().color(QPalette::WindowText), f.ui->theme.color("warning.background"));
  EXPECT_TRUE(has(f.root(), "home-manage-billing"));
}

TEST(HomePage, RecentWordsEmptyAndFull) {
  HomeFixture f;
  f.show(snapshot_of(signed_out(), {}));
  EXPECT_EQ(label_of(f.root(), "home-recent-words-empty-state"), "No recent words yet");
  EXPECT_TRUE(find(f.root(), "home-recent-words-see-all")->isHidden()) << "no See all without entries";
  EXPECT_EQ(find(f.root(), "home-recent-words-rows")->findChildren<QWidget*>(QRegularExpression("^home-recent-word-\\d+$")).size(), 0);

  f.show(snapshot_of(signed_out(), five_recent_words()));
  EXPECT_FALSE(has(f.root(), "home-recent-words-empty-state"));
  const auto rows =
      find(f.root(), "home-recent-words-rows")->findChildren<QWidget*>(QRegularExpression("^home-recent-word-\\d+$"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]->objectName(), "home-recent-word-41") << "newest first, ids carry the entry ids";
  EXPECT_EQ(rows[4]->objectName(), "home-recent-word-12");
  EXPECT_EQ(label_of(f.root(), "home-recent-word-41"), "ephemeral: lasting a very short time; English to Russian; Just now");
  EXPECT_EQ(label_of(f.root(), "home-recent-word-12-result"), "Dictionary result saved.");
  EXPECT_EQ(label_of(f.root(), "home-recent-word-37-language-pair"), "French to English");
  EXPECT_EQ(find(f.root(), "home-recent-word-38-recency")->width(), 96);
  for (QWidget* row : rows) EXPECT_GE(row->height(), 64);
  QWidget* see_all = find(f.root(), "home-recent-words-see-all");
  EXPECT_TRUE(see_all->isVisible());
  click(f.root(), "home-recent-words-see-all");
  EXPECT_EQ(f.links, (std::vector<std::string>{"history"}));
}

TEST(HomePage, LongTextsStayOnOneLine) {
  HomeFixture f;
  const std::string long_word(200, 'w');
  f.show(snapshot_of(signed_out(),
                     {{7, long_word, std::string(300, 'r'), "English to Russian", "Just now"},
                      {6, "empty result", "", "English to Russian", "1m ago"}}));
  auto* word = find<design::TextBox>(f.root(), "home-recent-word-7-word");
  EXPECT_LT(word->height(), 2 * word->fontMetrics().lineSpacing());
  EXPECT_LE(find(f.root(), "home-recent-word-7")->width(), 900) << "the row stays inside the page";
  EXPECT_EQ(find(f.root(), "home-recent-word-7-recency")->width(), 96);
  EXPECT_EQ(label_of(f.root(), "home-recent-word-6"), "empty result: ; English to Russian; 1m ago");
}

// A browser took the sign-in page and then crashed: the card still shows the address with Copy,
// and Cancel ends the sign-in.
TEST(HomePage, AWaitingSignInShowsItsAddressCopyAndCancel) {
  const std::string url = "https://quimbral.app/login?redirect=%2Fauth%2Fdesktop%3Fport%3D40124";
  const auto account =
      account::AccountSnapshot::compute(account::AuthState::signing_in(), account::AccountStatus::signed_out(), "", url);
  HomeFixture f;
  f.show(snapshot_of(account, {}));
  EXPECT_NE(label_of(f.root(), "home-plan-card").find(url), std::string::npos);
  click(f.root(), "home-copy-sign-in-url");
  EXPECT_EQ(f.clipboard.written, std::vector<std::string>{url});
  EXPECT_EQ(label_of(f.root(), "home-cancel-sign-in"), "Cancel signing in");
  click(f.root(), "home-cancel-sign-in");
  EXPECT_EQ(f.account.calls, std::vector<std::string>{"cancel_sign_in"});
  if (!qm::testing::screenshot_dir()) return;
  for (const auto& [name, appearance] :
       {std::pair{"light", ThemeAppearance::Light}, std::pair{"dark", ThemeAppearance::Dark}}) {
    auto ui = themed_context("Quimbral Light", appearance);
    RecordingAccount actions;
    std::vector<std::string> links;
    RecordingLinks recording_links{links};
    platform::ScriptedClipboard clipboard;
    HomePage page{*ui, actions.source, actions, clipboard, recording_links};
    Host host{page.widget(), {1000, 640}};
    page.refresh(snapshot_of(account, {}));
    qm::testing::settle();
    qm::testing::save_screenshot(page.widget(), std::string("home-sign-in-waiting-") + name + ".png");
  }
}

// No browser took the sign-in page: the card shows the address and its Copy button puts it on the
// clipboard, without asking the account for anything.
TEST(HomePage, TheUnopenedSignInAddressIsShownWithACopyButton) {
  const std::string url = "https://quimbral.app/login?redirect=%2Fauth%2Fdesktop%3Fport%3D40123";
  const auto account =
      account::AccountSnapshot::compute(account::AuthState::signing_in(), account::AccountStatus::signed_out(), url);
  HomeFixture f;
  f.show(snapshot_of(account, {}));
  EXPECT_NE(label_of(f.root(), "home-plan-card").find(url), std::string::npos);
  ASSERT_TRUE(has(f.root(), "home-copy-sign-in-url"));
  EXPECT_EQ(label_of(f.root(), "home-copy-sign-in-url"), "Copy the sign-in address");
  click(f.root(), "home-copy-sign-in-url");
  EXPECT_EQ(f.clipboard.written, std::vector<std::string>{url});
  EXPECT_TRUE(f.account.calls.empty());
  ASSERT_TRUE(has(f.root(), "home-cancel-sign-in")) << "a waiting sign-in always has a way out";
  click(f.root(), "home-cancel-sign-in");
  EXPECT_EQ(f.account.calls, std::vector<std::string>{"cancel_sign_in"});

  if (!qm::testing::screenshot_dir()) return;
  for (const auto& [name, appearance] :
       {std::pair{"light", ThemeAppearance::Light}, std::pair{"dark", ThemeAppearance::Dark}}) {
    auto ui = themed_context("Quimbral Light", appearance);
    RecordingAccount actions;
    std::vector<std::string> links;
    RecordingLinks recording_links{links};
    platform::ScriptedClipboard clipboard;
    HomePage page{*ui, actions.source, actions, clipboard, recording_links};
    Host host{page.widget(), {1000, 640}};
    page.refresh(snapshot_of(account, {}));
    qm::testing::settle();
    qm::testing::save_screenshot(page.widget(), std::string("home-sign-in-without-browser-") + name + ".png");
  }
}

// The page follows its source: the signals of one turn give one read on the next, a snapshot equal
// to the one drawn is not drawn again, and a signal after the page is gone (its widget kept by
// its window) reads nothing.
TEST(HomePage, FollowsItsSourceUntilItGoes) {
  auto ui = themed_context();
  RecordingAccount account;
  std::vector<std::string> links;
  RecordingLinks recording_links{links};
  platform::ScriptedClipboard clipboard;
  account.source.value = snapshot_of(signed_out(), {});
  auto page = std::make_unique<HomePage>(*ui, account.source, account, clipboard, recording_links);
  Host host{page->widget(), {1000, 640}};
  page->refresh();
  EXPECT_EQ(page->draws(), 1u);
  EXPECT_EQ(qm::testing::try_find(page->widget(), "home-recent-word-41"), nullptr);

  for (int i = 0; i < 3; ++i) account.source.changed();
  EXPECT_EQ(page->source_reads(), 1u) << "read on the next turn, not at the signal";
  qm::testing::deliver_posted();
  EXPECT_EQ(page->source_reads(), 2u) << "three signals, one read";
  EXPECT_EQ(page->draws(), 1u) << "unchanged: not drawn";

  account.source.set(snapshot_of(signed_out(), five_recent_words()));
  qm::testing::deliver_posted();
  EXPECT_EQ(page->draws(), 2u);
  EXPECT_NE(qm::testing::try_find(page->widget(), "home-recent-word-41"), nullptr);

  const auto reads = account.source.reads;
  page.reset();  // the root widget stays in the host's window
  account.source.changed();
  qm::testing::deliver_posted();
  EXPECT_EQ(account.source.reads, reads);
}

namespace {

// The stop and a few pixels around it (its ring may sit on its edge), as drawn in its window.
QImage around(QWidget* stop) {
  QWidget* window = stop->window();
  const QRect area =
      QRect(stop->mapTo(window, QPoint(0, 0)), stop->size()).adjusted(-4, -4, 4, 4).intersected(window->rect());
  return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

long pixels_apart(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return long(a.width()) * a.height();
  long count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  }
  return count;
}

std::string stop_name(const QWidget* w) {
  if (w == nullptr) return "(nothing)";
  return w->objectName().isEmpty() ? "\"" + w->accessibleName().toStdString() + "\"" : w->objectName().toStdString();
}

}  // namespace

// A keyboard user Tabs through Home with recent words and a plan card that has a button: the
// stops come in the page's order, and every one, "See all" and the plan card's button among
// them, shows that it has the focus all around it (a ring in the colour of the button's own fill
// shows only at its corners).
TEST(HomePage, EveryTabStopShowsItsFocus) {
  const struct {
    const char* description;
    account::AccountSnapshot account;
  } cases[] = {
      {"a free plan with Upgrade", free_account()},
      {"signed out, with Sign in", signed_out()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    HomeFixture f;
    f.show(snapshot_of(c.account, five_recent_words()));
    f.host.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.host.window.get()));
    QWidget* card = find(f.root(), "home-lookup-shortcut-card");
    card->setFocus(Qt::TabFocusReason);
    QTest::keyClick(card, Qt::Key_Tab);  // the walk starts where Tab has been pressed
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), card);
    std::vector<std::string> walked;
    QWidget* stop = card;
    for (int i = 0; i < 12; ++i) {
      walked.push_back(stop_name(stop));
      const QImage focused = around(stop);
      stop->clearFocus();
      QApplication::processEvents();
      const QImage plain = around(stop);
      stop->setFocus(Qt::TabFocusReason);
      QApplication::processEvents();
      // A mark a user sees runs around the control, not only a few pixels at its corners.
      const long perimeter = 2L * (stop->width() + stop->height());
      EXPECT_GE(pixels_apart(focused, plain), perimeter / 2) << "no focus mark around " << stop_name(stop);
      if (qobject_cast<QPushButton*>(stop) != nullptr) {
        qm::testing::save_screenshot(focused.scaled(focused.size() * 3), "home-focus-" + stop_name(stop) + "-light.png");
      }
      QTest::keyClick(stop, Qt::Key_Tab);
      QApplication::processEvents();
      stop = QApplication::focusWidget();
      ASSERT_NE(stop, nullptr);
      if (stop == card) break;
    }
    EXPECT_EQ(stop, card) << "the walk comes back";
    // In the order of the page: the two cards side by side, then the recent words below.
    const std::string plan = c.account.card.action == account::AccountCardAction::Upgrade ? "home-upgrade-plan" : "home-sign-in";
    EXPECT_EQ(walked, (std::vector<std::string>{"home-lookup-shortcut-card", plan, "home-recent-words-see-all"}));
  }
}

// A Wayland session whose XWayland let start-up read the screen: Home says, above the cards, that
// only windows of X11 programs can be read and when the hotkey fires, and names the README's
// section. The notice goes again when the snapshot no longer has it.
TEST(HomePage, AWaylandSessionsLimitsAreSaidAboveTheCards) {
  HomeFixture f;
  HomePanelSnapshot snapshot = snapshot_of(signed_out(), {});
  f.show(snapshot);
  EXPECT_FALSE(has(f.root(), "home-session-notice"));
  EXPECT_FALSE(find(f.root(), "home-session-notice-box")->isVisible()) << "no room taken without a notice";

  snapshot.session_notice = home_wayland_notice();
  f.show(snapshot);
  const std::string notice = label_of(f.root(), "home-session-notice");
  EXPECT_NE(notice.find("only the windows of X11 programs"), std::string::npos) << notice;
  EXPECT_NE(notice.find("only while one of them has the focus"), std::string::npos) << notice;
  EXPECT_NE(notice.find("\"What it does not do on Linux\""), std::string::npos) << notice;
  EXPECT_TRUE(find(f.root(), "home-session-notice")->isVisible());
  EXPECT_LT(find(f.root(), "home-session-notice")->mapTo(f.root(), QPoint()).y(),
            find(f.root(), "home-summary-cards")->mapTo(f.root(), QPoint()).y())
      << "above the cards";

  snapshot.session_notice.reset();
  f.show(snapshot);
  EXPECT_FALSE(has(f.root(), "home-session-notice"));
}
