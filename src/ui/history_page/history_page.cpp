#include "ui/history_page/history_page.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QStaticText>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "log/log.h"
#include "qm/text.h"
#include "ui/design/confirm.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/painted.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/icons.h"
#include "ui/page_source.h"
#include "ui/painted_list/painted_list.h"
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
constexpr int kRowPadX = 12;
constexpr int kRowPadY = 10;
constexpr int kBucketGap = 16;
constexpr int kDeleteSize = 28;
// The detail sheet's screenshot is as wide as the sheet and at most this tall.
constexpr int kCaptureMaxHeight = 320;
constexpr const char* kUnreadableScreenshot = "The screenshot cannot be read.";

// The detail sheet's screenshot: as wide as the sheet gives it, as tall as the picture's shape
// asks up to kCaptureMaxHeight, the picture scaled to fit inside and centred. Nothing is drawn
// outside its own box, whatever the picture's size.
class CaptureView final : public QWidget {
 public:
  explicit CaptureView(QImage image) : image_(std::move(image)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumWidth(0);
  }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override {
    const double tall = double(std::max(width, 1)) * image_.height() / std::max(image_.width(), 1);
    return std::clamp(int(std::lround(tall)), px(40), px(kCaptureMaxHeight));
  }
  [[nodiscard]] QSize sizeHint() const override { return {px(346), heightForWidth(px(346))}; }
  [[nodiscard]] QSize minimumSizeHint() const override { return {0, px(40)}; }
  // Where the picture is drawn, in the view's coordinates.
  [[nodiscard]] QRect picture_rect() const {
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QRect area = picture_rect();
    if (area.isEmpty()) return;
    const double ratio = devicePixelRatioF();
    if (scaled_.isNull() || scaled_for_ != area.size() || scaled_ratio_ != ratio) {
      // `area` already has the picture's shape; keeping the ratio again would round a thin strip short.
      QImage scaled = image_.scaled(area.size() * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      scaled.setDevicePixelRatio(ratio);
      scaled_ = QPixmap::fromImage(scaled);
      scaled_for_ = area.size();
      scaled_ratio_ = ratio;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inside the tile's rounded border (radius 6, 1 px wide).
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect()), 5, 5);
    painter.setClipPath(inside);
    painter.drawPixmap(area.topLeft(), scaled_);
  }

 private:
  QImage image_;
  QPixmap scaled_;
  QSize scaled_for_;
  double scaled_ratio_ = 0;
};

QLabel* muted_label(std::string_view text, double size_px, UiContext& ui) {
  return make_text(text, {.size_px = size_px, .color = role(kMutedForeground)}, ui);
}

std::string copy_failure_text(const platform::ClipboardCopyOutcome& outcome) {
  switch (outcome.kind) {
    case platform::ClipboardCopyOutcome::Kind::Copied: return {};
    case platform::ClipboardCopyOutcome::Kind::ReadBackUnavailable:
      return "History entry copy failed: clipboard text was unavailable.";
    case platform::ClipboardCopyOutcome::Kind::ReadBackMismatch:
      return "History entry copy failed: clipboard read-back differed (" + std::to_string(outcome.actual_bytes) + "/" +
             std::to_string(outcome.expected_bytes) + " bytes).";
  }
  return {};
}

// Escape closes the open detail sheet from anywhere in the page.
class EscapeFilter final : public QObject {
 public:
  EscapeFilter(QObject* parent, std::function<bool()> on_escape) : QObject(parent), on_escape_(std::move(on_escape)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && on_escape_()) {
      event->accept();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> on_escape_;
};

// The detail sheet's panel: the page's background with a border and a soft shadow on its
// left side, where it lies over the page.
class SheetFrame final : public QFrame {
 public:
  SheetFrame(UiContext& ui, QWidget* parent) : QFrame(parent), ui_(ui) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const Theme& theme = ui_.theme;
    painter.fillRect(rect(), theme.color("background"));
    QColor shade = theme.color("border");
    for (int i = 0; i < 6; ++i) {
      shade.setAlphaF(0.18 * (6 - i) / 6.0);
      painter.setPen(shade);
      painter.drawLine(i + 1, 0, i + 1, height());
    }
    painter.setPen(theme.color("border"));
    painter.drawLine(0, 0, 0, height());
  }

 private:
  UiContext& ui_;
};

// Calls `on_resize` when the watched widget changes size.
class ResizeFilter final : public QObject {
 public:
  ResizeFilter(QObject* parent, std::function<void()> on_resize) : QObject(parent), on_resize_(std::move(on_resize)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Move) on_resize_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_resize_;
};

}  // namespace

// One row of the list: a day heading, or an entry under the heading above it.
struct HistoryListRow {
  std::string bucket;
  std::optional<HistoryEntrySnapshot> entry;  // none: the heading
  bool first_in_bucket = false;
  bool last_in_bucket = false;
  bool first_bucket = false;

  [[nodiscard]] std::string key() const { return entry ? "e" + std::to_string(entry->id) : "h" + bucket; }
  [[nodiscard]] QString accessible_name() const {
    return qstr(entry ? "History entry " + entry->word : "History bucket " + bucket);
  }
  bool operator==(const HistoryListRow&) const = default;
};

class HistoryListModel final : public KeyedListModel<HistoryListRow> {
 public:
  void show(const HistoryPageSnapshot& page) {
    std::vector<HistoryListRow> rows;
    for (const auto& bucket : page.buckets) {
      rows.push_back({bucket.label, std::nullopt, false, false, rows.empty()});
      for (std::size_t i = 0; i < bucket.rows.size(); ++i) {
        rows.push_back({bucket.label, bucket.rows[i], i == 0, i + 1 == bucket.rows.size(), false});
      }
    }
    assign(std::move(rows));
  }
  // Brings the rows to `page` by the entries' rows that `change` names, and the headings of the
  // days that came or went: one insertion or removal each, and a change of the rows whose place
  // in their day (first, last) moved. Every other row stays untouched and uncompared. False when
  // the rows shown were not the page before that change; the caller then shows the page whole.
  [[nodiscard]] bool apply(const HistoryPageSnapshot& page, const history::HistoryPageRowChange& change) {
    const std::unordered_set<std::uint64_t> removed(change.removed.begin(), change.removed.end());
    const std::unordered_set<std::uint64_t> inserted(change.inserted.begin(), change.inserted.end());
    std::unordered_set<std::string_view> days;
    for (const auto& bucket : page.buckets) days.insert(bucket.label);
    for (std::size_t row = size(); row-- > 0;) {
      const HistoryListRow& shown = item(int(row));
      if (shown.entry ? removed.contains(shown.entry->id) : !days.contains(shown.bucket)) remove_item(row);
    }
    std::size_t row = 0;
    for (std::size_t b = 0; b < page.buckets.size(); ++b) {
      const auto& bucket = page.buckets[b];
      HistoryListRow heading{bucket.label, std::nullopt, false, false, b == 0};
      if (row < size() && !item(int(row)).entry && item(int(row)).bucket == bucket.label) {
        replace_item(row, std::move(heading));
      } else {
        insert_item(row, std::move(heading));  // a day that came
      }
      ++row;
      for (std::size_t i = 0; i < bucket.rows.size(); ++i) {
        const HistoryEntrySnapshot& entry = bucket.rows[i];
        const bool first = i == 0;
        const bool last = i + 1 == bucket.rows.size();
        if (row < size() && item(int(row)).entry && item(int(row)).entry->id == entry.id) {
          const HistoryListRow& shown = item(int(row));
          if (shown.first_in_bucket != first || shown.last_in_bucket != last) {
            replace_item(row, {bucket.label, entry, first, last, false});
          }
        } else if (inserted.contains(entry.id)) {
          insert_item(row, {bucket.label, entry, first, last, false});
        } else {
          return false;
        }
        ++row;
      }
    }
    return row == size();
  }
  // The row of entry `entry_id`, when it is shown, is drawn again.
  void entry_changed(std::uint64_t entry_id) {
    for (std::size_t row = 0; row < size(); ++row) {
      const auto& entry = item(int(row)).entry;
      if (entry && entry->id == entry_id) {
        emit dataChanged(index(int(row)), index(int(row)));
        return;
      }
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid() || !item(index.row()).entry) return Qt::NoItemFlags;  // headings take no focus
    return Qt::ItemIsEnabled;
  }
};

namespace {

// Paints the headings and the entries: each bucket's entries sit in one bordered, rounded group,
// one row after the other with a divider between them.
class HistoryRowDelegate final : public PaintedRowDelegate {
 public:
  HistoryRowDelegate(UiContext& ui, HistoryThumbnailCache& thumbnails, std::function<void(std::uint64_t)> open,
                     std::function<void(std::uint64_t)> remove)
      : ui_(ui), thumbnails_(thumbnails), open_(std::move(open)), remove_(std::move(remove)) {}

  // The pieces of an entry row, in the row's rectangle.
  struct EntryLayout {
    QRect thumbnail, result, head, text, source, remove;
  };
  struct Fonts {
    QFont heading, word, kind, time, text, source;
    int heading_height = 0, word_height = 0, kind_height = 0, time_height = 0, text_height = 0, source_height = 0;
  };
  // Made once per theme (its font may change with it), not once per paint.
  [[nodiscard]] const Fonts& fonts() const {
    if (fonts_revision_ != ui_.theme.revision() || !fonts_) {
      Fonts f{painted::font(ui_, 12, 600), painted::font(ui_, 14, 600), painted::font(ui_, 12, 500),
              painted::font(ui_, 12, 400),  painted::font(ui_, 13, 400), painted::font(ui_, 12, 400)};
      f.heading_height = painted::line_height(f.heading);
      f.word_height = painted::line_height(f.word);
      f.kind_height = painted::line_height(f.kind);
      f.time_height = painted::line_height(f.time);
      f.text_height = painted::line_height(f.text);
      f.source_height = painted::line_height(f.source);
      fonts_ = std::move(f);
      fonts_revision_ = ui_.theme.revision();
      texts_.clear();  // laid out in the fonts of the theme before
    }
    return *fonts_;
  }

  // An entry row's lines as laid out for one width: each line shaped and cut to its room once,
  // and drawn from that layout on every paint until the row's texts, its width or the theme's
  // fonts change. A search keystroke or a scroll repaints rows without shaping their text again.
  struct EntryTexts {
    int width = -1;
    std::string word_text, kind_text, time_text, text_text, source_label, language_pair;
    QStaticText word, kind, time, text, source;
    QRect word_box, kind_box, time_box;
    int time_advance = 0;

    [[nodiscard]] bool holds(const HistoryEntrySnapshot& entry, int row_width) const {
      return width == row_width && word_text == entry.word && kind_text == entry.result_label &&
             time_text == entry.time_label && text_text == entry.text && source_label == entry.source_label &&
             language_pair == entry.language_pair;
    }
  };
  [[nodiscard]] const EntryTexts& entry_texts(const HistoryEntrySnapshot& entry, const EntryLayout& layout,
                                              const Fonts& f) const {
    EntryTexts& texts = texts_[entry.id];
    if (texts.holds(entry, layout.head.width())) return texts;
    // A list of hundreds keeps hundreds of rows' layouts; one past any list's size is dropped with the rest.
    if (texts_.size() > 4 * history::kHistoryPageRowLimit) {
      texts_.clear();
      return entry_texts(entry, layout, f);
    }
    texts.width = layout.head.width();
    texts.word_text = entry.word;
    texts.kind_text = entry.result_label;
    texts.time_text = entry.time_label;
    texts.text_text = entry.text;
    texts.source_label = entry.source_label;
    texts.language_pair = entry.language_pair;
    const QString word = qstr(entry.word);
    const QString kind = qstr(entry.result_label);
    const QString time = qstr(entry.time_label);
    const int time_width = painted::text_width(time, f.time) + 2;
    const int kind_width = painted::text_width(kind, f.kind) + 2;
    const int word_room = std::max(0, layout.head.width() - time_width - kind_width - 16);
    const int word_width = std::min(word_room, painted::text_width(word, f.word) + 2);
    texts.word_box = QRect(layout.head.left(), layout.head.top(), word_width, layout.head.height());
    texts.kind_box = QRect(layout.head.left() + word_width + 8, layout.head.top(), kind_width, layout.head.height());
    texts.time_box = QRect(layout.head.right() + 1 - time_width, layout.head.top(), time_width, layout.head.height());
    const auto shaped = [](const QString& text, const QFont& font, int room) {
      QStaticText line(QFontMetrics(font).elidedText(text, Qt::ElideRight, room));
      line.setTextFormat(Qt::PlainText);
      line.setPerformanceHint(QStaticText::AggressiveCaching);
      line.prepare(QTransform(), font);
      return line;
    };
    texts.word = shaped(word, f.word, texts.word_box.width());
    texts.kind = shaped(kind, f.kind, texts.kind_box.width());
    texts.time = shaped(time, f.time, texts.time_box.width());
    texts.time_advance = QFontMetrics(f.time).horizontalAdvance(texts.time.text());
    texts.text = shaped(qstr(entry.text), f.text, layout.text.width());
    texts.source = shaped(qstr(entry.source_label + " · " + entry.language_pair), f.source, layout.source.width());
    return texts;
  }
  [[nodiscard]] int heading_height(bool first_bucket) const {
    return (first_bucket ? 0 : kBucketGap) + fonts().heading_height + 6;
  }
  [[nodiscard]] int entry_height() const {
    const Fonts& f = fonts();
    const int lines = f.word_height + 2 + 2 + f.text_height + 2 + 2 + f.source_height + 2;
    return std::max(kThumbHeight, lines) + 2 * kRowPadY;
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const auto& row = static_cast<const HistoryListModel*>(index.model())->item(index.row());
    if (!row.entry) return {0, heading_height(row.first_bucket)};
    // Measured once per theme (the font may change with it), not once per row.
    if (entry_height_ == 0 || height_revision_ != ui_.theme.revision()) {
      entry_height_ = entry_height();
      height_revision_ = ui_.theme.revision();
    }
    return {0, entry_height_};
  }

  [[nodiscard]] EntryLayout entry_layout(const QRect& rect) const {
    const Fonts& f = fonts();
    EntryLayout layout;
    const QRect inner = rect.adjusted(1 + kRowPadX, kRowPadY, -1 - kRowPadX, -kRowPadY);
    layout.thumbnail = QRect(inner.left(), inner.top(), kThumbWidth, kThumbHeight);
    layout.remove = QRect(inner.right() + 1 - kDeleteSize, rect.center().y() - kDeleteSize / 2 + 1, kDeleteSize, kDeleteSize);
    const int left = layout.thumbnail.right() + 1 + 12;
    const int right = layout.remove.left() - 12;
    layout.result = QRect(QPoint(left, inner.top()), QPoint(right - 1, inner.bottom()));
    int y = inner.top();
    layout.head = QRect(left, y, right - left, f.word_height + 2);
    y += layout.head.height() + 2;
    layout.text = QRect(left, y, right - left, f.text_height + 2);
    y += layout.text.height() + 2;
    layout.source = QRect(left, y, right - left, f.source_height + 2);
    return layout;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* view = static_cast<const PaintedListView*>(option.widget);
    const auto& row = static_cast<const HistoryListModel*>(index.model())->item(index.row());
    const Theme& theme = ui_.theme;
    const Fonts& f = fonts();
    painter->save();
    if (!row.entry) {
      const QRect text(option.rect.left() + 4, option.rect.top() + (row.first_bucket ? 0 : kBucketGap),
                       option.rect.width() - 4, f.heading_height);
      painted::text(*painter, text, qstr(upper_ascii(row.bucket)), f.heading, theme.color("muted.foreground"));
      painter->restore();
      return;
    }
    const HistoryEntrySnapshot& entry = *row.entry;
    const double ratio = view ? view->devicePixelRatioF() : 1.0;
    const bool hovered = view && view->hovered_row() == index;
    painter->drawPixmap(option.rect.topLeft(),
                        row_box(option.rect.size(), row.first_in_bucket, row.last_in_bucket, hovered, ratio));
    if (option.state & QStyle::State_HasFocus && view && view->hasFocus()) {
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(QPen(theme.color("ring"), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 6, 6);
    }

    const EntryLayout layout = entry_layout(option.rect);
    if (mark_revision_ != theme.revision() || mark_ratio_ != ratio || mark_.isNull()) {
      mark_ = render_icon(AppIcon::WarningCircle, theme.color("muted.foreground"), px(18), ratio);
      mark_revision_ = theme.revision();
      mark_ratio_ = ratio;
    }
    const QPixmap& pixmap = thumbnails_.get(entry.id, entry.thumbnail_path, ratio);
    // A screenshot that cannot be read shows the warning mark in its box; one on its way, the
    // empty box.
    const QPixmap& shown = pixmap.isNull() && thumbnails_.unreadable(entry.id) ? mark_ : pixmap;
    painter->drawPixmap(layout.thumbnail.topLeft(), thumbnail_tile(entry.id, shown, ratio));

    // The word gives way (with "…") only to the result kind and the time, which show whole.
    const EntryTexts& texts = entry_texts(entry, layout, f);
    const QColor foreground = theme.color("foreground");
    const QColor muted = theme.color("muted.foreground");
    // Placed as painted::text places a line: centred on the box's height, left or right aligned.
    const auto draw = [&](const QStaticText& line, const QRect& box, int advance, const QFont& font, int height,
                          const QColor& color, bool right) {
      if (line.text().isEmpty() || box.width() <= 0) return;
      painter->setFont(font);
      painter->setPen(color);
      const int x = right ? box.right() + 1 - advance : box.left();
      painter->drawStaticText(QPointF(x, box.top() + (box.height() - height) / 2), line);
    };
    draw(texts.word, texts.word_box, 0, f.word, f.word_height, foreground, false);
    draw(texts.kind, texts.kind_box, 0, f.kind, f.kind_height, muted, false);
    draw(texts.time, texts.time_box, texts.time_advance, f.time, f.time_height, muted, true);
    draw(texts.text, layout.text, 0, f.text, f.text_height, foreground, false);
    draw(texts.source, layout.source, 0, f.source, f.source_height, muted, false);

    // Delete button.
    if (view && !view->hovered_id().empty() && view->hovered_id() == "delete-history-entry-" + std::to_string(entry.id)) {
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(theme.color("sidebar.accent.background"));
      painter->drawRoundedRect(QRectF(layout.remove), 6, 6);
    }
    if (icon_revision_ != theme.revision() || icon_ratio_ != ratio || icon_.isNull()) {
      icon_ = render_icon(AppIcon::X, theme.color("muted.foreground"), px(14), ratio);
      icon_revision_ = theme.revision();
      icon_ratio_ = ratio;
    }
    const QSizeF icon_size = icon_.deviceIndependentSize();
    painter->drawPixmap(QPointF(layout.remove.left() + (layout.remove.width() - icon_size.width()) / 2,
                                layout.remove.top() + (layout.remove.height() - icon_size.height()) / 2),
                        icon_);
    painter->restore();
  }

  // The drawn pieces kept between paints, for the theme and device pixel ratio they were drawn in.
  void forget_pieces_of_another_theme(double ratio) const {
    if (pieces_revision_ == ui_.theme.revision() && pieces_ratio_ == ratio) return;
    boxes_.clear();
    tiles_.clear();
    pieces_revision_ = ui_.theme.revision();
    pieces_ratio_ = ratio;
  }

  // A row's box: its part of the bucket's bordered group, rounded at the bucket's first and last
  // rows only, with the divider above every row but the first. Its antialiased outline is the
  // dearest thing a row draws, and every row of one size, place and hover looks the same: it is
  // drawn once and copied.
  [[nodiscard]] const QPixmap& row_box(QSize size, bool first, bool last, bool hovered, double ratio) const {
    forget_pieces_of_another_theme(ratio);
    // Every entry row has one size; a window resized keeps only the boxes of the size it has now.
    if (size != boxes_size_) {
      boxes_.clear();
      boxes_size_ = size;
    }
    const std::tuple key{first, last, hovered};
    if (const auto found = boxes_.find(key); found != boxes_.end()) return found->second;
    const Theme& theme = ui_.theme;
    QPixmap box_pixmap(size * ratio);
    box_pixmap.setDevicePixelRatio(ratio);
    box_pixmap.fill(Qt::transparent);
    QPainter painter(&box_pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect rect(QPoint(0, 0), size);
    const QRectF box = QRectF(rect).adjusted(0.5, first ? 0.5 : -16, -0.5, last ? -0.5 : 16);
    QPainterPath group;
    group.addRoundedRect(box, 8, 8);
    painter.setClipRect(rect);
    painter.fillPath(group, theme.color("background"));
    if (hovered) painter.fillPath(group, theme.color("list.hover.background"));  // the theme's own hover
    painter.setPen(QPen(theme.color("border"), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(group);
    if (!first) painter.drawLine(QPointF(rect.left() + 1, rect.top() + 0.5), QPointF(rect.right(), rect.top() + 0.5));
    painter.end();
    return boxes_.emplace(key, std::move(box_pixmap)).first->second;
  }

  // An entry's thumbnail in its rounded, bordered box, drawn once for each picture it shows.
  [[nodiscard]] const QPixmap& thumbnail_tile(std::uint64_t entry_id, const QPixmap& shown, double ratio) const {
    forget_pieces_of_another_theme(ratio);
    // Only the rows on screen need theirs; a long scroll drops the rest and draws them again.
    if (tiles_.size() > kTilesKept) tiles_.clear();
    auto& tile = tiles_[entry_id];
    if (!tile.pixmap.isNull() && tile.picture == shown.cacheKey()) return tile.pixmap;
    const Theme& theme = ui_.theme;
    tile.picture = shown.cacheKey();
    tile.pixmap = QPixmap(QSize(kThumbWidth, kThumbHeight) * ratio);
    tile.pixmap.setDevicePixelRatio(ratio);
    tile.pixmap.fill(Qt::transparent);
    QPainter painter(&tile.pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kThumbWidth, kThumbHeight).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(clip, theme.color("muted.background"));
    const QSizeF size = shown.deviceIndependentSize();
    painter.setClipPath(clip);
    painter.drawPixmap(QPointF((kThumbWidth - size.width()) / 2, (kThumbHeight - size.height()) / 2), shown);
    painter.setClipping(false);
    painter.setPen(QPen(theme.color("border"), 1));
    painter.drawPath(clip);
    painter.end();
    return tile.pixmap;
  }

  std::vector<RowPart> parts(const QModelIndex& index, const QRect& rect) const override {
    const auto& row = static_cast<const HistoryListModel*>(index.model())->item(index.row());
    if (!row.entry) {
      const std::string upper = upper_ascii(row.bucket);
      return {{.id = "history-bucket-" + history::history_bucket_slug(row.bucket),
               .name = qstr("History bucket " + row.bucket),
               .role = QAccessible::Grouping,
               .rect = rect,
               .depth = 0},
              {.name = qstr(upper), .role = QAccessible::StaticText, .rect = rect, .depth = 1}};
    }
    const HistoryEntrySnapshot& entry = *row.entry;
    const std::string id = std::to_string(entry.id);
    const EntryLayout layout = entry_layout(rect);
    const std::uint64_t entry_id = entry.id;
    std::vector<RowPart> out;
    out.push_back({.id = "history-entry-" + id,
                   .name = qstr("History entry " + entry.word),
                   .role = QAccessible::ListItem,
                   .rect = rect,
                   .depth = 1,
                   .press = [open = open_, entry_id] { open(entry_id); }});
    out.push_back({.id = "history-entry-thumbnail-" + id,
                   .name = qstr("History thumbnail " + entry.word),
                   .role = QAccessible::Graphic,
                   .rect = layout.thumbnail,
                   .depth = 2,
                   .description = thumbnails_.unreadable(entry.id) ? kUnreadableScreenshot : ""});
    out.push_back({.id = "history-entry-result-" + id,
                   .name = qstr("History result " + entry.word + " " + entry.result_label),
                   .role = QAccessible::Grouping,
                   .rect = layout.result,
                   .depth = 2});
    for (const auto& [text, line] : {std::pair{entry.word, layout.head}, std::pair{entry.result_label, layout.head},
                                     std::pair{entry.time_label, layout.head}, std::pair{entry.text, layout.text},
                                     std::pair{entry.source_label + " · " + entry.language_pair, layout.source}}) {
      out.push_back({.name = qstr(text), .role = QAccessible::StaticText, .rect = line, .depth = 3});
    }
    out.push_back({.id = "delete-history-entry-" + id,
                   .name = qstr("Delete history entry " + entry.word),
                   .role = QAccessible::Button,
                   .rect = layout.remove,
                   .depth = 2,
                   .description = "Delete entry",
                   .press = [remove = remove_, entry_id] { remove(entry_id); }});
    return out;
  }

 private:
  UiContext& ui_;
  HistoryThumbnailCache& thumbnails_;
  std::function<void(std::uint64_t)> open_;
  std::function<void(std::uint64_t)> remove_;
  struct Tile {
    qint64 picture = 0;
    QPixmap pixmap;
  };
  static constexpr std::size_t kTilesKept = 128;
  mutable std::map<std::tuple<bool, bool, bool>, QPixmap> boxes_;
  mutable QSize boxes_size_;
  mutable std::unordered_map<std::uint64_t, Tile> tiles_;
  mutable std::uint64_t pieces_revision_ = 0;
  mutable double pieces_ratio_ = 0;
  mutable std::optional<Fonts> fonts_;
  mutable std::uint64_t fonts_revision_ = 0;
  mutable std::unordered_map<std::uint64_t, EntryTexts> texts_;
  mutable int entry_height_ = 0;
  mutable std::uint64_t height_revision_ = 0;
  mutable QPixmap icon_;
  mutable std::uint64_t icon_revision_ = 0;
  mutable double icon_ratio_ = 0;
  mutable QPixmap mark_;
  mutable std::uint64_t mark_revision_ = 0;
  mutable double mark_ratio_ = 0;
};

}  // namespace

HistoryThumbnailCache::HistoryThumbnailCache(HistoryPageSource& images, std::function<void(std::uint64_t)> arrived)
    : images_(images), arrived_(std::move(arrived)) {}

QImage history_image_pixels(const history::HistoryImage& image) {
  if (!image.pixels) return {};
  const history::RgbaImage& rgba = *image.pixels;
  const QImage view(rgba.bytes.data(), int(rgba.width), int(rgba.height), int(rgba.width) * 4, QImage::Format_RGBA8888);
  return view.copy();  // a copy: the decoded bytes go with the result
}

const QPixmap& HistoryThumbnailCache::get(std::uint64_t entry_id, const std::filesystem::path& path, double ratio) {
  const std::string key = path.string();
  if (auto found = pixmaps_.find(key); found != pixmaps_.end()) return found->second;
  ++decodes_;
  // Asked once; a null pixmap stands for it until it arrives.
  const QPixmap& waiting = pixmaps_.emplace(key, QPixmap()).first->second;
  const history::ImageSize box{std::uint32_t(std::lround(kThumbWidth * ratio)), std::uint32_t(std::lround(kThumbHeight * ratio))};
  images_.load_image({.entry_id = entry_id, .kind = history::HistoryImageKind::Thumbnail, .path = path, .fit = box},
                     [this, alive = std::weak_ptr<int>(alive_), ratio](history::HistoryImage image) {
                       if (alive.expired()) return;
                       arrive(std::move(image), ratio);
                     });
  return waiting;
}

void HistoryThumbnailCache::arrive(history::HistoryImage image, double ratio) {
  const auto found = pixmaps_.find(image.request.path.string());
  if (found == pixmaps_.end()) return;  // forgotten while it was on its way
  // Any failure (missing, a link, not a regular file, not a picture) draws the thumbnail's box
  // with the warning mark, and is logged.
  QImage pixels = history_image_pixels(image);
  if (pixels.isNull()) {
    report_unreadable(image.request.entry_id, image.request.path, image.failure);
  } else {
    pixels.setDevicePixelRatio(ratio);
    found->second = QPixmap::fromImage(std::move(pixels));
  }
  if (arrived_) arrived_(image.request.entry_id);
}

void HistoryThumbnailCache::report_unreadable(std::uint64_t entry_id, const std::filesystem::path& path,
                                              const std::string& failure) {
  if (!reported_.insert(entry_id).second) return;
  qm::log::warn(kTarget, "History screenshot cannot be read",
                {{"operation", "history_screenshot_read"}, {"entry_id", entry_id}, {"path", path.string()},
                 {"error", failure}, {"user_event", kUnreadableScreenshot}});
}

std::string history_count_text(std::size_t match_count, std::size_t entry_count) {
  if (match_count != entry_count) {
    return std::to_string(match_count) + " of " + std::to_string(entry_count) + " lookups";
  }
  if (entry_count == 1) return "1 lookup";
  return std::to_string(entry_count) + " lookups";
}

platform::SaveRequest history_export_save_request(HistoryExportFormat format, const std::filesystem::path& proposed) {
  return {.title = "Export history",
          .proposed = proposed,
          .type_label = std::string(history::history_export_label(format)),
          .extension = std::string(history::history_export_extension(format))};
}

HistoryPage::HistoryPage(UiContext& ui, HistoryPageSource& source, history::HistoryCommands& history,
                         platform::SaveDialog& save_dialog, platform::Clipboard& clipboard)
    : ui_(ui),
      source_(source),
      history_(history),
      save_dialog_(save_dialog),
      clipboard_(clipboard),
      thumbnails_(std::make_unique<HistoryThumbnailCache>(source, [this](std::uint64_t entry_id) {
        // The row's look changed (and, for a damaged file, what it tells a screen reader).
        if (model_) model_->entry_changed(entry_id);
      })) {
  QFrame* page = production_page_with_width("history-panel", "History", "Saved lookups with screenshots.", 900, ui_);
  page_ = page;
  add_child(page, build_filters());
  // Holders without content are hidden, so they take none of the page's gaps.
  for (QWidget** holder : {&error_holder_, &empty_holder_}) {
    QFrame* box = make_box(Axis::Column, 0);
    set_full_width(box);
    set_max_width(box, 900);
    box->hide();
    *holder = box;
  }
  add_child(page, error_holder_);
  model_ = new HistoryListModel();
  list_ = new PaintedListView();
  set_id_and_label(list_, "history-entries", "History entries");
  list_->set_row_delegate(new HistoryRowDelegate(
      ui_, *thumbnails_, [this](std::uint64_t id) { open_detail(id); },
      [this](std::uint64_t id) { history_.delete_entry(id); }));
  list_->setModel(model_);
  model_->setParent(list_);
  set_full_width(list_);
  set_max_width(list_, 900);
  list_->hide();
  add_child(page, list_);
  add_child(page, empty_holder_);
  add_child(page, build_footer());
  scroll_ = page_scroll_area(page);
  // The page and the scroll area's content grow and shrink at their bottom with the rows, and
  // draw nothing of their own: a new height repaints only what it uncovers and what moved, not
  // the search field, the chips and the selects above the rows.
  for (QWidget* holder : {static_cast<QWidget*>(page), scroll_->widget()}) holder->setAttribute(Qt::WA_StaticContents);

  root_ = new QWidget();
  set_id_and_label(root_, "history-page", "History");
  auto* column = new QVBoxLayout(root_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(scroll_, 1);
  // Wrapped: a failed export's notice names the file and the reason, which must not be cut off.
  toast_ = make_text("", {.weight = 500, .alignment = Qt::AlignCenter}, ui_);
  set_id_and_label(toast_, "history-toast", "History notice");
  toast_->hide();
  column->addWidget(toast_);
  // The sheet lies over the page's right side instead of taking width from it, so the page
  // under it keeps its layout.
  build_sheet();
  root_->installEventFilter(new ResizeFilter(root_, [this] { place_sheet(); }));
  // The sheet starts below the filters, which move with the page's scrolling and layout.
  if (QWidget* filters = root_->findChild<QWidget*>("history-filters")) {
    filters->installEventFilter(new ResizeFilter(filters, [this] { place_sheet(); }));
  }
  QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, root_, [this] { place_sheet(); });
  root_->installEventFilter(new EscapeFilter(root_, [this] {
    if (!detail_id_) return false;
    close_detail();
    return true;
  }));
  // Several changes in one turn are read once, on the next.
  auto queued = std::make_shared<QueuedRefresh>(*root_, [this] { refresh(); });
  source_.subscribe(*root_, [queued] { queued->request(); });
}

void HistoryPage::place_sheet() {
  if (!sheet_ || !root_) return;
  const int width = px(380);
  const int bottom = toast_->isVisible() ? toast_->geometry().top() : root_->height();
  // Below the search field and the filter row, so they stay in reach while an entry is open; at
  // the top once they have scrolled out of sight.
  int top = 0;
  if (const QWidget* filters = root_->findChild<QWidget*>("history-filters"); filters && filters->isVisible()) {
    top = std::clamp(filters->mapTo(root_, QPoint(0, filters->height())).y() + px(12), 0, std::max(bottom - px(160), 0));
  }
  sheet_->setGeometry(root_->width() - width, top, width, bottom - top);
  sheet_->raise();
}

QAbstractItemModel* HistoryPage::list_model() const { return model_; }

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
  QObject::connect(search_, &QLineEdit::textChanged, search_, [this] { filter_changed(); });
  add_child(search_box, search_);
  add_child(filters, search_box);

  QFrame* controls = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  set_id_and_label(controls, "history-filter-controls", "History filter controls");
  QFrame* chips = make_box(Axis::Row, 4, {}, CrossAlign::Center);
  set_id_and_label(chips, "history-period-chips", "History period");
  set_rigid(chips);
  chips_ = chips;
  show_period_chips();
  add_child(controls, chips);
  const auto make_select = [this](const char* id, const char* label, const char* all) {
    auto* select = new QComboBox();
    set_id_and_label(select, id, label);
    select->addItem(all);
    select->setMinimumWidth(px(170));
    select->setMinimumHeight(px(30));
    QObject::connect(select, &QComboBox::currentIndexChanged, select, [this] { filter_changed(); });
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
  QObject::connect(refresh_button_, &QPushButton::clicked, refresh_button_, [this] { history_.reload(); });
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
  QObject::connect(clear_button_, &QPushButton::clicked, clear_button_, [this] { ask_to_clear(); });
  for (QPushButton* button : {refresh_button_, export_button_, clear_button_}) {
    set_rigid(button);
    add_child(footer, button);
  }
  return footer;
}

// Every entry and its screenshots go at once, and nothing brings them back: the user is asked
// first, with the count, and Cancel is the answer Return and Escape give.
void HistoryPage::ask_to_clear() {
  const std::size_t count = entry_count_;
  const std::string entries = count == 1 ? "the 1 history entry" : "all " + std::to_string(count) + " history entries";
  design::ask_to_confirm(*clear_button_,
                         {.id = "clear-history-confirmation",
                          .title = "Clear history",
                          .text = "Clear " + entries + "?",
                          .detail = "Their words, explanations and screenshots are deleted from this computer. "
                                    "This cannot be undone.",
                          .confirm_label = "Clear History"},
                         [this] {
                           clear_requested_ = true;
                           history_.clear();
                         });
}

void HistoryPage::build_sheet() {
  sheet_ = new SheetFrame(ui_, root_);
  auto* sheet_layout = new QVBoxLayout(sheet_);
  sheet_layout->setContentsMargins(px(16), px(16), px(16), px(16));
  sheet_layout->setSpacing(px(12));
  set_id_and_label(sheet_, "history-detail-sheet", "History details");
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
  holder->setAutoFillBackground(false);
  holder->layout()->setAlignment(Qt::AlignTop);
  scroll->setWidget(holder);
  holder->setAutoFillBackground(false);  // setWidget turned it on: the sheet paints the background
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
  show_period_chips();
  filter_changed();
}

// The chips are built again with the selected one drawn as primary; the chip that had the focus
// hands it to its successor.
void HistoryPage::show_period_chips() {
  bool had_focus = false;
  for (QPushButton* chip : period_chips_) {
    had_focus |= chip->hasFocus();
    retire(chip);
  }
  period_chips_.clear();
  for (HistoryPeriod period : {HistoryPeriod::All, HistoryPeriod::Today, HistoryPeriod::ThisWeek}) {
    const std::string label(history::history_period_label(period));
    const bool selected = period == period_;
    QPushButton* chip = styled_button("history-period-" + std::string(history::history_period_key(period)), label,
                                      "History period: " + label, selected ? ButtonStyle::Primary : ButtonStyle::Outline,
                                      ButtonSize::Small, ui_);
    chip->setCheckable(true);
    chip->setChecked(selected);
    chip->setProperty("qm_selected", selected);
    // `toggled`, not `clicked`: a screen reader's Toggle changes the state without a click, and
    // must choose the period as a click does. Either way the chips are built again, so a click or
    // a Toggle on the chosen chip keeps it chosen.
    QObject::connect(chip, &QPushButton::toggled, chip, [this, period] { set_period(period); });
    period_chips_.push_back(chip);
    add_child(chips_, chip);
    if (had_focus && selected) chip->setFocus();
  }
}

// Any filter control changed. The empty state's text depends on the filter even when the
// matching entries do not change (an empty history under Today), and an owner that skips an
// unchanged view would never redraw it: the page brings it up to date itself.
void HistoryPage::filter_changed() {
  show_empty(shown_empty_, shown_entry_count_);
  refresh();
}

void HistoryPage::open_detail(std::uint64_t entry_id) {
  qm::log::info(kTarget, "History detail opened",
                {{"operation", "history_detail_open"}, {"entry_id", entry_id},
                 {"user_event", "Opened history entry details."}});
  detail_id_ = entry_id;
  detail_shown_.reset();
  place_sheet();
  sheet_->show();
  sheet_->raise();
  refresh();
}

void HistoryPage::close_detail() {
  detail_id_.reset();
  detail_shown_.reset();
  const bool focus_inside = sheet_->isAncestorOf(QApplication::focusWidget());
  sheet_->hide();
  if (focus_inside) list_->setFocus();
  refresh();
}

void HistoryPage::export_as(HistoryExportFormat format) {
  const std::string label(history::history_export_label(format));
  qm::log::info(kTarget, "History export destination prompt opened",
                {{"operation", "history_export"}, {"format", label},
                 {"user_event", "Choosing a " + label + " export destination."}});
  const auto chosen =
      save_dialog_.choose_save_path(history_export_save_request(format, history::history_export_default_path(format)));
  if (!chosen) {
    qm::log::info(kTarget, "History export cancelled at the save dialog",
                  {{"operation", "history_export"}, {"format", label}, {"user_event", "Export cancelled."}});
    return;
  }
  QPointer<QWidget> alive(root_);
  history_.export_to(format, *chosen, [this, alive](const history::HistoryExportResult& result) {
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

void HistoryPage::refresh() {
  ++source_reads_;
  HistoryPageView view = source_.view(filter(), detail_id_);
  if (drawn_ == view) return;
  draw(std::move(view));
}

void HistoryPage::refresh(const HistoryPageView& view) { draw(view); }

// Kept as the view drawn, then drawn from there: a view read from the source is moved in, not
// copied (a page of 500 rows is thousands of texts).
void HistoryPage::draw(HistoryPageView next) {
  ++draws_;
  const std::uint64_t drawn_page = drawn_ ? drawn_->page_number : 0;
  drawn_ = std::move(next);
  const HistoryPageView& view = *drawn_;
  sync_options(source_select_, source_values_, view.page.source_options, "All sources");
  sync_options(language_select_, language_values_, view.page.language_options, "All languages");
  show_error(view.page.unavailable_message);
  // The page drawn again (the open entry or the history's jobs changed) leaves the rows alone; a
  // change of the history moves the rows it names; anything else (a filter, the clock, a view
  // after one this page did not draw) compares every row.
  const bool same_page = view.page_number != 0 && view.page_number == drawn_page;
  const bool by_rows = same_page || (view.rows_changed && drawn_page != 0 && view.rows_changed->from == drawn_page &&
                                     model_->apply(view.page, view.rows_changed->rows));
  if (!by_rows) {
    ++whole_list_draws_;
    model_->show(view.page);
  }
  list_->rows_settled();
  list_->setVisible(model_->rowCount() > 0);
  shown_empty_ = view.page.buckets.empty();
  shown_entry_count_ = view.page.entry_count;
  show_empty(shown_empty_, shown_entry_count_);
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
  if (current && restored == 0) QTimer::singleShot(0, select, [this] { refresh(); });
}

void HistoryPage::show_error(const std::optional<std::string>& message) {
  if (error_known_ && error_shown_ == message) return;
  error_known_ = true;
  error_shown_ = message;
  retire(error_block_);
  error_block_ = nullptr;
  error_holder_->setVisible(message.has_value());
  if (!message) return;
  QFrame* group = production_group("history-error-group", "History error", ui_);
  // The whole message, wrapped: it names the file and the reason (a full disk, a read-only
  // folder), and a cut one would keep both from the user.
  QFrame* row = make_box(Axis::Column, ui_.rem(0.25), Edges::symmetric(ui_.rem(1), ui_.rem(0.75)));
  set_id_and_label(row, "history-error-row", "History error: " + *message);
  set_full_width(row);
  row->setMinimumWidth(0);
  add_child(row, make_text("History error", {.weight = 500, .max_lines = 1, .wrap = false}, ui_));
  auto* shown = make_text(*message, {.line_height = 1.35, .color = role(kWarning)}, ui_);
  set_id_and_label(shown, "history-error-message", *message);
  add_child(row, shown);
  add_child(row, make_text("The app keeps running, but durable history needs attention.",
                           {.line_height = 1.35, .color = role(kMutedForeground)}, ui_));
  add_child(group, row);
  error_block_ = group;
  add_child(error_holder_, group);
}

void HistoryPage::show_empty(bool empty, std::size_t entry_count) {
  empty_holder_->setVisible(empty);
  if (!empty) return;
  const bool first = entry_count == 0 && no_filters();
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
  entry_count_ = view.page.entry_count;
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
  // The picture is read on the history's worker; the box stays empty until it arrives. A sheet
  // drawn again for the same entry (the history changed) shows the one that arrived.
  if (capture_ && capture_->request.entry_id == detail.id && capture_->request.path == detail.capture_path) {
    show_capture(capture, *capture_);
  } else {
    capture_.reset();
    capture_tile_ = capture;
    source_.load_image({.entry_id = detail.id, .kind = history::HistoryImageKind::Capture, .path = detail.capture_path},
                       [this, alive = std::weak_ptr<int>(alive_)](history::HistoryImage image) {
                         if (alive.expired()) return;
                         const bool open = detail_shown_ && *detail_shown_ && (**detail_shown_).id == image.request.entry_id &&
                                           (**detail_shown_).capture_path == image.request.path;
                         if (!open) return;  // the sheet shows another entry now, or none
                         capture_ = std::move(image);
                         if (capture_tile_) show_capture(capture_tile_, *capture_);
                         capture_tile_ = nullptr;
                       });
  }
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

void HistoryPage::show_capture(QFrame* capture, const history::HistoryImage& image) {
  QImage pixels = history_image_pixels(image);
  if (!pixels.isNull()) {
    capture->layout()->setContentsMargins(1, 1, 1, 1);  // the tile's border stays in sight around it
    auto* view = new CaptureView(std::move(pixels));
    set_id(view, "history-detail-capture-image");
    add_child(capture, view);
    return;
  }
  thumbnails_->report_unreadable(image.request.entry_id, image.request.path, image.failure);
  QFrame* unreadable = make_box(Axis::Row, 8, Edges::all(16), CrossAlign::Center, MainPack::Center);
  set_id_and_label(unreadable, "history-detail-capture-unreadable", kUnreadableScreenshot);
  add_child(unreadable, icon_element(AppIcon::WarningCircle, 16, role(kMutedForeground), ui_));
  add_child(unreadable, make_text(kUnreadableScreenshot, {.size_px = 13, .color = role(kMutedForeground), .wrap = false}, ui_));
  add_child(capture, unreadable);
}

void HistoryPage::copy_detail() {
  if (!detail_id_ || !detail_shown_ || !*detail_shown_) return;
  const HistoryDetailSnapshot& detail = **detail_shown_;
  const platform::ClipboardCopyOutcome outcome = platform::copy_text_to_clipboard(clipboard_, detail.copy_payload());
  const bool copied = outcome.kind == platform::ClipboardCopyOutcome::Kind::Copied;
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
  history_.delete_entry(id);
  close_detail();
}

}  // namespace qm::ui
