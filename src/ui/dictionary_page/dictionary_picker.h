#pragma once
// The add-dictionary picker: the installed packs that are not yet among the selected cards,
// filtered by a typed query. `DictionaryPickerDelegate` is the list's value (options, the
// matches of the current query, the highlighted entry) and draws one entry;
// `DictionaryPickerList` is the searchable list built on it, which a dialog can host and reuse:
// `reset_for_open` before every opening. The matches are rows of a list model painted by a
// delegate; a new query removes and inserts rows, it builds no widgets. Main thread only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QtWidgets/QWidget>

#include "dictionary/dictionary_snapshot.h"
#include "ui/theme.h"

class QLineEdit;
class QScrollArea;

namespace qm::ui {

class PaintedListView;
class PickerListModel;

struct PickerListIndex {
  std::size_t section = 0;
  std::size_t row = 0;
  std::size_t column = 0;
  bool operator==(const PickerListIndex&) const = default;
};

class DictionaryPickerDelegate {
 public:
  using Option = dictionary::DictionaryPickerOptionSnapshot;

  // The options offered at creation, no selection and no matches until the first match_query.
  explicit DictionaryPickerDelegate(std::vector<Option> options = {}) : options_(std::move(options)) {}

  // The query trimmed of Unicode white space and lower-cased; an empty query matches every
  // option, any other one an option whose lower-cased title, language pair label or id contains
  // it. The matches keep the options' order; the first is highlighted, none when nothing matches.
  void match_query(std::string_view query);
  // Takes the given options and matches the empty query.
  void reset_for_open(std::vector<Option> options);

  [[nodiscard]] const std::vector<Option>& options() const { return options_; }
  [[nodiscard]] const std::vector<Option>& matches() const { return matches_; }
  [[nodiscard]] const std::optional<PickerListIndex>& selected_index() const { return selected_index_; }
  [[nodiscard]] std::size_t item_count() const { return matches_.size(); }
  // Highlights the match at `row`; a row past the matches is ignored.
  void select_row(std::size_t row);

  // The entry of the match at `row` drawn on its own (a painted list of that one entry), or
  // nullptr past the matches.
  [[nodiscard]] QWidget* render_item(std::size_t row, UiContext& ui) const;

 private:
  std::optional<PickerListIndex> selected_index_;
  std::vector<Option> options_;
  std::vector<Option> matches_;
};

// The search field above the list of matches. Typing filters; Up and Down move the highlight;
// Enter, or a click on an entry, confirms it.
class DictionaryPickerList final : public QWidget {
 public:
  using Confirm = std::function<void(const DictionaryPickerDelegate::Option&)>;
  DictionaryPickerList(UiContext& ui, std::vector<DictionaryPickerDelegate::Option> options, Confirm on_confirm);

  void reset_for_open(std::vector<DictionaryPickerDelegate::Option> options);
  [[nodiscard]] const DictionaryPickerDelegate& delegate() const { return delegate_; }
  [[nodiscard]] QLineEdit* search_field() const { return search_; }
  [[nodiscard]] PaintedListView* list() const { return list_; }
  // Confirms the highlighted match, if any.
  void confirm_selected();
  // Highlights the match at `row` and confirms it (a click or the entry's press action).
  void confirm_row(std::size_t row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render_matches();

  UiContext& ui_;
  DictionaryPickerDelegate delegate_;
  Confirm on_confirm_;
  QLineEdit* search_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  PickerListModel* model_ = nullptr;
  PaintedListView* list_ = nullptr;
  QWidget* empty_ = nullptr;
};

}  // namespace qm::ui
