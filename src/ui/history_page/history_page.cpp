#include "ui/history_page/history_page.h"

#include <iterator>
#include <unordered_set>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QEnterEvent>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "log/log.h"
#include "qm/history_image.h"
#include "qm/text.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/painted.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/icons.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;
using history::HistoryDetailSnapshot;
using history::HistoryEntrySnapshot;
using history::HistoryExportFormat;
using history::HistoryPageSnapshot;
using history::HistoryPeriod;

namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::ui::history_page";
constexpr int kThumbWidth = 96;
constexpr int kThumbHeight = 54;

void take_all(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
}

// The whole row is one click target and lights up under the pointer.
class EntryRow final : public QWidget {
 public:
  EntryRow(UiContext& ui, std::function<void()> on_click) : ui_(ui), on_click_(std::move(on_click)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (underMouse()) painter.fillRect(rect(), with_alpha_fraction(ui_.theme.color(kAccent), 0.6));
    painter.setPen(ui_.theme.color(kBorder));
    painter.drawLine(0, 0, width(), 0);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint()) && on_click_) on_click_();
  }

 private:
  UiContext& ui_;
  std::function<void()> on_click_;
};

QLabel* muted_label(std::string_view text, double size_px, UiContext& ui) {
  return make_text(text, {.size_px = size_px, .color = role(kMutedForeground)}, ui);
}

std::string copy_failure_text(const debug::ClipboardCopyOutcome& outcome) {
  switch (outcome.kind) {
    case debug::ClipboardCopyOutcome::Kind::Copied: return {};
    case debug::ClipboardCopyOutcome::Kind::ReadBackUnavailable:
      return "History entry copy failed: clipboard text was unavailable.";
    case debug::ClipboardCopyOutcome::Kind::ReadBackMismatch:
      return "History entry copy failed: clipboard read-back differed (" + std::to_string(outcome.actual_bytes) + "/" +
             std::to_string(outcome.expected_bytes) + " bytes).";
  }
  return {};
}

}  // namespace

const QPixmap& HistoryThumbnailCache::get(const std::filesystem::path& path, double ratio) {
  const std::string key = path.string();
  if (auto found = pixmaps_.find(key); found != pixmaps_.end()) return found->second;
  ++decodes_;
  QPixmap pixmap;
  // Any failure (missing, a link, not a regular file) draws the empty thumbnail.
  auto read = history::read_stored_image(path);
  const std::vector<std::uint8_t> bytes = read ? std::move(read).value() : std::vector<std::uint8_t>{};
  if (auto rgba = history::decode_image_webp(bytes); rgba && rgba->width > 0 && rgba->height > 0) {
    const QImage image(rgba->bytes.data(), int(rgba->width), int(rgba->height), int(rgba->width) * 4,
                       QImage::Format_RGBA8888);
    QImage scaled = image.scaled(QSize(int(kThumbWidth * ratio), int(kThumbHeight * ratio)), Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    pixmap = QPixmap::fromImage(scaled);
  }
  return pixmaps_.emplace(key, std::move(pixmap)).first->second;
}

std::string history_count_text(std::size_t match_count, std::size_t entry_count) {
  if (match_count != entry_count) {
    return std::to_string(match_count) + " of " + std::to_string(entry_count) + " lookups";
  }
  if (entry_count == 1) return "1 lookup";
  return std::to_string(entry_count) + " lookups";
}

HistoryPage::HistoryPage(UiContext& ui, HistoryPageActions& actions, std::function<void()> changed)
    : ui_(ui), actions_(actions), changed_(std::move(changed)), thumbnails_(std::make_unique<HistoryThumbnailCache>()) {
  QFrame* page = production_page_with_width("history-panel", "History", "Saved lookups with screenshots.", 900, ui_);
  add_child(page, build_filters());
  for (QWidget** holder : {&error_holder_, &buckets_holder_, &empty_holder_}) {
    QFrame* box = make_box(Axis::Column, 16);
    set_full_width(box);
    set_max_width(box, 900);
    *holder = box;
    add_child(page, box);
  }
  add_child(page, build_footer());
  scroll_ = page_scroll_area(page);

  root_ = new QWidget();
  set_id_and_label(root_, "history-page", "History");
  auto* column = new QVBoxLayout(root_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* body = new QHBoxLayout();
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(scroll_, 1);
  build_sheet();
  body->addWidget(sheet_);
  column->addLayout(body, 1);
  toast_ = make_text("", {.weight = 500, .wrap = false, .alignment = Qt::AlignCenter}, ui_);
  set_id_and_label(toast_, "history-toast", "History notice");
  toast_->hide();
  column->addWidget(toast_);
}

HistoryPage::~HistoryPage() = default;

QWidget* HistoryPage::build_filters() {
  QFrame* filters = make_box(Axis::Column, 12);
  set_id_and_label(filters, "history-filters", "History filters");
  set_full_width(filters);
  set_max_width(filters, 900);

  QFrame* search_box = make_box(Axis::Column, 0);
  set_id_and_label(search_box, "history-search", "History search");
  search_ = new QLineEdit();
  set_id_and_label(search_, "history-search-input", "Search history");
  search_->setPlaceholderText("Search words, translations, sources...");
  search_->setClearButtonEnabled(true);
  search_->setMinimumHeight(px(34));
  search_->setTextMargins(px(6), 0, px(6), 0);  // the field's frame is drawn by the application style
  QObject::connect(search_, &QLineEdit::textChanged, search_, [this] {
    if (changed_) changed_();
  });
  add_child(search_box, search_);
  add_child(filters, search_box);

  QFrame* controls = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  set_id_and_label(controls, "history-filter-controls", "History filter controls");
  QFrame* chips = make_box(Axis::Row, 4, {}, CrossAlign::Center);
  set_id_and_label(chips, "history-period-chips", "History period");
  set_rigid(chips);
  for (HistoryPeriod period : {HistoryPeriod::All, HistoryPeriod::Today, HistoryPeriod::ThisWeek}) {
    const std::string label(history::history_period_label(period));
    QPushButton* chip = styled_button("history-period-" + std::string(history::history_period_key(period)), label,
                                      "History period: " + label,
                                      period == period_ ? ButtonStyle::Primary : ButtonStyle::Outline,
                                      ButtonSize::Small, ui_);
    QObject::connect(chip, &QPushButton::clicked, chip, [this, period] { set_period(period); });
    period_chips_.push_back(chip);
    add_child(chips, chip);
  }
  add_child(controls, chips);
  const auto make_select = [this](const char* id, const char* label, const char* all) {
    auto* select = new QComboBox();
    set_id_and_label(select, id, label);
    select->addItem(all);
    select->setMinimumWidth(px(170));
    select->setMinimumHeight(px(30));
    QObject::connect(select, &QComboBox::currentIndexChanged, select, [this] {
      if (changed_) changed_();
    });
    return select;
  };
  source_select_ = make_select("history-source-select", "History source", "All sources");
  language_select_ = make_select("history-language-select", "History language", "All languages");
  add_child(controls, source_select_);
  add_child(controls, language_select_);
  auto* gap = new QWidget();
  set_fill(gap);
  add_child(controls, gap);
  add_child(filters, controls);
  return filters;
}

QWidget* HistoryPage::build_footer() {
  QFrame* footer = make_box(Axis::Row, 12, Edges::symmetric(0, 8), CrossAlign::Center);
  set_id_and_label(footer, "history-footer-bar", "History actions");
  set_full_width(footer);
  set_max_width(footer, 900);
  QFrame* text = make_box(Axis::Column, 2);
  set_fill(text);
  count_ = make_text("0 lookups", {.weight = 500, .wrap = false}, ui_);
  set_id_and_label(count_, "history-entry-count", "0 lookups. Stored entries: 0");
  add_child(text, count_);
  note_ = muted_label("Exports all local history, not the current filter.", 12, ui_);
  set_id(note_, "history-footer-note");
  add_child(text, note_);
  add_child(footer, text);

  QFrame* busy = make_box(Axis::Row, 6, {}, CrossAlign::Center);
  set_id_and_label(busy, "history-busy", "History work running");
  set_rigid(busy);
  add_child(busy, icon_element(AppIcon::ClockCounterClockwise, 14, role(kMutedForeground), ui_));
  busy_text_ = muted_label("", 12, ui_);
  add_child(busy, busy_text_);
  busy->hide();
  busy_ = busy;
  add_child(footer, busy);

  refresh_button_ = text_button("refresh-history", "Refresh history", "Refresh history", ui_);
  set_button_icon(refresh_button_, AppIcon::ArrowClockwise, ui_);
  QObject::connect(refresh_button_, &QPushButton::clicked, refresh_button_, [this] { actions_.reload_history(); });
  export_button_ = text_button("export-history", "Export all", "Export history", ui_);
  set_button_icon(export_button_, AppIcon::ArrowRight, ui_);
  auto* menu = new QMenu(export_button_);
  menu->setObjectName("export-history-menu");
  const std::pair<const char*, HistoryExportFormat> items[] = {{"Export all as CSV", HistoryExportFormat::Csv},
                                                               {"Export all as JSON", HistoryExportFormat::Json},
                                                               {"Export all as Anki", HistoryExportFormat::Anki}};
  for (const auto& [label, format] : items) {
    QAction* action = menu->addAction(label);
    action->setObjectName(QString("export-history-") + qstr(history::history_export_extension(format)));
    QObject::connect(action, &QAction::triggered, export_button_, [this, format = format] { export_as(format); });
  }
  export_button_->setMenu(menu);
  clear_button_ = text_button("clear-history", "Clear all", "Clear history", ui_);
  QObject::connect(clear_button_, &QPushButton::clicked, clear_button_, [this] {
    clear_requested_ = true;
    actions_.clear_history();
  });
  for (QPushButton* button : {refresh_button_, export_button_, clear_button_}) {
    set_rigid(button);
    add_child(footer, button);
  }
  return footer;
}

void HistoryPage::build_sheet() {
  sheet_ = make_box(Axis::Column, 12, Edges::all(16));
  set_id_and_label(sheet_, "history-detail-sheet", "History details");
  sheet_->setFixedWidth(px(380));
  paint(sheet_, ui_, {.fill = role(kBackground), .border = role(kBorder), .text = role(kForeground)});
  QFrame* header = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  sheet_title_ = make_text("History entry", {.size_px = 18, .weight = 600, .max_lines = 2, .fill = true}, ui_);
  set_id(sheet_title_, "history-detail-title");
  add_child(header, sheet_title_);
  QToolButton* close = icon_button("history-detail-close", AppIcon::X, "Close history details", ui_);
  QObject::connect(close, &QToolButton::clicked, close, [this] { close_detail(); });
  add_child(header, close);
  add_child(sheet_, header);
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  QFrame* holder = make_box(Axis::Column, 0);
  holder->layout()->setAlignment(Qt::AlignTop);
  scroll->setWidget(holder);
  set_fill(scroll);
  add_child(sheet_, scroll);
  sheet_body_ = holder;
  sheet_->hide();
}

history::HistoryFilter HistoryPage::filter() const {
  history::HistoryFilter filter;
  filter.query = search_->text().toStdString();
  const auto selected = [](QComboBox* select, const std::vector<std::string>& values) -> std::optional<std::string> {
    const int index = select->currentIndex();
    if (index <= 0 || std::size_t(index) > values.size()) return std::nullopt;
    const std::string& value = values[std::size_t(index) - 1];
    if (value.empty()) return std::nullopt;
    return value;
  };
  filter.source = selected(source_select_, source_values_);
  filter.language = selected(language_select_, language_values_);
  filter.period = period_;
  return filter;
}

bool HistoryPage::no_filters() const {
  const auto f = filter();
  return qm::text::trim(f.query).empty() && f.period == HistoryPeriod::All && !f.source && !f.language;
}

void HistoryPage::set_period(HistoryPeriod period) {
  period_ = period;
  const std::string label(history::history_period_label(period));
  qm::log::info(kTarget, "History period filter changed",
                {{"operation", "history_filter"}, {"period", label}, {"user_event", "History period filter: " + label + "."}});
  for (std::size_t i = 0; i < period_chips_.size(); ++i) {
    const bool selected = i == static_cast<std::size_t>(period);
    period_chips_[i]->setProperty("qm_selected", selected);
    const auto style = selected ? ButtonStyle::Primary : ButtonStyle::Outline;
    QPushButton* fresh = styled_button(period_chips_[i]->objectName().toStdString(), period_chips_[i]->text().toStdString(),
                                       period_chips_[i]->accessibleName().toStdString(), style, ButtonSize::Small, ui_);
    // Only the look is taken from the fresh button; the chip keeps its place and handler.
    paint(period_chips_[i], ui_, *box_style_of(fresh));
    period_chips_[i]->setChecked(selected);
    delete fresh;
  }
  if (changed_) changed_();
}

void HistoryPage::open_detail(std::uint64_t entry_id) {
  qm::log::info(kTarget, "History detail opened",
                {{"operation", "history_detail_open"}, {"entry_id", entry_id},
                 {"user_event", "Opened history entry details."}});
  detail_id_ = entry_id;
  detail_shown_.reset();
  sheet_->show();
  if (changed_) changed_();
}

void HistoryPage::close_detail() {
  detail_id_.reset();
  detail_shown_.reset();
  sheet_->hide();
  if (changed_) changed_();
}

void HistoryPage::export_as(HistoryExportFormat format) {
  const std::string label(history::history_export_label(format));
  qm::log::info(kTarget, "History export destination prompt opened",
                {{"operation", "history_export"}, {"format", label},
                 {"user_event", "Choosing a " + label + " export destination."}});
  const auto chosen = actions_.choose_export_destination(format, history::history_export_default_path(format));
  if (!chosen) {
    qm::log::info(kTarget, "History export cancelled at the save dialog",
                  {{"operation", "history_export"}, {"format", label}, {"user_event", "Export cancelled."}});
    return;
  }
  QPointer<QWidget> alive(root_);
  actions_.export_history(format, *chosen, [this, alive](const history::HistoryExportResult& result) {
    if (!alive) return;
    show_notice(history::history_export_notice(result), !result);
  });
}

void HistoryPage::show_notice(const std::string& text, bool failure) {
  last_notice_ = text;
  toast_->setText(qstr(text));
  set_id_and_label(toast_, "history-toast", text);
  paint(toast_, ui_, {.fill = role(failure ? kDanger : kSuccess, 0.15), .border = role(kBorder), .text = role(kForeground)});
  toast_->setContentsMargins(12, 8, 12, 8);
  toast_->show();
  QPointer<QLabel> toast(toast_);
  const std::string shown = text;
  QTimer::singleShot(6000, toast_, [this, toast, shown] {
    if (toast && last_notice_ == shown) toast->hide();
  });
}

void HistoryPage::refresh(const HistoryPageView& view) {
  sync_options(source_select_, source_values_, view.page.source_options, "All sources");
  sync_options(language_select_, language_values_, view.page.language_options, "All languages");
  show_error(view.page.unavailable_message);
  show_buckets(view.page);
  show_empty(view.page);
  show_footer(view);
  show_detail(view);
}

void HistoryPage::sync_options(QComboBox* select, std::vector<std::string>& shown,
                               const std::vector<std::string>& values, const char* all_label) {
  if (shown == values) return;
  const int index = select->currentIndex();
  const std::optional<std::string> current =
      index > 0 && std::size_t(index) <= shown.size() ? std::optional(shown[std::size_t(index) - 1]) : std::nullopt;
  const QSignalBlocker block(select);
  select->clear();
  for (const auto& option : history::filter_options(all_label, values)) select->addItem(qstr(option.label));
  shown = values;
  int restored = 0;
  if (current) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == *current) restored = int(i) + 1;
    }
  }
  select->setCurrentIndex(restored);
  // A chosen value that no entry has any more leaves the filter: draw again without it.
  if (current && restored == 0 && changed_) {
    QTimer::singleShot(0, select, [this] {
      if (changed_) changed_();
    });
  }
}

void HistoryPage::show_error(const std::optional<std::string>& message) {
  if (error_known_ && error_shown_ == message) return;
  error_known_ = true;
  error_shown_ = message;
  retire(error_block_);
  error_block_ = nullptr;
  if (!message) return;
  QFrame* group = production_group("history-error-group", "History error", ui_);
  add_child(group, settings_value_row("history-error-row", "History error", *message,
                                      "The app keeps running, but durable history needs attention.", false, ui_));
  error_block_ = group;
  add_child(error_holder_, group);
}

HistoryPage::Bucket& HistoryPage::bucket_for(const std::string& label) {
  auto found = buckets_.find(label);
  if (found != buckets_.end()) return found->second;
  QFrame* group = make_box(Axis::Column, 0);
  set_id_and_label(group, "history-bucket-" + history::history_bucket_slug(label), "History bucket " + label);
  set_full_width(group);
  QLabel* header = make_text(upper_ascii(label), {.size_px = 12, .weight = 600, .color = role(kMutedForeground)}, ui_);
  header->setContentsMargins(4, 0, 0, 6);
  add_child(group, header);
  QFrame* rows = production_group("history-bucket-rows-" + history::history_bucket_slug(label), "History entries " + label,
                                  ui_);
  rows->setObjectName(QString());  // the group's id is the bucket's; the rows frame needs none
  add_child(group, rows);
  group->setProperty("qm_rows_frame", QVariant::fromValue(static_cast<QObject*>(rows)));
  return buckets_.emplace(label, Bucket{group, {}}).first->second;
}

QWidget* HistoryPage::make_row(const HistoryEntrySnapshot& row) {
  const std::string id = std::to_string(row.id);
  auto* box = new EntryRow(ui_, [this, entry_id = row.id] { open_detail(entry_id); });
  set_id_and_label(box, "history-entry-" + id, "History entry " + row.word);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(px(12), px(10), px(12), px(10));
  layout->setSpacing(px(12));
  auto* thumb = new ThumbnailView(
      [cache = thumbnails_.get(), path = row.thumbnail_path](double ratio) -> const QPixmap& {
        return cache->get(path, ratio);
      },
      QSize(px(kThumbWidth), px(kThumbHeight)), ui_);
  set_id_and_label(thumb, "history-entry-thumbnail-" + id, "History thumbnail " + row.word);
  layout->addWidget(thumb, 0, Qt::AlignTop);

  auto* result = new QWidget();
  set_id_and_label(result, "history-entry-result-" + id, "History result " + row.word + " " + row.result_label);
  auto* lines = new QVBoxLayout(result);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(px(2));
  auto* head = new QHBoxLayout();
  head->setSpacing(px(8));
  // The word gives way (with "…") only to the result kind and the time, which always show whole.
  auto* word = new LineText(row.word, kForeground, 14, 600, ui_);
  word->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  head->addWidget(word, 0);
  auto* kind = new LineText(row.result_label, kMutedForeground, 12, 500, ui_);
  kind->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  head->addWidget(kind, 0);
  head->addStretch(1);
  auto* time = new LineText(row.time_label, kMutedForeground, 12, 400, ui_);
  time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  head->addWidget(time, 0);
  lines->addLayout(head);
  lines->addWidget(new LineText(row.text, kForeground, 13, 400, ui_));
  lines->addWidget(
      new LineText(row.source_label + " · " + row.language_pair, kMutedForeground, 12, 400, ui_));
  layout->addWidget(result, 1);

  auto* remove = new DeleteButton(ui_);
  set_id_and_label(remove, "delete-history-entry-" + id, "Delete history entry " + row.word);
  remove->setToolTip("Delete entry");
  QObject::connect(remove, &QAbstractButton::clicked, remove,
                   [this, entry_id = row.id] { actions_.delete_history_entry(entry_id); });
  layout->addWidget(remove, 0, Qt::AlignVCenter);
  return box;
}

void HistoryPage::show_buckets(const HistoryPageSnapshot& page) {
  std::unordered_set<std::uint64_t> visible;
  std::vector<std::string> order;
  for (const auto& bucket_snapshot : page.buckets) {
    Bucket& bucket = bucket_for(bucket_snapshot.label);
    auto* rows_frame = static_cast<QWidget*>(bucket.group->property("qm_rows_frame").value<QObject*>());
    std::vector<std::uint64_t> ids;
    ids.reserve(bucket_snapshot.rows.size());
    bool rebuilt = false;
    for (const auto& snapshot : bucket_snapshot.rows) {
      visible.insert(snapshot.id);
      ids.push_back(snapshot.id);
      auto found = rows_.find(snapshot.id);
      if (found != rows_.end() && found->second.snapshot == snapshot && found->second.bucket == bucket.group) continue;
      if (found != rows_.end()) retire(found->second.widget);
      QWidget* widget = make_row(snapshot);
      widget->setParent(rows_frame);
      rows_[snapshot.id] = Row{snapshot, widget, bucket.group};
      rebuilt = true;
    }
    if (rebuilt || ids != bucket.shown) {
      for (std::uint64_t id : bucket.shown) {
        if (auto it = rows_.find(id); it != rows_.end() && !visible.count(id)) it->second.widget->hide();
      }
      take_all(rows_frame->layout());
      for (std::uint64_t id : ids) {
        QWidget* widget = rows_.at(id).widget;
        rows_frame->layout()->addWidget(widget);
        widget->show();
      }
      bucket.shown = std::move(ids);
    }
    order.push_back(bucket_snapshot.label);
  }
  // Rows that left the list: hidden while their entry may come back through the filter; once no
  // filter hides anything, a row that is not listed is gone for good.
  const bool everything_listed = page.match_count == page.entry_count && !page.truncated;
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (visible.count(it->first)) {
      ++it;
      continue;
    }
    if (everything_listed) {
      retire(it->second.widget);
      it = rows_.erase(it);
    } else {
      it->second.widget->hide();
      ++it;
    }
  }
  for (auto& [label, bucket] : buckets_) {
    if (std::find(order.begin(), order.end(), label) == order.end()) {
      bucket.shown.clear();
      bucket.group->hide();
    }
  }
  if (order != bucket_order_) {
    take_all(buckets_holder_->layout());
    for (const auto& label : order) {
      QFrame* group = buckets_.at(label).group;
      add_child(buckets_holder_, group);
      group->show();
    }
    bucket_order_ = std::move(order);
  }
  // Buckets that no row uses any more and that hold no retained row go.
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    const bool used = std::find(bucket_order_.begin(), bucket_order_.end(), it->first) != bucket_order_.end();
    const bool holds = std::any_of(rows_.begin(), rows_.end(),
                                   [&](const auto& row) { return row.second.bucket == it->second.group; });
    if (!used && !holds) {
      retire(it->second.group);
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
}

void HistoryPage::show_empty(const HistoryPageSnapshot& page) {
  const bool empty = page.buckets.empty();
  empty_holder_->setVisible(empty);
  if (!empty) return;
  const bool first = page.entry_count == 0 && no_filters();
  if (empty_first_kind_shown_ == first) return;
  empty_first_kind_shown_ = first;
  retire(empty_block_);
  QFrame* group = production_group("history-entries-group", "History entries", ui_);
  add_child(group, first ? settings_value_row("history-empty-row", "History entries", "No durable lookup history yet",
                                              "Successful lookup history appears after dictionary or AI results are "
                                              "recorded.",
                                              false, ui_)
                         : settings_value_row("history-empty-row", "History entries", "No matches for the current filters",
                                              "Adjust the search, period, source, or language filters to see more "
                                              "entries.",
                                              false, ui_));
  empty_block_ = group;
  add_child(empty_holder_, group);
}

void HistoryPage::show_footer(const HistoryPageView& view) {
  const std::string count = history_count_text(view.page.match_count, view.page.entry_count);
  count_->setText(qstr(count));
  count_->setAccessibleName(qstr(count + ". Stored entries: " + std::to_string(view.page.entry_count)));
  note_->setText(view.page.truncated ? "Showing the newest entries. Exports all local history, not the current filter."
                                     : "Exports all local history, not the current filter.");
  if (!view.busy) clear_requested_ = false;
  std::string running;
  if (view.running_export) {
    running = "Exporting history as " + std::string(history::history_export_label(*view.running_export)) + "…";
  } else if (view.busy && clear_requested_) {
    running = "Clearing history…";
  }
  busy_text_->setText(qstr(running));
  busy_->setAccessibleName(qstr(running.empty() ? "History work running" : running));
  busy_->setVisible(!running.empty());
  const bool has_entries = view.page.entry_count > 0;
  export_button_->setEnabled(has_entries && !view.running_export);
  clear_button_->setEnabled(has_entries && !(view.busy && clear_requested_));
  refresh_button_->setEnabled(true);
}

void HistoryPage::show_detail(const HistoryPageView& view) {
  sheet_->setVisible(detail_id_.has_value());
  if (!detail_id_) return;
  if (detail_shown_ && *detail_shown_ == view.detail) return;
  detail_shown_ = view.detail;
  QLayout* layout = sheet_body_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    retire(item->widget());
    delete item;
  }
  if (!view.detail) {
    sheet_title_->setText("History entry");
    QLabel* missing = muted_label("This entry is no longer stored.", 14, ui_);
    set_id(missing, "history-detail-missing");
    add_child(sheet_body_, missing);
    return;
  }
  const HistoryDetailSnapshot& detail = *view.detail;
  sheet_title_->setText(qstr(detail.word));

  QFrame* body = make_box(Axis::Column, 12);
  set_id_and_label(body, "history-detail-body", "History details " + detail.word);
  add_child(body, muted_label(detail.captured_label, 12, ui_));
  QFrame* capture = bordered_tile(ui_);
  set_id_and_label(capture, "history-detail-capture", "History screenshot " + detail.word);
  auto* image = new QLabel();
  image->setAlignment(Qt::AlignCenter);
  {
    auto read = history::read_stored_image(detail.capture_path);
    const std::vector<std::uint8_t> bytes = read ? std::move(read).value() : std::vector<std::uint8_t>{};
    if (auto rgba = history::decode_image_webp(bytes); rgba && rgba->width > 0) {
      const QImage decoded(rgba->bytes.data(), int(rgba->width), int(rgba->height), int(rgba->width) * 4,
                           QImage::Format_RGBA8888);
      image->setPixmap(QPixmap::fromImage(
          decoded.scaled(QSize(px(346), px(220)), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
  }
  image->setMinimumHeight(px(80));
  add_child(capture, image);
  add_child(body, capture);

  const std::string section = detail.result_label == "AI answer" ? "AI Summary" : "Dictionary";
  QFrame* summary = tinted_block(ui_);
  set_id_and_label(summary, "history-detail-summary", section + ": " + detail.text);
  add_child(summary, section_label_text(section, ui_));
  add_child(summary, make_text(detail.text, {.line_height = 1.35}, ui_));
  if (detail.explanation) {
    add_child(summary, make_text(*detail.explanation, {.line_height = 1.35, .color = role(kMutedForeground)}, ui_));
  }
  add_child(body, summary);

  QFrame* metadata = make_box(Axis::Column, 6);
  set_id_and_label(metadata, "history-detail-metadata", "History metadata");
  add_child(metadata, section_label_text("Metadata", ui_));
  const auto meta_row = [this](const std::string& label, const std::string& value) {
    QFrame* row = make_box(Axis::Row, 8, {}, CrossAlign::Center);
    set_id_and_label(row, "history-detail-meta-" + qm::text::ascii_lowercase(label), label + ": " + value);
    add_child(row, make_text(label, {.color = role(kMutedForeground), .wrap = false, .rigid = true}, ui_));
    add_child(row, make_text(value, {.fill = true}, ui_));
    return row;
  };
  if (detail.source_label) add_child(metadata, meta_row("Source", *detail.source_label));
  add_child(metadata, meta_row("Languages", detail.language_pair));
  add_child(body, metadata);

  QFrame* actions = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  set_id_and_label(actions, "history-detail-actions", "History detail actions");
  QPushButton* copy = text_button("history-detail-copy", "Copy result", "Copy history result " + detail.word, ui_);
  set_button_icon(copy, AppIcon::Copy, ui_);
  QObject::connect(copy, &QPushButton::clicked, copy, [this] { copy_detail(); });
  QPushButton* remove = text_button("history-detail-delete", "Delete entry", "Delete history details " + detail.word, ui_);
  QObject::connect(remove, &QPushButton::clicked, remove, [this] { delete_from_detail(); });
  add_child(actions, copy);
  add_child(actions, remove);
  auto* gap = new QWidget();
  set_fill(gap);
  add_child(actions, gap);
  add_child(body, actions);
  add_child(sheet_body_, body);
}

void HistoryPage::copy_detail() {
  if (!detail_id_ || !detail_shown_ || !*detail_shown_) return;
  const HistoryDetailSnapshot& detail = **detail_shown_;
  const debug::ClipboardCopyOutcome outcome = actions_.copy_text(detail.copy_payload());
  const bool copied = outcome.kind == debug::ClipboardCopyOutcome::Kind::Copied;
  if (copied) {
    qm::log::info(kTarget, "History detail copy",
                  {{"operation", "history_detail_copy"}, {"entry_id", detail.id}, {"copied", true},
                   {"user_event", "Copied history entry result."}});
  } else {
    // A failed read-back is never reported as a copy.
    qm::log::error(kTarget, "History detail copy",
                   {{"operation", "history_detail_copy"}, {"entry_id", detail.id}, {"copied", false},
                    {"user_event", copy_failure_text(outcome)}});
  }
}

void HistoryPage::delete_from_detail() {
  if (!detail_id_) return;
  const std::uint64_t id = *detail_id_;
  actions_.delete_history_entry(id);
  close_detail();
}

}  // namespace qm::ui
