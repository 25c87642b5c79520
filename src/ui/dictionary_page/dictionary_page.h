#pragma once
// The Dictionary page: the installed packs with Remove, the last library issue and Refresh
// catalog. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_snapshot.h"
#include "ui/theme.h"

class QPushButton;
class QScrollArea;
class QWidget;

namespace qm::ui {

// What the page asks of the dictionary store.
class DictionaryPageActions {
 public:
  virtual ~DictionaryPageActions() = default;
  // `user_text` is the sentence the request logs for the user.
  virtual void start_catalog_refresh(const std::string& user_text) = 0;
  virtual void remove_pack(const std::string& pack_id, const std::string& title) = 0;
};

class DictionaryPage {
 public:
  DictionaryPage(UiContext& ui, DictionaryPageActions& actions);
  DictionaryPage(const DictionaryPage&) = delete;
  DictionaryPage& operator=(const DictionaryPage&) = delete;

  [[nodiscard]] QWidget* widget() const;
  // Rebuilds the pack list only when the packs changed, the notice only when the issue changed;
  // the buttons' enabled state and label follow the snapshot in place.
  void refresh(const dictionary::DictionarySnapshot& snapshot);

 private:
  void show_packs(const std::vector<dictionary::InstalledPackSnapshot>& packs);
  void show_issue(const std::optional<std::string>& issue);

  UiContext& ui_;
  DictionaryPageActions& actions_;
  QScrollArea* scroll_ = nullptr;
  QWidget* notice_holder_ = nullptr;
  QWidget* group_holder_ = nullptr;
  QWidget* group_ = nullptr;
  QWidget* notice_ = nullptr;
  std::vector<QPushButton*> remove_buttons_;
  QPushButton* refresh_button_ = nullptr;
  std::optional<dictionary::DictionarySnapshot> shown_;
};

}  // namespace qm::ui
