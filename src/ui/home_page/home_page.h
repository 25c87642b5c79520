#pragma once
// The Home page: the greeting, the lookup shortcut card (a way to Settings), the plan card and
// the five newest recorded lookups (a way to History). It keeps no data of its own: it follows
// its source (the account's card, the recent words with their relative times, the saved hotkey)
// and draws the parts whose values changed. Main thread only (the Qt GUI thread).
#include <cstdint>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/hotkey.h"
#include "account/account_commands.h"
#include "account/account_snapshot.h"
#include "platform/clipboard.h"
#include "ui/page_source.h"
#include "ui/theme.h"

class QFrame;
class QPushButton;
class QWidget;

namespace qm::ui {

// One recorded lookup as the list shows it; the history fills it.
struct RecentWordView {
  std::uint64_t id = 0;
  std::string word;
  std::string result;
  std::string language_pair;
  std::string recency;
  bool operator==(const RecentWordView&) const = default;
};

struct HomePanelSnapshot {
  account::AccountCardPresentation account_card;
  std::vector<RecentWordView> recent_words;  // at most five, newest first
  hotkey::LookupHotkey hotkey;
  // What the session limits, shown above the cards: set in a Wayland session whose XWayland lets
  // the screen be read (home_wayland_notice).
  std::optional<std::string> session_notice;
  bool operator==(const HomePanelSnapshot&) const = default;
};

// The notice of a Wayland session where start-up could read the screen: what XWayland shows, and
// when the hotkey fires. Names the README's section on what Quimbral does not do on Linux.
[[nodiscard]] std::string home_wayland_notice();

// Where the page reads what it draws; it changes with the account, the history, the saved
// settings and the clock of the relative times.
using HomePageSource = PageSource<HomePanelSnapshot>;

// Where the page's two links lead; the main window implements them by selecting the tab.
class HomePageLinks {
 public:
  virtual ~HomePageLinks() = default;
  virtual void open_settings() = 0;
  virtual void open_history() = 0;
};

// One row of the list, with the element id `id`.
[[nodiscard]] QWidget* render_recent_word_row(std::string_view id, std::string_view word, std::string_view result,
                                              std::string_view language_pair, std::string_view recency,
                                              UiContext& context);
[[nodiscard]] QWidget* render_recent_words_empty_state(UiContext& context);
// The plan card with the given id and `action` (may be null) in the button's place.
[[nodiscard]] QFrame* render_home_account_card_preview(std::string_view id, std::string_view title,
                                                       std::vector<std::string> lines, bool attention,
                                                       QWidget* action, UiContext& context);
// The card's button for the action; null for AccountCardAction::None.
[[nodiscard]] QPushButton* render_account_card_action(account::AccountCardAction action, UiContext& context);

class HomePage {
 public:
  // Drawn from `source` from the first refresh() on, and again on the turn after each change it
  // signals. The plan card acts on `account`, and copies the sign-in address no browser opened
  // to `clipboard`; the links go to `links`.
  HomePage(UiContext& ui, HomePageSource& source, account::AccountCommands& account, platform::Clipboard& clipboard,
           HomePageLinks& links);
  ~HomePage();
  HomePage(const HomePage&) = delete;
  HomePage& operator=(const HomePage&) = delete;

  [[nodiscard]] QWidget* widget() const { return root_; }
  // Reads the source and draws it unless it equals the snapshot drawn from it last.
  void refresh();
  // Draws `snapshot`: only the parts that differ from the ones shown.
  void refresh(const HomePanelSnapshot& snapshot);
  // How often refresh() read the source, and how often it drew what it read.
  [[nodiscard]] std::uint64_t source_reads() const { return follower_->reads(); }
  [[nodiscard]] std::uint64_t draws() const { return follower_->draws(); }

 private:
  // The parts the constructor builds once; each sets the members that refresh draws into.
  [[nodiscard]] QFrame* make_shortcut_card();
  [[nodiscard]] QFrame* make_recent_words();
  [[nodiscard]] QFrame* make_recent_words_viewport();
  void show_hotkey(const hotkey::LookupHotkey& hotkey);
  void show_session_notice(const std::optional<std::string>& notice);
  void show_plan_card(const account::AccountCardPresentation& card);
  void show_recent_words(const std::vector<RecentWordView>& words);
  void run(account::AccountCardAction action);

  UiContext& ui_;
  account::AccountCommands& account_;
  platform::Clipboard& clipboard_;
  HomePageLinks& links_;
  QWidget* root_ = nullptr;
  QFrame* session_notice_box_ = nullptr;
  QWidget* session_notice_ = nullptr;
  QFrame* summary_row_ = nullptr;
  QFrame* shortcut_content_ = nullptr;
  QWidget* keycaps_ = nullptr;
  QWidget* plan_card_ = nullptr;
  QPushButton* see_all_ = nullptr;
  QFrame* rows_ = nullptr;
  std::optional<HomePanelSnapshot> shown_;
  std::unique_ptr<SourceFollower<HomePanelSnapshot>> follower_;
};

}  // namespace qm::ui
