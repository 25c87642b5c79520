#include "ui/lookup_page/language_select_widget.h"

#include <QtCore/QStringListModel>
#include <QtCore/QTimer>
#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextLayout>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>

namespace qm::ui {

LanguageSelectWidget::LanguageSelectWidget(QWidget* parent) : QComboBox(parent), options_(language_select::language_options()) {
  // The select always takes its column's width, so its size hints need not measure the labels:
  // each flag is a colour glyph that Qt 6.4 decodes again at every measurement, and the hints
  // are recomputed at every style change while the window is assembled (about half of the
  // start-up's CPU time before this). Set before the items and the line edit, which measure.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // One line of one font each: the pop-up list sizes its rows from the first one.
  if (auto* list = qobject_cast<QListView*>(view())) list->setUniformItemSizes(true);
  for (const auto& option : options_) {
    addItem(QString::fromStdString(option.display_title()), QString::fromStdString(option.value()));
  }
  setEditable(true);
  // The wheel neither takes the focus nor changes the language (see wheelEvent).
  setFocusPolicy(Qt::StrongFocus);
  setInsertPolicy(QComboBox::NoInsert);
  lineEdit()->setPlaceholderText("Select language...");
  matches_ = new QStringListModel(this);
  completer_ = new QCompleter(matches_, this);
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  setCompleter(completer_);
  QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    QStringList labels;
    for (std::size_t index : filtered(text)) labels << QString::fromStdString(options_[index].display_title());
    matches_->setStringList(labels);
    completer_->complete();
  });
  QObject::connect(completer_, QOverload<const QString&>::of(&QCompleter::activated), this,
                   [this](const QString& label) { confirm_label(label); });
  QObject::connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    if (moving_) return;  // an arrow in the closed select: passing a language does not choose it
    if (index < 0 || static_cast<std::size_t>(index) >= options_.size()) return confirm(std::nullopt);
    confirm(options_[static_cast<std::size_t>(index)].value());
  });
  QObject::connect(lineEdit(), &QLineEdit::returnPressed, this, [this] { confirm_label(lineEdit()->text()); });
}

void LanguageSelectWidget::load_flag_font(const QFont& font) {
  QTextLayout layout(QString::fromStdString(language_select::display_label_with_flag("en")), font);
  layout.beginLayout();
  (void)layout.createLine();
  layout.endLayout();
}

std::vector<std::size_t> LanguageSelectWidget::filtered(const QString& query) const {
  return language_select::filter_options(options_, query.toStdString());
}

void LanguageSelectWidget::confirm(std::optional<std::string> code) {
  browsed_ = false;
  confirmed_index_ = currentIndex();
  if (on_confirm) on_confirm(std::move(code));
}

void LanguageSelectWidget::confirm_label(const QString& label) {
  for (const auto& option : options_) {
    if (QString::fromStdString(option.display_title()) == label) return confirm(option.value());
  }
  // A typed query rather than a label: Enter takes the first language it lets through, the one
  // the pop-up lists first.
  if (!label.trimmed().isEmpty()) {
    if (const auto matches = filtered(label); !matches.empty()) return confirm(options_[matches.front()].value());
  }
  confirm(std::nullopt);
}

void LanguageSelectWidget::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool arrow = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
  const bool opens = key == Qt::Key_Down && (event->modifiers() & Qt::AltModifier);
  if (key == Qt::Key_Escape && browsed_) {
    // Back to the language shown before the arrows, with nothing chosen.
    browsed_ = false;
    setCurrentIndex(confirmed_index_);
    if (confirmed_index_ < 0) lineEdit()->clear();
    event->accept();
    return;
  }
  if (!arrow || opens || view()->isVisible()) {
    QComboBox::keyPressEvent(event);
    return;
  }
  if (!browsed_) confirmed_index_ = currentIndex();
  moving_ = true;
  QComboBox::keyPressEvent(event);
  moving_ = false;
  browsed_ = currentIndex() != confirmed_index_;
}

void LanguageSelectWidget::wheelEvent(QWheelEvent* event) {
  // Qt's combo box steps through its items on the wheel and reports each one as chosen: scrolling
  // the page over the select would save every language the pointer passes. Closed, the select
  // leaves the wheel to the page; open, the pop-up list scrolls as a list does.
  if (view()->isVisible()) {
    QComboBox::wheelEvent(event);
    return;
  }
  event->ignore();
}

void LanguageSelectWidget::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  // Leaving the select keeps the language the arrows stopped on (the pop-up taking the focus is
  // not leaving).
  if (browsed_ && event->reason() != Qt::PopupFocusReason) confirm(selected_code());
}

void LanguageSelectWidget::focusInEvent(QFocusEvent* event) {
  QComboBox::focusInEvent(event);
  // A click into the field selects its text, as Tab does, so that what the user types replaces
  // the shown language instead of running on after it. After the click itself has placed the
  // cursor.
  if (event->reason() == Qt::MouseFocusReason) QTimer::singleShot(0, lineEdit(), &QLineEdit::selectAll);
}

void LanguageSelectWidget::select_code(std::string_view code) {
  const auto index = language_select::initial_selection(options_, code);
  setCurrentIndex(index ? static_cast<int>(*index) : -1);
  if (!index) lineEdit()->clear();
  browsed_ = false;
  confirmed_index_ = currentIndex();
}

std::optional<std::string> LanguageSelectWidget::selected_code() const {
  const int index = currentIndex();
  if (index < 0 || static_cast<std::size_t>(index) >= options_.size()) return std::nullopt;
  return options_[static_cast<std::size_t>(index)].value();
}

}  // namespace qm::ui
