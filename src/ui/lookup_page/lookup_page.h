#pragma once
// The Lookup page: the reading and translation language selects. Main thread only.
#include <optional>
#include <string>

#include "settings/settings_snapshot.h"
#include "settings/settings_state.h"
#include "ui/theme.h"

class QScrollArea;
class QWidget;

namespace qm::ui {

class LanguageSelectWidget;

// What the page asks of the lookup preferences.
class LookupPageActions {
 public:
  virtual ~LookupPageActions() = default;
  // Saves `code` for the side; true when the settings changed and were saved.
  virtual bool set_lookup_language(settings::LookupLanguageSide side, const std::string& code) = 0;
};

class LookupPage {
 public:
  LookupPage(UiContext& ui, LookupPageActions& actions);
  LookupPage(const LookupPage&) = delete;
  LookupPage& operator=(const LookupPage&) = delete;

  // The page's scroll area; owned by whoever it is added to.
  [[nodiscard]] QWidget* widget() const;
  // Shows the saved languages; widgets whose value did not change are left alone (a select the
  // user is typing in keeps its text and focus).
  void refresh(const settings::LookupPreferencesSnapshot& snapshot);

  [[nodiscard]] LanguageSelectWidget* source_select() const { return source_select_; }
  [[nodiscard]] LanguageSelectWidget* target_select() const { return target_select_; }

 private:
  void confirm(settings::LookupLanguageSide side, std::optional<std::string> code);
  void show_language(settings::LookupLanguageSide side, const std::string& code);

  UiContext& ui_;
  LookupPageActions& actions_;
  QScrollArea* scroll_ = nullptr;
  QWidget* source_box_ = nullptr;
  QWidget* target_box_ = nullptr;
  LanguageSelectWidget* source_select_ = nullptr;
  LanguageSelectWidget* target_select_ = nullptr;
  std::optional<settings::LookupPreferencesSnapshot> shown_;
};

}  // namespace qm::ui
