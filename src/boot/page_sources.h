#pragma once
// The sources the main window's shell and its pages follow, over the stores. Each computes its
// snapshot from the stores' state when it is read, and signals after each notification of the
// stores it draws from (and each tick of the relative-time clock where its rows show a time), for
// as long as the subscriber's context lives. Three keep a memo: the History page's view, the
// dictionaries' snapshot that the Lookup and Dictionary pages share, and the Lookup page's
// preferences; the others keep no copy of any store's state. Each is built over the bridge's stores, which outlive it.
// Main thread only (the Qt GUI thread).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "boot/diagnostics_copies.h"
#include "boot/stores.h"
#include "ui/debug_page/debug_page.h"
#include "ui/dictionary_page/dictionary_page.h"
#include "ui/feedback_dialog/feedback_dialog.h"
#include "ui/history_page/history_page.h"
#include "ui/home_page/home_page.h"
#include "ui/lookup_page/lookup_page.h"
#include "ui/main_window/main_window.h"
#include "ui/settings_page/settings_page.h"
#include "ui/startup_page/startup_page.h"

class QObject;

namespace qm::boot {

// The gate or the tabs (the start-up), the titlebar's account element (the account), the hotkey
// notice (the hotkey binding) and the saved theme (the settings).
class ShellViewSource final : public ui::ShellSource {
 public:
  explicit ShellViewSource(const Stores& stores) : stores_(stores) {}
  [[nodiscard]] ui::ShellSnapshot snapshot() override;
  void subscribe(QObject& context, std::function<void()> changed) override;

 private:
  const Stores& stores_;
};

class StartupViewSource final : public ui::StartupPageSource {
 public:
  explicit StartupViewSource(const Stores& stores) : stores_(stores) {}
  [[nodiscard]] startup::StartupSnapshot snapshot() override;
  void subscribe(QObject& context, std::function<void()> changed) override;

 private:
  const Stores& stores_;
};

// The account's card, the five newest lookups with their relative times (the history, and the
// clock that moves the times on), and the saved hotkey (the settings).
class HomeViewSource final : public ui::HomePageSource {
 public:
  explicit HomeViewSource(const Stores& stores) : stores_(stores) {}
  [[nodiscard]] ui::HomePanelSnapshot snapshot() override;
  void subscribe(QObject& context, std::function<void()> changed) override;

 private:
  const Stores& stores_;
};

// The dictionaries' snapshot, whose rows follow the saved card order and languages: kept with the
// dictionary's and the settings' delivered notifications it was computed at, and computed again
// only when either has notified since. A notification reaches the pages only once delivered, so
// a page that reads after its signal never finds it behind.
class DictionarySnapshotMemo {
 public:
  explicit DictionarySnapshotMemo(const Stores& stores) : stores_(stores) {}
  [[nodiscard]] const dictionary::DictionarySnapshot& snapshot();
  // How many snapshots were computed (the rest came from the memo).
  [[nodiscard]] std::uint64_t computed() const { return computed_; }

 private:
  const Stores& stores_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> key_;
  dictionary::DictionarySnapshot snapshot_;
  std::uint64_t computed_ = 0;
};

// The saved lookup preferences and the dictionaries. The preferences are kept with the settings'
// delivered notifications they were read at, so a dictionary step reads no settings.
class LookupViewSource final : public ui::LookupPageSource {
 public:
  LookupViewSource(const Stores& stores, DictionarySnapshotMemo& dictionaries)
      : stores_(stores), dictionaries_(dictionaries) {}
  [[nodiscard]] ui::LookupPageView snapshot() override;
  void subscribe(QObject& context, std::function<void()> changed) override;

 private:
  const Stores& stores_;
  DictionarySnapshotMemo& dictionaries_;
  std::optional<std::uint64_t> preferences_key_;
  settings::LookupPreferencesSnapshot preferences_;
};

// The dictionaries, whose rows follow the saved card order and languages (the settings).
class DictionaryViewSource final : public ui::DictionaryPageSource {
 public:
  DictionaryViewSource(const Stores& stores, DictionarySnapshotMemo& dictionaries)
      : stores_(stores), dictionaries_(dictionaries) {}
  [[nodiscard]] dictionary::DictionarySnapshot snapshot() override;
  void subscribe(QObject& context, std::function<void()> changed) override;

 private:
  const Stores& stores_;
  DictionarySnapshotMemo& dictionaries_;
};

// The settings, the account's rows and the two permissions (the start-up).
class SettingsViewSource final : public ui::SettingsPageSource {
 public:
  explicit SettingsViewSource(const Stores& stores) : stores_(stores) {}
  [[nodiscard]] ui::SettingsPanelSnapshot snapshot() override;
  void subscribe(QObject& context, std::function<void()> changed) override;

 private:
  const Stores& stores_;
};

// The session (the account), the feedback's phase and whether the history has entries.
class FeedbackViewSource final : public ui::FeedbackDialogSource {
 public:
  explicit FeedbackViewSource(const Stores& stores) : stores_(stores) {}
  [[nodiscard]] ui::FeedbackDialogSnapshot snapshot() override;
  void subscribe(QObject& context, std::function<void()> changed) override;

 private:
  const Stores& stores_;
};

// Facts of every area and the diagnostics copies' records; it signals after any store's
// notification and each clock tick.
class DebugViewSource final : public ui::DebugPageSource {
 public:
  DebugViewSource(const Stores& stores, const DiagnosticsCopies& diagnostics)
      : stores_(stores), diagnostics_(diagnostics) {}
  [[nodiscard]] ui::DebugPanelModel snapshot() override;
  void subscribe(QObject& context, std::function<void()> changed) override;

 private:
  const Stores& stores_;
  const DiagnosticsCopies& diagnostics_;
};

// The History page's view over the history store. It keeps the view last computed with what it
// was computed from, and computes it again only when the history has notified since, the filter
// or the open entry changed, or the clock moved on to its next tick: a page that asks again
// without a change (a refresh that finds nothing new) costs a comparison. After a change of the
// history under the same filter and tick, the kept page is brought to it by the rows the history
// names (apply_history_change), and the view says which rows those were; a reset, another
// filter or the next tick computes the page afresh.
class HistoryViewSource final : public ui::HistoryPageSource {
 public:
  explicit HistoryViewSource(std::shared_ptr<history::HistoryService> history) : history_(std::move(history)) {}
  [[nodiscard]] ui::HistoryPageView view(const history::HistoryFilter& filter,
                                         std::optional<std::uint64_t> detail_id) override;
  // The history's notifications and the clock's ticks, as long as `context` lives.
  void subscribe(QObject& context, std::function<void()> changed) override;
  // On the history's worker.
  void load_image(history::HistoryImageRequest request, history::HistoryImageLoaded loaded) override;
  // How many views were computed (the rest came from the last one).
  [[nodiscard]] std::uint64_t computed() const { return computed_; }

 private:
  struct Key {
    std::uint64_t history_revision = 0;  // the history's delivered notifications
    history::HistoryFilter filter;
    std::optional<std::uint64_t> detail_id;
    std::int64_t clock_tick = 0;
    bool operator==(const Key&) const = default;
  };
  std::shared_ptr<history::HistoryService> history_;
  std::optional<Key> key_;
  std::optional<ui::HistoryPageView> view_;
  std::uint64_t state_revision_ = 0;  // the history state's revision the kept page shows
  std::uint64_t pages_ = 0;           // numbers each page computed
  std::uint64_t computed_ = 0;
};

}  // namespace qm::boot
