#pragma once
// The Dictionary page: the library of dictionary packs (every catalog pack and every installed
// pack, one row each) with Install, Update or Remove, the live progress of a running install,
// the refreshing indicator and the last library issue. It draws only from the snapshot it is
// given and keeps no dictionary data of its own. The packs are rows of a list model painted by a
// delegate; each refresh brings the model to the snapshot with insertions, removals and
// changes of the rows that differ, so focus and scroll position survive and a progress event
// changes one row. Rows do not move under the pointer after a click of the user's own, and
// Remove asks first. It follows its source, the dictionaries' snapshot. Main thread only (the Qt
// GUI thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dictionary/dictionary_commands.h"
#include "dictionary/dictionary_snapshot.h"
#include "ui/page_source.h"
#include "ui/theme.h"

class QAbstractItemModel;
class QScrollArea;
class QWidget;

namespace qm::ui {

// What the page asks of the dictionary store: the store's own interface.
using DictionaryPageActions = dictionary::DictionaryCommands;
// Where the page reads what it draws; it changes with the dictionaries and with the saved card
// order and languages.
using DictionaryPageSource = PageSource<dictionary::DictionarySnapshot>;

// The progress bar's share for an install: 0 for an unknown total, else the bytes ratio, at
// least 0.03 once any byte arrived.
[[nodiscard]] float dictionary_install_progress_fraction(const dictionary::DictionaryInstallProgressState& progress);
// The percent text beside the phase: the download percent while downloading, "Ready" after.
[[nodiscard]] std::string dictionary_install_percent_text(const dictionary::DictionaryInstallProgressState& progress);

// One library row drawn on its own: a painted list of that one row. `on_action` runs on a click
// (or the accessible press) of its enabled button with the row's id and action kind; a
// disabled button does nothing.
using DictionaryRowAction = std::function<void(const std::string& pack_id, std::uint8_t kind)>;
[[nodiscard]] QWidget* render_installed_dictionary_pack_row(const dictionary::DictionaryLibraryPackSnapshot& row,
                                                            UiContext& ui, DictionaryRowAction on_action);

class DictionaryListModel;
class PaintedListView;

// The rows in `packs`' order, except while `held` (the order the user last clicked in) is given:
// then the packs `held` names keep their places, and the others follow in `packs`' order.
[[nodiscard]] std::vector<dictionary::DictionaryLibraryPackSnapshot> dictionary_rows_in_place(
    const std::vector<dictionary::DictionaryLibraryPackSnapshot>& packs, const std::vector<std::string>* held);

class DictionaryPage {
 public:
  // Drawn from `source` from the first refresh() on, and again on the turn after each change it
  // signals; the rows' buttons act on `actions`.
  DictionaryPage(UiContext& ui, DictionaryPageSource& source, DictionaryPageActions& actions);
  ~DictionaryPage();
  DictionaryPage(const DictionaryPage&) = delete;
  DictionaryPage& operator=(const DictionaryPage&) = delete;

  [[nodiscard]] QWidget* widget() const;
  // Reads the source and draws it unless it equals the snapshot drawn from it last.
  void refresh();
  void refresh(const dictionary::DictionarySnapshot& snapshot);
  // How often refresh() read the source, and how often it drew what it read.
  [[nodiscard]] std::uint64_t source_reads() const { return follower_->reads(); }
  [[nodiscard]] std::uint64_t draws() const { return follower_->draws(); }
  // The list of pack rows and its model.
  [[nodiscard]] PaintedListView* list() const { return list_; }
  [[nodiscard]] QAbstractItemModel* list_model() const;

 private:
  void show_count(const std::string& text);
  void show_issue(const std::optional<std::string>& issue);
  void show_skipped(const std::vector<dictionary::SkippedDictionaryPack>& skipped);
  void on_row_action(const std::string& pack_id, std::uint8_t kind);
  void ask_to_remove(const std::string& pack_id);
  void show_rows();
  // The pointer left the list, or the page was left: the rows take the snapshot's order again.
  void release_order();

  UiContext& ui_;
  DictionaryPageActions& actions_;
  QScrollArea* scroll_ = nullptr;
  QWidget* refreshing_ = nullptr;
  QWidget* count_holder_ = nullptr;
  QWidget* notice_holder_ = nullptr;
  QWidget* skipped_holder_ = nullptr;  // one notice per skipped pack file
  DictionaryListModel* model_ = nullptr;
  PaintedListView* list_ = nullptr;
  QWidget* empty_row_ = nullptr;
  QWidget* count_row_ = nullptr;
  QWidget* notice_ = nullptr;
  // The snapshot's rows, and the order they are shown in since the user's last click in the list
  // (an install moves its pack among the installed ones, and another pack's button would come
  // under the pointer): held until the pointer leaves the list or the page is left.
  std::vector<dictionary::DictionaryLibraryPackSnapshot> packs_;
  std::optional<std::vector<std::string>> held_order_;
  std::optional<std::string> shown_count_;
  std::optional<std::optional<std::string>> shown_issue_;
  std::optional<std::vector<dictionary::SkippedDictionaryPack>> shown_skipped_;
  std::unique_ptr<SourceFollower<dictionary::DictionarySnapshot>> follower_;
};

}  // namespace qm::ui
