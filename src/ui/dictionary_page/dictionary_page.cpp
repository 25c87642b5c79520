/*
 * Shows the dictionary library as a scrolling page: a count row, notices for an issue or skipped
 * files, and a list whose pack rows are painted by a delegate. A source follower passes snapshots
 * to the page, which updates these parts and sends the packs through an optional held order into
 * the list model. A press on a row's button comes back to the page and leads to an install, or to
 * a confirmation and then a removal. From that press until the pointer leaves or the page is
 * hidden, the rows keep their order, so they do not move under the pointer.
 */
#include "ui/dictionary_page/dictionary_page.h"

#include <algorithm>
#include <functional>

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>

#include "ui/design/confirm.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/element_id.h"
#include "ui/painted_list/painted_list.h"
#include "ui/design/painted.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;
using dictionary::DictionaryInstallProgressState;
using dictionary::DictionaryLibraryActionSnapshot;
using dictionary::DictionaryLibraryPackSnapshot;

namespace {

// The colour of a row's status by its tone: working, current, available, update available.
QColor tone_color(std::uint8_t tone, const Theme& theme) {
  // Any tone from 3 upwards falls to the warning colour, so an unexpected value still draws
  // readable text.
  switch (tone) {
    case 0: return theme.color("primary.background");
    case 1: return theme.color("success.background");
    case 2: return theme.color("muted.foreground");
    default: return theme.color("warning.background");
  }
}

const char* action_kind_name(std::uint8_t kind) {
  switch (kind) {
    case DictionaryLibraryActionSnapshot::Remove: return "remove";
    case DictionaryLibraryActionSnapshot::Update: return "update";
    default: return "install";
  }
}

}  // namespace

// One pack row; rows are the same pack when their ids are, and equal without their position.
struct DictionaryListRow {
  DictionaryLibraryPackSnapshot pack;
  [[nodiscard]] std::string key() const { return pack.id; }
  [[nodiscard]] QString accessible_name() const {
    return qstr("Dictionary pack " + pack.title + ": " + pack.detail + ". " + pack.status);
  }
  bool operator==(const DictionaryListRow& other) const {
    // The comparison runs on a copy that takes over the other row's index, so a pack that only
    // moved from index 2 to index 5 is equal, while a difference in any other field the snapshot
    // compares still counts.
    DictionaryLibraryPackSnapshot a = pack;
    a.index = other.pack.index;
    return a == other.pack;
  }
};

class DictionaryListModel final : public KeyedListModel<DictionaryListRow> {
 public:
  // Replaces the whole list in the order given. Both callers then call rows_settled on the view,
  // which has to follow a change of the rows.
  void show(const std::vector<DictionaryLibraryPackSnapshot>& packs) {
    std::vector<DictionaryListRow> rows;
    rows.reserve(packs.size());
    for (const auto& pack : packs) rows.push_back({pack});
    assign(std::move(rows));
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // Rows are enabled but not selectable; a pack is acted on through the button part of its row.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
  }
};

namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 12;
constexpr int kStatusWidth = 128;
constexpr int kProgressWidth = 300;

// Paints a pack row: title and detail on the left; the status (or the install's progress) and
// the button on the right; a divider above.
class PackRowDelegate final : public PaintedRowDelegate {
 public:
  // The context is kept by reference and must outlive the delegate. An empty action is allowed and
  // leaves the buttons without a press handler.
  PackRowDelegate(UiContext& ui, DictionaryRowAction on_action) : ui_(ui), on_action_(std::move(on_action)) {}

  // The rectangles of one row, computed in one place for both paint and parts, so that what is
  // drawn and what can be pressed or read aloud coincide. Without progress only status is set;
  // with it, progress, phase, percent, bytes and bar are set instead. The unused ones stay null
  // rectangles.
  struct Layout {
    QRect title, detail, status_action, status, progress, phase, percent, bytes, bar, button;
  };
  [[nodiscard]] QFont title_font() const { return painted::font(ui_, ui_.root_font_px, 500); }
  [[nodiscard]] QFont detail_font() const { return painted::font(ui_, ui_.root_font_px, 400); }
  [[nodiscard]] QFont small_font() const { return painted::font(ui_, 12, 400); }
  [[nodiscard]] QFont tiny_font() const { return painted::font(ui_, 11, 400); }
  [[nodiscard]] int progress_height() const {
    // The phase line, a 4 px gap, the bytes line, another 4 px and the 6 px bar. With lines of 16
    // and 14 px that is 44 px. The layout below stacks the same parts, so the two have to change
    // together.
    return painted::line_height(small_font()) + 4 + painted::line_height(tiny_font()) + 4 + 6;
  }

  // Works from right to left: the button first, then the status beside it, and the text gets what
  // remains. In a 900 px row starting at 0 with an 80 px button, the button starts at 804, the
  // status at 804 - 12 - 128 = 664, and the title runs from 16 for 632 px. During an install the
  // status is 300 px wide and starts at 492, which leaves 460 px for the title.
  [[nodiscard]] Layout layout(const DictionaryLibraryPackSnapshot& pack, const QRect& rect) const {
    Layout out;
    const QRect inner = rect.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const QSize button = painted::button_size(qstr(pack.action.label), ui_);
    const int middle = rect.top() + rect.height() / 2;
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge from
    // which the width is subtracted.
    out.button = QRect(inner.right() + 1 - button.width(), middle - button.height() / 2, button.width(), button.height());
    const int status_width = pack.progress ? kProgressWidth : kStatusWidth;
    const int status_left = out.button.left() - 12 - status_width;
    if (pack.progress) {
      const int height = progress_height();
      const int top = middle - height / 2;
      out.progress = QRect(status_left, top, status_width, height);
      const int line = painted::line_height(small_font());
      out.phase = QRect(status_left, top, status_width, line);
      // Phase and percentage share one line: the percentage is drawn from the right, and paint
      // shortens the phase text to leave room for it.
      out.percent = out.phase;
      out.bytes = QRect(status_left, top + line + 4, status_width, painted::line_height(tiny_font()));
      out.bar = QRect(status_left, out.bytes.bottom() + 1 + 4, status_width, 6);
      // The progress block and the button differ in height and are both centred on the row, so the
      // group takes the higher top and the lower bottom to enclose both.
      out.status_action = QRect(QPoint(status_left, std::min(top, out.button.top())),
                                QPoint(out.button.right(), std::max(out.progress.bottom(), out.button.bottom())));
    } else {
      const int line = painted::line_height(detail_font());
      out.status = QRect(status_left, middle - line / 2, status_width, line);
      out.status_action = QRect(QPoint(status_left, out.button.top()), out.button.bottomRight());
    }
    const int text_right = status_left - 16;
    const int title_height = painted::line_height(title_font());
    const int detail_height = painted::line_height(detail_font());
    const int top = middle - (title_height + 4 + detail_height) / 2;
    // In a very narrow list the text's right edge can lie left of its start; the width then stops
    // at 0 instead of going negative.
    out.title = QRect(inner.left(), top, std::max(0, text_right - inner.left()), title_height);
    out.detail = QRect(inner.left(), top + title_height + 4, out.title.width(), detail_height);
    return out;
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    // The model is cast without a check, here and in paint and parts, so the delegate works only
    // with an index taken directly from a DictionaryListModel, not from a proxy.
    const auto& pack = static_cast<const DictionaryListModel*>(index.model())->item(index.row()).pack;
    const int text = painted::line_height(title_font()) + 4 + painted::line_height(detail_font());
    const int right = pack.progress ? progress_height() : painted::button_size(qstr(pack.action.label), ui_).height();
    // The taller side decides, with 12 px above and below and 64 px as the least: text of 20 + 4 +
    // 20 px beside a 32 px button gives 44 + 24 = 68 px. A row grows when its progress block is
    // taller than its text.
    return {0, std::max(64, std::max(text, right) + 2 * kPadY)};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* view = static_cast<const PaintedListView*>(option.widget);
    const auto& pack = static_cast<const DictionaryListModel*>(index.model())->item(index.row()).pack;
    const Theme& theme = ui_.theme;
    const Layout at = layout(pack, option.rect);
    // The pen, brush, antialiasing and clip set below are undone by the restore at the end, so
    // they do not carry over into the next row.
    painter->save();
    painter->setPen(theme.color("border"));
    painter->drawLine(option.rect.left(), option.rect.top(), option.rect.right(), option.rect.top());
    // The ring appears on the focused row only while the list itself has the keyboard focus. Its
    // top is inset by one pixel more than its other sides to stay clear of the divider.
    if (option.state & QStyle::State_HasFocus && view && view->hasFocus()) {
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(QPen(theme.color("ring"), 2));
      painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 3, -2, -2), 6, 6);
    }
    const QColor muted = theme.color("muted.foreground");
    painted::text(*painter, at.title, qstr(pack.title), title_font(), theme.color("foreground"));
    painted::text(*painter, at.detail, qstr(pack.detail), detail_font(), muted);
    const QColor tone = tone_color(pack.status_tone, theme);
    if (pack.progress) {
      const DictionaryInstallProgressState& progress = *pack.progress;
      const QString percent = qstr(dictionary_install_percent_text(progress));
      // The phase text gives up the measured percentage plus a gap: if the percentage measures 30
      // px, 32 px are reserved, and the phase keeps 300 - 32 - 8 = 260 px.
      const int percent_width = painted::text_width(percent, small_font()) + 2;
      painted::text(*painter, at.phase.adjusted(0, 0, -percent_width - 8, 0),
                    qstr(dictionary::install_phase_label(progress.phase)), small_font(), tone);
      painted::text(*painter, at.percent, percent, small_font(), muted, Qt::AlignRight | Qt::AlignVCenter);
      painted::text(*painter, at.bytes, qstr(progress.bytes_label()), tiny_font(), muted);
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(theme.color("muted.background"));
      painter->drawRoundedRect(QRectF(at.bar), 3, 3);
      const float fraction = dictionary_install_progress_fraction(progress);
      if (fraction > 0) {
        // The coloured part is a rounded rectangle of its own, held inside the track by the clip.
        // The smallest non-zero fraction, 0.03, gives 9 px of the 300 px track, enough for both
        // rounded ends. Clipping ends before the button is drawn, as that lies outside the bar.
        painter->setClipRect(at.bar);
        painter->setBrush(theme.color("progress.bar.background"));
        painter->drawRoundedRect(QRectF(at.bar.left(), at.bar.top(), at.bar.width() * double(fraction), at.bar.height()),
                                 3, 3);
        painter->setClipping(false);
      }
    } else {
      painted::text(*painter, at.status, qstr(pack.status), detail_font(), tone, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The button's look is asked for under the same id that parts gives to the button, which ties
    // the drawn state to the part that is pressed.
    const std::string id = button_id(pack);
    painted::button(*painter, at.button, qstr(pack.action.label),
                    painted::button_look(view, id, !pack.action.disabled_reason), ui_);
    painter->restore();
  }

  [[nodiscard]] static std::string button_id(const DictionaryLibraryPackSnapshot& pack) {
    // The action is part of the id, so a pack that goes from install to remove gets a different
    // button id, not the old button with a new label.
    return std::string("dictionary-") + action_kind_name(pack.action.kind) + "-pack-" + element_id_slug(pack.id);
  }

  std::vector<RowPart> parts(const QModelIndex& index, const QRect& rect) const override {
    const auto& pack = static_cast<const DictionaryListModel*>(index.model())->item(index.row()).pack;
    const std::string slug = element_id_slug(pack.id);
    // The parts form a tree written in reading order, with depth as the level: the row is 0, its
    // texts and the status group are 1, the contents of that group are 2, and the lines of a
    // running install are 3. The button at depth 2 therefore belongs to the status group, not to
    // the progress block before it.
    const Layout at = layout(pack, rect);
    std::vector<RowPart> out;
    out.push_back({.id = "dictionary-installed-pack-" + slug,
                   .name = qstr("Dictionary pack " + pack.title + ": " + pack.detail + ". " + pack.status),
                   .role = QAccessible::ListItem,
                   .rect = rect,
                   .depth = 0});
    out.push_back({.name = qstr(pack.title), .rect = at.title, .depth = 1});
    out.push_back({.name = qstr(pack.detail), .rect = at.detail, .depth = 1});
    out.push_back({.id = "dictionary-status-action-" + slug,
                   .name = qstr("Dictionary status action for " + pack.title + ": " + pack.status),
                   .role = QAccessible::Grouping,
                   .rect = at.status_action,
                   .depth = 1});
    if (pack.progress) {
      const DictionaryInstallProgressState& progress = *pack.progress;
      out.push_back({.id = "dictionary-install-progress-" + slug,
                     .name = qstr(progress.title + " download progress: " + progress.label()),
                     .role = QAccessible::Grouping,
                     .rect = at.progress,
                     .depth = 2});
      out.push_back({.name = qstr(dictionary::install_phase_label(progress.phase)), .rect = at.phase, .depth = 3});
      out.push_back({.name = qstr(dictionary_install_percent_text(progress)), .rect = at.percent, .depth = 3});
      out.push_back({.name = qstr(progress.bytes_label()), .rect = at.bytes, .depth = 3});
      out.push_back({.name = qstr(progress.title + " download progress"),
                     .role = QAccessible::ProgressBar,
                     .rect = at.bar,
                     .depth = 3,
                     .value = double(dictionary_install_progress_fraction(progress))});
    } else {
      out.push_back({.name = qstr(pack.status), .rect = at.status, .depth = 2});
    }
    RowPart button{.id = button_id(pack),
                   .name = qstr(pack.action.label),
                   .role = QAccessible::Button,
                   .rect = at.button,
                   .depth = 2,
                   .enabled = !pack.action.disabled_reason};
    // The presence of a reason is what disables the button, and the reason becomes its
    // description. An enabled button's handler copies the action, id and kind, so it does not
    // depend on the pack's snapshot, which a later refresh may replace.
    if (pack.action.disabled_reason) {
      button.description = qstr(*pack.action.disabled_reason);
    } else if (on_action_) {
      // A disabled button has no handler at all.
      button.press = [on_action = on_action_, id = pack.id, kind = pack.action.kind] { on_action(id, kind); };
    }
    out.push_back(std::move(button));
    return out;
  }

 private:
  UiContext& ui_;
  DictionaryRowAction on_action_;
};

PaintedListView* pack_list(UiContext& ui, DictionaryRowAction on_action, DictionaryListModel* model) {
  auto* list = new PaintedListView();
  list->set_row_delegate(new PackRowDelegate(ui, std::move(on_action)));
  list->setModel(model);
  // The model becomes a child of the list and is deleted with it; the page and the single-row
  // preview only borrow it.
  model->setParent(list);
  set_full_width(list);
  return list;
}

}  // namespace

float dictionary_install_progress_fraction(const DictionaryInstallProgressState& progress) {
  // An unknown total gives an empty bar and avoids a division by zero. Otherwise the downloaded
  // bytes are capped at the total: 50 of 200 gives 0.25, and 1200 of 1000 gives 1.
  if (progress.bytes_total == 0) return 0.0F;
  float fraction = static_cast<float>(static_cast<double>(std::min(progress.bytes_downloaded, progress.bytes_total)) /
                                      static_cast<double>(progress.bytes_total));
  // A download that has begun shows at least 3 % of the bar: 1 byte of 1000 gives 0.03, not 0.001.
  // Zero bytes still draw nothing.
  if (progress.bytes_downloaded != 0) fraction = std::max(fraction, 0.03F);
  return fraction;
}

std::string dictionary_install_percent_text(const DictionaryInstallProgressState& progress) {
  // Only phase 0 shows a percentage; any other phase reads "Ready" whatever the byte counts say.
  if (progress.phase != 0) return "Ready";
  return dictionary::download_percent_label(progress.percent, progress.bytes_downloaded, progress.bytes_total);
}

std::vector<DictionaryLibraryPackSnapshot> dictionary_rows_in_place(const std::vector<DictionaryLibraryPackSnapshot>& packs,
                                                                   const std::vector<std::string>* held) {
  // Without a held order the packs keep the order they came in. With one, held packs come first in
  // that order and new ones follow in their own: held a, b, c and packs c, a, d give a, c, d. A
  // held id whose pack is gone leaves no gap.
  if (held == nullptr) return packs;
  std::vector<DictionaryLibraryPackSnapshot> rows;
  rows.reserve(packs.size());
  // Marks the packs already taken, so that each one ends up in the result exactly once, even when
  // an id occurs twice.
  std::vector<bool> placed(packs.size(), false);
  for (const std::string& id : *held) {
    for (std::size_t i = 0; i < packs.size(); ++i) {
      if (!placed[i] && packs[i].id == id) {
        rows.push_back(packs[i]);
        placed[i] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < packs.size(); ++i) {
    if (!placed[i]) rows.push_back(packs[i]);
  }
  return rows;
}

namespace {
// Tells the page when the pointer leaves the list and when the page is hidden.
class LeaveWatch final : public QObject {
 public:
  LeaveWatch(QObject* parent, std::function<void()> left) : QObject(parent), left_(std::move(left)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event is only observed: the callback runs first, and the base filter then lets the event
    // go on to the watched object.
    if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) left_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> left_;
};
}  // namespace

QWidget* render_installed_dictionary_pack_row(const DictionaryLibraryPackSnapshot& row, UiContext& ui,
                                              DictionaryRowAction on_action) {
  auto* model = new DictionaryListModel();
  PaintedListView* list = pack_list(ui, std::move(on_action), model);
  model->show({row});
  // The rows have to be settled before the content height is read, as the list is then sized to
  // exactly that height.
  list->rows_settled();
  list->resize(900, list->content_height());
  return list;
}

DictionaryPage::DictionaryPage(UiContext& ui, DictionaryPageSource& source, DictionaryPageActions& actions)
    : ui_(ui), actions_(actions) {
  QFrame* page =
      production_page_with_width("dictionary-panel", "Dictionary", "Manage dictionaries for offline lookup.", 900, ui_);
  QFrame* section = make_box(Axis::Column, 8);
  set_id_and_label(section, "dictionary-library", "Library");
  set_full_width(section);
  set_max_width(section, 900);
  section->layout()->setAlignment(Qt::AlignTop);

  QFrame* heading = make_box(Axis::Row, 12, {}, CrossAlign::Center, MainPack::Between);
  set_id_and_label(heading, "dictionary-library-heading", "Library");
  add_child(heading, section_label_text("Library", ui_));
  QFrame* refreshing = make_box(Axis::Row, 4, {}, CrossAlign::Center);
  set_id_and_label(refreshing, "dictionary-library-refreshing", "Refreshing dictionary catalog");
  add_child(refreshing, new Spinner(role(kMutedForeground), {.size_px = 12}, ui_));
  add_child(refreshing,
            make_text("Refreshing catalog", {.size_px = 12, .color = role(kMutedForeground), .max_lines = 1, .wrap = false},
                      ui_));
  // Hidden until a snapshot reports that the catalog is being refreshed.
  refreshing->hide();
  refreshing_ = refreshing;
  add_child(heading, refreshing);
  add_child(section, heading);

  QFrame* group = production_group("dictionary-library-group", "Dictionary Library", ui_);
  // Three empty boxes fix the order above the list: count, issue, skipped files. Their contents
  // can then be replaced later without looking for the right place in the group.
  for (QWidget** holder : {&count_holder_, &notice_holder_, &skipped_holder_}) {
    QFrame* box = make_box(Axis::Column, 0);
    set_full_width(box);
    *holder = box;
    add_child(group, box);
  }
  model_ = new DictionaryListModel();
  list_ = pack_list(ui_, [this](const std::string& id, std::uint8_t kind) { on_row_action(id, kind); }, model_);
  set_id_and_label(list_, "dictionary-library-packs", "Dictionary packs");
  list_->hide();
  add_child(group, list_);
  // The texts of the empty row come from a default snapshot, so the row can be built once, before
  // any library is loaded, and is afterwards only shown or hidden.
  const auto presentation = dictionary::DictionarySnapshot{}.library_presentation();
  empty_row_ = settings_value_row("dictionary-empty-row", presentation.empty_title, presentation.empty_value,
                                  presentation.empty_detail, true, ui_);
  add_child(group, empty_row_);
  add_child(section, group);
  add_child(page, section);
  scroll_ = page_scroll_area(page);
  notice_holder_->hide();
  skipped_holder_->hide();
  // The watch is a child of the list and is deleted with it. It is installed on the viewport as
  // well, as that is the widget under the pointer inside a scrolling view, and on the outer scroll
  // area, which is hidden with the page.
  auto* watch = new LeaveWatch(list_, [this] { release_order(); });
  list_->installEventFilter(watch);
  list_->viewport()->installEventFilter(watch);
  scroll_->installEventFilter(watch);
  // Created last, because its callback uses the widgets and the model made above, and they have to
  // exist when a snapshot arrives.
  follower_ = std::make_unique<SourceFollower<dictionary::DictionarySnapshot>>(
      source, *scroll_, [this](const dictionary::DictionarySnapshot& snapshot) { refresh(snapshot); });
}

DictionaryPage::~DictionaryPage() = default;

// Goes through the follower, whose callback leads to the overload that takes a snapshot.
void DictionaryPage::refresh() { follower_->refresh(); }

QWidget* DictionaryPage::widget() const { return scroll_; }

QAbstractItemModel* DictionaryPage::list_model() const { return model_; }

void DictionaryPage::refresh(const dictionary::DictionarySnapshot& snapshot) {
  refreshing_->setVisible(snapshot.catalog_refreshing);
  show_count(snapshot.library_presentation().installed_count_text);
  show_issue(snapshot.library_error);
  show_skipped(snapshot.skipped_packs);
  // Stored before show_rows, which reads the member and not the snapshot; release_order later
  // shows the same packs again in their own order. Either the list or the empty row is visible,
  // never both.
  packs_ = snapshot.library_packs;
  show_rows();
  list_->setVisible(!snapshot.library_packs.empty());
  empty_row_->setVisible(snapshot.library_packs.empty());
}

void DictionaryPage::show_rows() {
  model_->show(dictionary_rows_in_place(packs_, held_order_ ? &*held_order_ : nullptr));
  list_->rows_settled();
}

void DictionaryPage::release_order() {
  // Leave events also come when no button was pressed, and then nothing is redone. Otherwise the
  // order is dropped before the rows are shown, or they would be placed by it once more.
  if (!held_order_) return;
  held_order_.reset();
  show_rows();
}

void DictionaryPage::show_count(const std::string& text) {
  // The row is rebuilt only when its text changes, so repeated snapshots with the same count leave
  // it alone. The old row is retired before its pointer is overwritten.
  if (shown_count_ == text) return;
  retire(count_row_);
  const auto presentation = dictionary::DictionarySnapshot{}.library_presentation();
  count_row_ = settings_value_row("dictionary-installed-count-row", presentation.count_row_title, text,
                                  presentation.count_row_detail, false, ui_);
  add_child(count_holder_, count_row_);
  shown_count_ = text;
}

namespace {
// A row of the library group that warns: the warning icon, a title and a muted text, on the
// warning colour at 8 %, with the divider above it.
QFrame* library_notice(const std::string& id, const std::string& label, const std::string& title,
                       const std::string& text, UiContext& ui) {
  QFrame* notice = make_box(Axis::Row, 12, Edges::all(16));
  set_id_and_label(notice, id, label);
  notice->layout()->setAlignment(Qt::AlignTop);
  set_full_width(notice);
  paint(notice, ui, {.fill = role(kWarning, 0.08), .border = role(kBorder), .border_sides = BorderSides::Top});
  QLabel* icon = icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui);
  add_child(notice, icon);
  // The icon stays level with the title when the text beside it wraps over several lines.
  notice->layout()->setAlignment(icon, Qt::AlignTop);
  QFrame* column = make_box(Axis::Column, 4);
  set_fill(column);
  add_child(column, make_text(title, {.weight = 500}, ui));
  add_child(column, make_text(text, {.line_height = 1.35, .color = role(kMutedForeground)}, ui));
  add_child(notice, column);
  return notice;
}
}  // namespace

void DictionaryPage::show_issue(const std::optional<std::string>& issue) {
  // An unchanged issue keeps its notice. While nothing is stored yet, the call goes on even
  // without an issue, so the holder's visibility is set.
  if (shown_issue_ && *shown_issue_ == issue) return;
  shown_issue_ = issue;
  retire(notice_);
  // Cleared at once, so that a later call does not retire the same notice twice when no new one
  // takes its place.
  notice_ = nullptr;
  notice_holder_->setVisible(issue.has_value());
  if (!issue) return;
  notice_ = library_notice("dictionary-library-error-notice", "Dictionary library issue: " + *issue,
                           "Dictionary library issue", *issue, ui_);
  add_child(notice_holder_, notice_);
}

// Each pack file the scan left out is named with its reason: the user put it in the folder and
// would otherwise find it missing from the list with no word why.
void DictionaryPage::show_skipped(const std::vector<dictionary::SkippedDictionaryPack>& skipped) {
  // Equal lists return early, so the notices are not torn down and rebuilt with each snapshot.
  if (shown_skipped_ == skipped) return;
  shown_skipped_ = skipped;
  clear_children(skipped_holder_);
  skipped_holder_->setVisible(!skipped.empty());
  for (const auto& pack : skipped) {
    const std::string title = "Dictionary pack " + pack.file_name + " was not loaded";
    add_child(skipped_holder_, library_notice("dictionary-skipped-pack-" + element_id_slug(pack.file_name),
                                              title + ": " + pack.reason, title, pack.reason, ui_));
  }
}

void DictionaryPage::on_row_action(const std::string& pack_id, std::uint8_t kind) {
  // The order is taken before the action starts, and from the model, so it is the order on screen.
  // A second press during a hold thus keeps the rows where they are, even if the latest snapshot
  // lists the packs differently.
  held_order_.emplace();
  for (int row = 0; row < model_->rowCount(); ++row) held_order_->push_back(model_->item(row).pack.id);
  // Removal is the only kind that asks first; an update takes the same path as an install.
  if (kind == DictionaryLibraryActionSnapshot::Remove) {
    ask_to_remove(pack_id);
  } else {
    actions_.install_pack(pack_id);
  }
}

// A removed pack is gone from this computer until it is downloaded again (and a pack installed
// from a file may not be in the catalog at all): the user is asked first.
void DictionaryPage::ask_to_remove(const std::string& pack_id) {
  // The id stands in for the title if the pack is no longer among the current ones.
  std::string title = pack_id;
  for (const auto& pack : packs_) {
    if (pack.id == pack_id) title = pack.title;
  }
  // The confirmed action captures its own copy of the id, so it does not rely on the caller's
  // string, which belongs to a row that may be replaced.
  design::ask_to_confirm(*list_,
                         {.id = "dictionary-remove-confirmation",
                          .title = "Remove dictionary",
                          .text = "Remove " + title + " from this computer?",
                          .detail = "Lookups no longer show its cards. It can be downloaded again from the library "
                                    "while the catalog lists it.",
                          .confirm_label = "Remove"},
                         [this, pack_id] { actions_.remove_pack(pack_id); });
}

}  // namespace qm::ui
