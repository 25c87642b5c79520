#pragma once
// The Lookup page: the reading and translation languages, the AI Context switch, the order of
// the dictionary cards (drag a row's handle onto another row, or the handle's accessibility
// increment and decrement actions), each row's remove button and the add-dictionary picker
// dialog. It keeps nothing between refreshes but what it shows; every change goes through the
// settings commands or the card-order commands and comes back through its source, which it
// follows. Main thread only (the Qt GUI thread).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include "dictionary/card_order_commands.h"
#include "dictionary/dictionary_snapshot.h"
#include "settings/settings_commands.h"
#include "settings/settings_snapshot.h"
#include "settings/settings_state.h"
#include "ui/page_source.h"
#include "ui/theme.h"

class QAbstractButton;
class QFrame;
class QKeyEvent;
class QObject;
class QPoint;
class QScrollArea;
class QWidget;

namespace qm::ui {

class DictionaryPickerList;
class LanguageSelectWidget;

// A drag of one row's handle: the payload and the chip that follows the pointer.
struct DictionaryCardDrag {
  std::string dictionary_id;
  std::string title;
};

// Everything the page draws: the saved lookup preferences, and the dictionaries (the selected
// ones in card order and the language notice).
struct LookupPageView {
  settings::LookupPreferencesSnapshot preferences;
  dictionary::DictionarySnapshot dictionaries;
  bool operator==(const LookupPageView&) const = default;
};

// Where the page reads what it draws; it changes with the settings and the dictionaries.
using LookupPageSource = PageSource<LookupPageView>;

class LookupPage {
 public:
  // Drawn from `source` from the first refresh() on, and again on the turn after each change it
  // signals. The languages and the AI Context flag are saved through `settings`; the card order
  // through `card_order`.
  LookupPage(UiContext& ui, LookupPageSource& source, settings::SettingsCommands& settings,
             dictionary::CardOrderCommands& card_order);
  ~LookupPage();
  LookupPage(const LookupPage&) = delete;
  LookupPage& operator=(const LookupPage&) = delete;

  // The page's scroll area; owned by whoever it is added to.
  [[nodiscard]] QWidget* widget() const;
  // Reads the source and draws the parts that differ from the view drawn from it last.
  void refresh();
  // How often refresh() read the source, and how often it drew what it read.
  [[nodiscard]] std::uint64_t source_reads() const { return follower_->reads(); }
  [[nodiscard]] std::uint64_t draws() const { return follower_->draws(); }
  // Shows the saved languages and AI Context flag; widgets whose value did not change are left
  // alone (a select the user is typing in keeps its text and focus).
  void refresh(const settings::LookupPreferencesSnapshot& snapshot);
  // Shows the selected dictionaries in card order and the language notice.
  void refresh_dictionaries(const dictionary::DictionarySnapshot& snapshot);

  // Logs the opening and shows the picker dialog with the dictionaries that can be added.
  void open_dictionary_picker();
  // The dialog (built at the first opening) and its list.
  [[nodiscard]] QDialog* picker_dialog() const { return picker_dialog_; }
  [[nodiscard]] DictionaryPickerList* picker_list() const { return picker_list_; }

  [[nodiscard]] LanguageSelectWidget* source_select() const { return source_select_; }
  [[nodiscard]] LanguageSelectWidget* target_select() const { return target_select_; }
  // The drag in progress, if any.
  [[nodiscard]] const std::optional<DictionaryCardDrag>& active_drag() const { return drag_; }

 private:
  class HandleFilter;
  friend class HandleFilter;

  void confirm(settings::LookupLanguageSide side, std::optional<std::string> code);
  void show_language(settings::LookupLanguageSide side, const std::string& code);
  void show_notice(const std::optional<std::string>& notice);
  void show_recognition_notice(const std::optional<std::string>& notice);
  void show_rows(const std::vector<dictionary::SelectedDictionarySnapshot>& rows);
  QWidget* render_row(const dictionary::SelectedDictionarySnapshot& row);
  void build_picker_dialog();

  // The drag, driven by the handle's mouse events (the press grabs the mouse, so moves and the
  // release come to the handle wherever the pointer is).
  void start_drag(QWidget* handle, const QPoint& global);
  void move_drag(const QPoint& global);
  void finish_drag(const QPoint& global);
  void cancel_drag();
  // The row under the pointer, or none; `id` gets its dictionary id.
  QWidget* row_at(const QPoint& global, std::string* id) const;
  void set_drop_highlight(QWidget* row);
  // Alt+Up or Alt+Down on a row's handle: the move its accessibility actions make. True when the
  // key was such a move (carried out or not).
  bool move_row_by_key(QWidget* handle, const QKeyEvent& key);

  UiContext& ui_;
  settings::SettingsCommands& settings_;
  dictionary::CardOrderCommands& card_order_;
  QScrollArea* scroll_ = nullptr;
  QFrame* language_group_ = nullptr;
  QWidget* source_box_ = nullptr;
  QWidget* target_box_ = nullptr;
  QWidget* notice_ = nullptr;
  QWidget* language_row_ = nullptr;
  QWidget* recognition_notice_ = nullptr;  // under language_row_, while the language's model is missing
  LanguageSelectWidget* source_select_ = nullptr;
  LanguageSelectWidget* target_select_ = nullptr;
  QAbstractButton* ai_switch_ = nullptr;
  QFrame* rows_box_ = nullptr;
  QPointer<QDialog> picker_dialog_;  // a child of the window, which may go first
  DictionaryPickerList* picker_list_ = nullptr;
  QWidget* picker_list_box_ = nullptr;
  QWidget* picker_all_selected_ = nullptr;
  std::unique_ptr<HandleFilter> handle_filter_;
  std::optional<settings::LookupPreferencesSnapshot> shown_;
  std::optional<std::vector<dictionary::SelectedDictionarySnapshot>> rows_shown_;
  std::optional<std::optional<std::string>> notice_shown_;
  std::optional<DictionaryCardDrag> drag_;
  // The dictionary whose row moved by keyboard: its handle takes the focus again once the rows
  // are drawn in their new order.
  std::optional<std::string> refocus_handle_;
  QWidget* drag_chip_ = nullptr;
  QWidget* drop_row_ = nullptr;
  std::unique_ptr<SourceFollower<LookupPageView>> follower_;
};

}  // namespace qm::ui
