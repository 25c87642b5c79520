/*
 * Filters the theme names of one mode by a typed query and builds the widget for each remaining
 * row. match_query rebuilds the filtered list and the selected index together, and the constructor
 * and reset both go through it, so the two always agree. Rows passed to name_at and render_item
 * index the filtered list, not the full one.
 */
#include "ui/theme_picker.h"

#include <QBoxLayout>
#include <QPushButton>

#include "qm/text.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/element_id.h"
#include "ui/theme_catalog.h"

namespace qm::ui::theme_picker {
namespace {

// Lowercases through QString, so letters beyond ASCII fold too.
QString lower(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

}  // namespace

ThemePickerDelegate::ThemePickerDelegate(ThemeMode mode, std::vector<std::string> theme_names,
                                         std::string current_theme)
    : mode_(mode), theme_names_(std::move(theme_names)), current_theme_(std::move(current_theme)) {
  match_query("");
}

ThemePickerDelegate::ThemePickerDelegate(ThemeMode mode, const UiContext& context, std::string current_theme)
    : ThemePickerDelegate(mode, available_theme_names(context, mode), std::move(current_theme)) {}

void ThemePickerDelegate::reset(std::string current_theme) {
  current_theme_ = std::move(current_theme);
  match_query("");
}

void ThemePickerDelegate::match_query(std::string_view query) {
  const QString needle = lower(qm::text::trim(query));
  filtered_names_.clear();
  for (const auto& name : theme_names_) {
    // Matches anywhere in the name, ignoring case: "dark" keeps "One Dark". An empty needle keeps
    // all names.
    if (needle.isEmpty() || lower(name).contains(needle)) filtered_names_.push_back(name);
  }
  if (filtered_names_.empty()) {
    selected_index_.reset();
    return;
  }
  // Row 0 is selected unless the current theme survived the filter: with "Gruvbox Dark" and "One
  // Dark" listed and "One Dark" current, the index becomes 1.
  selected_index_ = 0;
  for (std::size_t i = 0; i < filtered_names_.size(); ++i) {
    if (filtered_names_[i] == current_theme_) {
      selected_index_ = i;
      break;
    }
  }
}

// The pointer refers into filtered_names_, so the next match_query or reset invalidates it.
const std::string* ThemePickerDelegate::name_at(std::size_t row) const {
  return row < filtered_names_.size() ? &filtered_names_[row] : nullptr;
}

std::string ThemePickerDelegate::item_id(std::string_view name) const {
  return "theme-picker-" + std::string(theme_mode_name(mode_)) + "-" + element_id_slug(name);
}

std::string ThemePickerDelegate::item_label(std::string_view name) const {
  const char* mode_text = mode_ == ThemeMode::Light ? "Light theme" : "Dark theme";
  // "Selected" marks the saved theme, not the row at selected_index_, which may be another one.
  return std::string(mode_text) + " option: " + std::string(name) + (name == current_theme_ ? ". Selected" : "");
}

QWidget* ThemePickerDelegate::render_item(std::size_t row, UiContext& context) const {
  const std::string* name = name_at(row);
  if (name == nullptr) return nullptr;
  using namespace design;
  // A list item is clickable: a flat button carries the button role for assistive technology.
  auto* item = new QPushButton;
  item->setFlat(true);
  item->setCheckable(false);
  set_id_and_label(item, item_id(*name), item_label(*name));
  item->setProperty("qm_selected", *name == current_theme_);
  item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  paint(item, context, {.fill = role("list.background"), .radius = 6});
  auto* layout = new QHBoxLayout(item);
  layout->setContentsMargins(px(context.rem(0.75)), px(context.rem(0.375)), px(context.rem(0.75)),
                             px(context.rem(0.375)));
  QFrame* content = make_box(Axis::Row, 0, {}, CrossAlign::Center, MainPack::Between);
  content->setMinimumWidth(0);
  set_full_width(content);
  auto* text = make_text(*name, {.max_lines = 1, .wrap = false, .fill = true}, context);
  // Mouse events pass through the text and its box, so a click lands on the button.
  text->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  add_child(content, text);
  content->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  layout->addWidget(content);
  // The button has no text of its own to size it, so the height comes from the content plus
  // padding above and below: 20 px of content with 6 px each gives 32.
  item->setMinimumHeight(content->sizeHint().height() + 2 * px(context.rem(0.375)));
  return item;
}

QWidget* ThemePickerDelegate::render_empty(UiContext& context) const {
  return design::picker_empty_text("No matches", context);
}

}  // namespace qm::ui::theme_picker
