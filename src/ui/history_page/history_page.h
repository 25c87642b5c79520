#pragma once
// The History page: the search field, the period chips and the source and language selects, the
// matching entries grouped under their UTC day headings (thumbnail, word, result, source), the
// error block, the empty state, the footer with the count and Refresh, Export all and Clear all,
// the detail sheet of one entry with Copy result and Delete entry, and the page's notices.
//
// The page keeps the filter (its own UI state) and the open entry's id; the history data comes
// only from its source's view for filter() and detail_id(). The page follows the source itself:
// after the source's change signal it reads the view once on the next turn of the event loop,
// and when the filter or the open entry changes it reads it at once; a view equal to the one
// drawn is not drawn again.
//
// The entries are rows of one list model (a day heading, then its entries) painted by a
// delegate: a refresh inserts, removes and changes only the rows that differ, so typing a search
// letter removes rows instead of building widgets, and only the rows on screen are painted; each
// row's lines are shaped once and drawn from that layout until they or the row's width change.
// The pictures are read and decoded on the history's worker (through the source), never in a
// paint or a build: a row's thumbnail is asked for when the row is first painted and the row shows
// its empty box until it arrives; the sheet's screenshot is asked for when the sheet opens. The
// detail sheet lies over the right side of the page, which keeps its layout; Escape closes it. Its
// screenshot takes the sheet's width. A screenshot that cannot be read shows the warning mark in
// its row and says so in the sheet, and is logged once. Main thread only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>

#include "history/history_commands.h"
#include "history/history_export.h"
#include "history/history_images.h"
#include "history/history_snapshot.h"
#include "platform/clipboard.h"
#include "platform/save_dialog.h"
#include "ui/theme.h"

#include <QtWidgets/QFrame>

class QComboBox;
class QAbstractItemModel;
class QObject;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace qm::ui {

// The save dialog's request for an export: "Export history", starting at `proposed` (the home
// folder and the suggested name), offering the format's file type.
[[nodiscard]] platform::SaveRequest history_export_save_request(history::HistoryExportFormat format,
                                                                const std::filesystem::path& proposed);

// How a view's page came from an earlier page of the same source: the entries' rows it inserted
// and removed.
struct HistoryPageRows {
  std::uint64_t from = 0;  // the page_number of the earlier view
  history::HistoryPageRowChange rows;
  bool operator==(const HistoryPageRows&) const = default;
};

// Everything one refresh draws.
struct HistoryPageView {
  history::HistoryPageSnapshot page;
  // Of detail_id(), when it is set and the entry is still stored.
  std::optional<history::HistoryDetailSnapshot> detail;
  bool busy = false;  // a background job of the history is queued or running
  std::optional<history::HistoryExportFormat> running_export;
  // The source's number for `page` (0: the source numbers none), and, when the page is an
  // earlier one with a change of the history applied, what that change did to its rows: a page
  // that drew that earlier one inserts and removes just those rows.
  std::uint64_t page_number = 0;
  std::optional<HistoryPageRows> rows_changed;
  bool operator==(const HistoryPageView&) const = default;
};

// Where the History page reads what it draws. Main thread only.
class HistoryPageSource {
 public:
  // The relative times of the rows ("2m ago") move on with a clock of this period.
  static constexpr std::chrono::seconds kClockInterval{30};
  // The view for `filter` with the entry `detail_id` open, at the current time.
  [[nodiscard]] virtual HistoryPageView view(const history::HistoryFilter& filter,
                                             std::optional<std::uint64_t> detail_id) = 0;
  // Calls `changed` after each change of what view() returns (the history changed, the clock
  // moved on to its next tick) for as long as `context` lives.
  virtual void subscribe(QObject& context, std::function<void()> changed) = 0;
  // Reads and decodes a stored picture off the main thread, and calls `loaded` with it on the
  // main thread, later (never inside this call).
  virtual void load_image(history::HistoryImageRequest request, history::HistoryImageLoaded loaded) = 0;

 protected:
  ~HistoryPageSource() = default;
};

// The rows' thumbnails, by file path. A thumbnail is asked of the source the first time its row
// is painted, read and decoded on the history's worker, and drawn from the next paint after it
// arrives; a file that does not decode is remembered as unreadable and reported once.
class HistoryThumbnailCache {
 public:
  // `images` reads the files; `arrived` runs with the entry's id after each thumbnail that arrived
  // (the page redraws its row).
  HistoryThumbnailCache(HistoryPageSource& images, std::function<void(std::uint64_t)> arrived);
  // Entry `entry_id`'s thumbnail at `path`, scaled to fit 96 x 54 px at `ratio` device pixels per
  // px; null while it is on its way, and when the file cannot be read as a picture (reported as
  // below). The first call for a path asks for it.
  [[nodiscard]] const QPixmap& get(std::uint64_t entry_id, const std::filesystem::path& path, double ratio);
  // How many thumbnails were asked for.
  [[nodiscard]] std::size_t decodes() const { return decodes_; }
  void forget(const std::filesystem::path& path) { pixmaps_.erase(path.string()); }
  // Logs that entry `entry_id`'s screenshot (its thumbnail or its capture at `path`) cannot be
  // read, once for the entry however often it is drawn.
  void report_unreadable(std::uint64_t entry_id, const std::filesystem::path& path, const std::string& failure);
  [[nodiscard]] bool unreadable(std::uint64_t entry_id) const { return reported_.contains(entry_id); }

 private:
  void arrive(history::HistoryImage image, double ratio);

  HistoryPageSource& images_;
  std::function<void(std::uint64_t)> arrived_;
  std::unordered_map<std::string, QPixmap> pixmaps_;  // a null one while on its way or unreadable
  std::unordered_set<std::uint64_t> reported_;
  std::size_t decodes_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // pictures that arrive after the page are dropped
};

// The pixels of a stored picture as an image; null when it has none.
[[nodiscard]] QImage history_image_pixels(const history::HistoryImage& image);

// "3 of 10 lookups", "1 lookup", "{} lookups".
[[nodiscard]] std::string history_count_text(std::size_t match_count, std::size_t entry_count);

class HistoryListModel;
class PaintedListView;

class HistoryPage {
 public:
  // Drawn from `source` from the first refresh() on; the page's buttons act on `history`;
  // Export asks `save_dialog` where, Copy result writes `clipboard` and reads it back.
  HistoryPage(UiContext& ui, HistoryPageSource& source, history::HistoryCommands& history,
              platform::SaveDialog& save_dialog, platform::Clipboard& clipboard);
  ~HistoryPage();
  HistoryPage(const HistoryPage&) = delete;
  HistoryPage& operator=(const HistoryPage&) = delete;

  [[nodiscard]] QWidget* widget() const { return root_; }
  // Reads the source's view for the filter and the open entry, and draws it unless it equals the
  // view drawn last.
  void refresh();
  // Draws `view` (computed for filter() and detail_id()).
  void refresh(const HistoryPageView& view);
  // How often refresh() read the source, and how often a view was drawn; of those draws, how
  // often the list was brought to the view by comparing every row (rather than by the rows a
  // change of the history named).
  [[nodiscard]] std::uint64_t source_reads() const { return source_reads_; }
  [[nodiscard]] std::uint64_t draws() const { return draws_; }
  [[nodiscard]] std::uint64_t whole_list_draws() const { return whole_list_draws_; }

  [[nodiscard]] history::HistoryFilter filter() const;
  [[nodiscard]] std::optional<std::uint64_t> detail_id() const { return detail_id_; }
  [[nodiscard]] bool no_filters() const;

  void set_period(history::HistoryPeriod period);
  void open_detail(std::uint64_t entry_id);
  void close_detail();
  void export_as(history::HistoryExportFormat format);
  // The last notice shown ("Exported 3 lookups to notes.json.", "Export failed: …").
  [[nodiscard]] const std::string& last_notice() const { return last_notice_; }
  [[nodiscard]] HistoryThumbnailCache& thumbnails() { return *thumbnails_; }
  // The list of day headings and entries.
  [[nodiscard]] PaintedListView* list() const { return list_; }
  [[nodiscard]] QAbstractItemModel* list_model() const;

 private:
  void draw(HistoryPageView view);
  QWidget* build_filters();
  QWidget* build_footer();
  void build_sheet();
  void place_sheet();
  void filter_changed();
  void sync_options(QComboBox* select, std::vector<std::string>& shown, const std::vector<std::string>& values,
                    const char* all_label);
  void show_error(const std::optional<std::string>& message);
  void show_empty(bool empty, std::size_t entry_count);
  void show_footer(const HistoryPageView& view);
  void ask_to_clear();
  void show_detail(const HistoryPageView& view);
  void show_notice(const std::string& text, bool failure);
  void show_period_chips();
  void copy_detail();
  void delete_from_detail();
  void show_capture(QFrame* tile, const history::HistoryImage& image);

  UiContext& ui_;
  HistoryPageSource& source_;
  history::HistoryCommands& history_;
  platform::SaveDialog& save_dialog_;
  platform::Clipboard& clipboard_;
  std::unique_ptr<HistoryThumbnailCache> thumbnails_;
  QWidget* root_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLineEdit* search_ = nullptr;
  QComboBox* source_select_ = nullptr;
  QComboBox* language_select_ = nullptr;
  std::vector<QPushButton*> period_chips_;
  QWidget* page_ = nullptr;
  QWidget* chips_ = nullptr;
  QWidget* error_holder_ = nullptr;
  QWidget* error_block_ = nullptr;
  QWidget* empty_holder_ = nullptr;
  HistoryListModel* model_ = nullptr;
  PaintedListView* list_ = nullptr;
  QWidget* empty_block_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* note_ = nullptr;
  QWidget* busy_ = nullptr;
  QLabel* busy_text_ = nullptr;
  QPushButton* refresh_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QFrame* sheet_ = nullptr;
  QLabel* sheet_title_ = nullptr;
  QWidget* sheet_body_ = nullptr;
  QLabel* toast_ = nullptr;
  std::vector<std::string> source_values_;
  std::vector<std::string> language_values_;
  history::HistoryPeriod period_ = history::HistoryPeriod::All;
  bool shown_empty_ = true;
  std::size_t shown_entry_count_ = 0;
  std::optional<std::uint64_t> detail_id_;
  std::optional<std::optional<history::HistoryDetailSnapshot>> detail_shown_;
  QPointer<QFrame> capture_tile_;  // the open sheet's screenshot box, while its picture is on its way
  std::optional<history::HistoryImage> capture_;  // the open entry's picture, once it arrived
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // a picture that arrives after the page is dropped
  std::optional<std::string> error_shown_;
  bool error_known_ = false;
  std::optional<bool> empty_first_kind_shown_;
  bool clear_requested_ = false;
  std::size_t entry_count_ = 0;  // every stored entry, as last shown
  std::string last_notice_;
  std::optional<HistoryPageView> drawn_;
  std::uint64_t source_reads_ = 0;
  std::uint64_t draws_ = 0;
  std::uint64_t whole_list_draws_ = 0;
};

}  // namespace qm::ui
