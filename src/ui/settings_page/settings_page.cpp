#include "ui/settings_page/settings_page.h"

#include <memory>

#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/theme_picker.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;

SettingsPage::SettingsPage(UiContext& ui, SettingsPageActions& actions) : ui_(ui), actions_(actions) {
  QFrame* page = production_page_with_width("settings-panel", "Settings", "", 900, ui_);
  QFrame* section = production_section("settings-appearance-section", "Appearance", ui_);
  QFrame* group = production_group("settings-theme-group", "Themes", ui_);
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    const bool light = mode == ThemeMode::Light;
    QPushButton* open = text_button(light ? "settings-light-theme" : "settings-dark-theme", "", "", ui_);
    QObject::connect(open, &QPushButton::clicked, open, [this, mode] { open_theme_picker(mode); });
    (light ? light_button_ : dark_button_) = open;
    add_child(group, settings_like_row(light ? "settings-light-theme-row" : "settings-dark-theme-row",
                                       light ? "Light theme" : "Dark theme",
                                       light ? "Used while the desktop is light." : "Used while the desktop is dark.",
                                       !light, open, ui_));
  }
  add_child(section, group);
  add_child(page, section);
  scroll_ = page_scroll_area(page);
}

QWidget* SettingsPage::widget() const { return scroll_; }

void SettingsPage::refresh(const settings::SettingsSnapshot& snapshot) {
  const auto& saved = snapshot.settings;
  if (light_theme_ != saved.light_theme) show_theme(ThemeMode::Light, saved.light_theme);
  if (dark_theme_ != saved.dark_theme) show_theme(ThemeMode::Dark, saved.dark_theme);
}

void SettingsPage::show_theme(ThemeMode mode, const std::string& name) {
  const bool light = mode == ThemeMode::Light;
  QPushButton* button = light ? light_button_ : dark_button_;
  button->setText(qstr(name));
  button->setAccessibleName(qstr(std::string(light ? "Light theme: " : "Dark theme: ") + name));
  (light ? light_theme_ : dark_theme_) = name;
}

void SettingsPage::open_theme_picker(ThemeMode mode) {
  const std::string current = (mode == ThemeMode::Light ? light_theme_ : dark_theme_).value_or("");
  auto delegate = std::make_shared<theme_picker::ThemePickerDelegate>(mode, ui_, current);
  auto* dialog = new QDialog(scroll_->window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const std::string title = mode == ThemeMode::Light ? "Light theme" : "Dark theme";
  dialog->setWindowTitle(qstr(title));
  set_id_and_label(dialog, std::string("theme-picker-") + std::string(theme_mode_name(mode)), title);
  auto* layout = new QVBoxLayout(dialog);
  auto* search = new QLineEdit(dialog);
  search->setPlaceholderText("Search themes...");
  layout->addWidget(search);
  auto* list = new QWidget(dialog);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list);
  // The dialog dies with the page's window, so the rows' handlers never outlive the page.
  auto fill = std::make_shared<std::function<void()>>();
  *fill = [this, delegate, rows, dialog, mode] {
    while (QLayoutItem* item = rows->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (delegate->filtered_names().empty()) rows->addWidget(delegate->render_empty(ui_));
    for (std::size_t row = 0; row < delegate->filtered_names().size(); ++row) {
      QWidget* item = delegate->render_item(row, ui_);
      const std::string name = *delegate->name_at(row);
      if (auto* button = qobject_cast<QPushButton*>(item)) {
        QObject::connect(button, &QPushButton::clicked, dialog, [this, dialog, mode, name] {
          actions_.choose_theme(mode, name);
          dialog->accept();
        });
      }
      rows->addWidget(item);
    }
  };
  QObject::connect(search, &QLineEdit::textChanged, dialog, [delegate, fill](const QString& query) {
    delegate->match_query(query.toStdString());
    (*fill)();
  });
  (*fill)();
  dialog->show();
}

}  // namespace qm::ui
