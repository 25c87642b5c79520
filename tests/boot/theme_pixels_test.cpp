// Every surface a user can open (the startup gate, the six pages, the overlay, the dialogs, the
// pop-up lists, the menus and a tooltip), drawn in each of the thirteen themes, holds only colours
// the theme can produce: its colour keys, translucent keys laid over them, and the antialiased
// mixes of any two. A stock control that a theme's palette or the application style does not
// reach (Fusion's light greys in a dark theme) fails here, with the widget under the pixels. And a
// live theme switch draws each page exactly as a start in that theme does, so no text keeps the
// colour of the theme before.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtCore/QDir>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/channel.h"
#include "core/executor.h"
#include "platform/clipboard.h"
#include "platform/permissions.h"
#include "platform/save_dialog.h"
#include "platform/url_opener.h"
#include "platform/status_tray.h"
#include "program.h"
#include "ui/app_menu/app_menu.h"
#include "ui/design/painted.h"
#include "ui/design/primitives.h"
#include "ui/design/render.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/main_window/main_window.h"
#include "ui/preview/preview_window.h"
#include "ui/theme_catalog.h"

using namespace qm;

namespace {

// The program as start-up builds it, over real stores in a temporary folder, shown at 1000 × 700
// in the theme the test sets.
struct Program : qm::testing::Program {
  // `ready`: the gate is passed as if start-up had finished, for the tab pages.
  Program(ui::UiContext& context, bool ready) : qm::testing::Program(context, options(ready)) { show(); }
  static qm::testing::ProgramOptions options(bool ready) {
    qm::testing::ProgramOptions options;
    options.saved_theme = qm::testing::SavedTheme::Ignored;
    options.ready = ready;
    return options;
  }
  // As a user selects a page: a click on its sidebar button.
  void select(const char* tab_id) { click(tab_id); }
};

// The colours a theme can put on screen: every key, each translucent key laid over each opaque
// one, and (by distance to the segment between two of them) every antialiased mix of two.
class ThemeColours {
 public:
  explicit ThemeColours(const ui::Theme& theme) {
    std::vector<QColor> opaque;
    std::vector<QColor> translucent;
    for (std::size_t i = 0; i < ui::kColorKeyCount; ++i) {
      const QColor& c = theme.color(ui::ColorKey(static_cast<ui::ColorKeyId>(i)));
      if (c.alpha() == 0) continue;
      (c.alpha() == 255 ? opaque : translucent).push_back(c);
    }
    for (const QColor& c : opaque) add(c);
    for (const QColor& over : translucent) {
      add(QColor(over.red(), over.green(), over.blue()));  // its antialiased edge tends to it
      const double a = over.alphaF();
      for (const QColor& under : opaque) {
        add(QColor::fromRgbF(static_cast<float>(over.redF() * a + under.redF() * (1 - a)),
                             static_cast<float>(over.greenF() * a + under.greenF() * (1 - a)),
                             static_cast<float>(over.blueF() * a + under.blueF() * (1 - a))));
      }
    }
  }

  // How far (0..441, RGB) the pixel is from anything the theme can produce.
  [[nodiscard]] double distance(QRgb pixel) {
    if (const auto found = memo_.find(pixel); found != memo_.end()) return found->second;
    const double p[3] = {double(qRed(pixel)), double(qGreen(pixel)), double(qBlue(pixel))};
    double best = 1e9;
    for (std::size_t i = 0; i < colours_.size() && best > 0; ++i) {
      const auto& a = colours_[i];
      best = std::min(best, length(p[0] - a[0], p[1] - a[1], p[2] - a[2]));
      for (std::size_t j = i + 1; j < colours_.size(); ++j) {
        const auto& b = colours_[j];
        const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double t = std::clamp(((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / dd, 0.0, 1.0);
        best = std::min(best, length(p[0] - a[0] - t * d[0], p[1] - a[1] - t * d[1], p[2] - a[2] - t * d[2]));
      }
    }
    memo_.emplace(pixel, best);
    return best;
  }

 private:
  static double length(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }
  void add(const QColor& c) {
    const std::array<double, 3> rgb = {double(c.red()), double(c.green()), double(c.blue())};
    if (std::find(colours_.begin(), colours_.end(), rgb) == colours_.end()) colours_.push_back(rgb);
  }
  std::vector<std::array<double, 3>> colours_;
  std::unordered_map<QRgb, double> memo_;
};

// A pixel this far from every theme colour and mix is drawn in a colour of its own: beyond
// rounding of blends and the grey-level antialiasing of text, well short of Fusion's #EFEFEF on a
// dark background.
constexpr double kTolerance = 28;
// The share of far pixels a surface may have (a few glyph fringes where three colours meet).
constexpr double kAllowedShare = 0.003;

// The name of the widget under a point of the grabbed surface: its object name, else the
// nearest named ancestor's, with the class.
std::string widget_at(const QWidget* surface, QPoint point) {
  const QWidget* w = surface->childAt(point);
  if (w == nullptr) w = surface;
  const char* type = w->metaObject()->className();
  while (w != nullptr && w->objectName().isEmpty()) w = w->parentWidget();
  return std::string(type) + " in \"" + (w ? w->objectName().toStdString() : std::string("?")) + "\"";
}

// Empty when the picture holds only the theme's colours; otherwise where it does not, the worst
// 24 px cells first, each with the widget under it and a pixel's colour.
std::string foreign_colours(const QImage& picture, const QWidget* surface, ThemeColours& colours,
                            const QRegion& pictures) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  constexpr int kCell = 24;
  const int columns = (image.width() + kCell - 1) / kCell;
  std::map<int, std::pair<int, QRgb>> cells;  // cell index -> far pixels, one of them
  long far = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (colours.distance(line[x]) <= kTolerance || pictures.contains(QPoint(x, y))) continue;
      ++far;
      auto& cell = cells[(y / kCell) * columns + x / kCell];
      ++cell.first;
      cell.second = line[x];
    }
  }
  const long total = long(image.width()) * image.height();
  if (total == 0 || double(far) / double(total) <= kAllowedShare) return {};
  std::vector<std::pair<int, std::pair<int, QRgb>>> worst(cells.begin(), cells.end());
  std::sort(worst.begin(), worst.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  std::string report = std::to_string(far) + " of " + std::to_string(total) + " pixels are not the theme's:";
  for (std::size_t i = 0; i < std::min<std::size_t>(worst.size(), 4); ++i) {
    const int x = (worst[i].first % columns) * kCell;
    const int y = (worst[i].first / columns) * kCell;
    const QRect cell = QRect(x, y, kCell, kCell).intersected(image.rect());
    // Scale from the picture to the widget (a grab of a high-density surface is larger).
    const double scale = surface->width() > 0 ? double(image.width()) / surface->width() : 1;
    const QPoint centre(int(cell.center().x() / scale), int(cell.center().y() / scale));
    report += "\n  " + std::to_string(worst[i].second.first) + " px at (" + std::to_string(cell.x()) + "," +
              std::to_string(cell.y()) + " " + std::to_string(cell.width()) + "x" + std::to_string(cell.height()) +
              ") in " + widget_at(surface, centre) + ", e.g. " +
              QColor(worst[i].second.second).name().toStdString();
  }
  return report;
}

// Where spinners turn: two pictures taken at different times differ there.
QRegion spinners(const QWidget* window) {
  QRegion region;
  for (const QWidget* w : window->findChildren<QWidget*>()) {
    if (dynamic_cast<const ui::design::Spinner*>(w) != nullptr && w->isVisible()) {
      region += QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    }
  }
  return region;
}

// Empty when the two pictures match; otherwise how many pixels differ and the widgets where.
std::string differences(const QImage& live, const QImage& fresh, const QWidget* surface, const QRegion& moving) {
  if (live.size() != fresh.size()) return "the sizes differ";
  const QImage a = live.convertToFormat(QImage::Format_RGB32);
  const QImage b = fresh.convertToFormat(QImage::Format_RGB32);
  long count = 0;
  std::map<std::string, long> where;
  for (int y = 0; y < a.height(); ++y) {
    const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (la[x] == lb[x] || moving.contains(QPoint(x, y))) continue;
      ++count;
      if (count % 16 == 1) ++where[widget_at(surface, QPoint(x, y)) + " " + QColor(la[x]).name().toStdString() +
                                   " for " + QColor(lb[x]).name().toStdString()];
    }
  }
  if (count == 0) return {};
  std::vector<std::pair<std::string, long>> worst(where.begin(), where.end());
  std::sort(worst.begin(), worst.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  std::string report = std::to_string(count) + " pixels differ:";
  for (std::size_t i = 0; i < std::min<std::size_t>(worst.size(), 4); ++i) report += "\n  " + worst[i].first;
  return report;
}

// One thing a user can open: `open` shows it and returns the widget to grab (a window or a pop-up);
// `close` puts the program back.
struct Surface {
  const char* name;
  std::function<QWidget*()> open;
  std::function<void()> close = [] {};
  // Where the surface shows pictures of their own colours (the flags of the language list).
  std::function<QRegion(const QWidget* shown)> pictures = [](const QWidget*) { return QRegion(); };
};

struct Quiet final : ui::PreviewActionSink {
  void record_element_action(std::string_view) override {}
  void record_surface_action(std::string_view, std::string_view) override {}
  void set_ai_context_checked(bool) override {}
};

QWidget* shown_popup_of(QComboBox* select) {
  select->showPopup();
  QApplication::processEvents();
  return select->view()->window();
}

QWidget* shown_menu(QMenu* menu) {
  menu->popup(QPoint(40, 40));
  QApplication::processEvents();
  if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().front());  // a highlighted row too
  QApplication::processEvents();
  return menu;
}

// Runs every surface in every theme; each pair that shows foreign colours is one failure, its
// picture kept in $QUIMBRAL_SCREENSHOT_DIR for a person to look at.
TEST(ThemePixels, EverySurfaceIsDrawnInTheThemesColoursInEveryTheme) {
  ui::UiContext context;
  context.root_font_px = 14;
  ASSERT_TRUE(ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
  Program gate(context, false);
  Program program(context, true);
  ASSERT_EQ(gate.stores->startup->stage().kind(), startup::StartupStageKind::PermissionCheck);
  // The Debug tools, as a developer unlocks them: five clicks on the version.
  for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) program.window->record_version_click();
  ASSERT_TRUE(program.window->debug_unlocked());

  Quiet sink;
  std::unique_ptr<QWidget> overlay_host;
  auto app_actions = ui::register_app_menu_actions(program.window->window(), {[] {}, [] {}, [] {}});
  QMenuBar* menu_bar = ui::build_menus(*app_actions, nullptr);
  std::unique_ptr<QMenuBar> menu_bar_owner(menu_bar);
  QMenu tray_menu;
  auto [tray_events, tray_receiver] = core::make_channel<platform::TrayMenuEvent>();
  platform::build_tray_menu(tray_menu, tray_events);
  std::unique_ptr<QMenu> context_menu;

  const auto page = [&program](const char* tab_id) {
    return [&program, tab_id]() -> QWidget* {
      program.select(tab_id);
      return program.window->window();
    };
  };
  const std::vector<Surface> surfaces = {
      {"startup-gate", [&gate] { return gate.window->window(); }},
      {"home", page("tab-home")},
      {"lookup", page("tab-lookup")},
      {"history", page("tab-history")},
      {"dictionary", page("tab-dictionary")},
      {"settings", page("tab-settings")},
      {"settings-scrolled",
       [&program] {
         program.select("tab-settings");
         auto* scroll = qobject_cast<QScrollArea*>(program.window->settings_page().widget());
         if (scroll != nullptr) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
         QApplication::processEvents();
         return program.window->window();
       },
       [&program] {
         auto* scroll = qobject_cast<QScrollArea*>(program.window->settings_page().widget());
         if (scroll != nullptr) scroll->verticalScrollBar()->setValue(0);
       }},
      {"debug",
       [&program] {
         program.window->open_debug_panel();
         program.settle();
         return program.window->window();
       }},
      {"overlay",
       [&] {
         overlay_host.reset(ui::design::make_render_host(context));
         ui::design::add_child(overlay_host.get(), ui::render_lookup_gallery(sink, context));
         overlay_host->resize(1100, overlay_host->sizeHint().height());
         overlay_host->show();
         QApplication::processEvents();
         return overlay_host.get();
       },
       [&] { overlay_host.reset(); }},
      {"feedback-dialog",
       [&program] {
         program.select("tab-home");
         program.window->open_feedback_dialog();
         program.settle();
         return static_cast<QWidget*>(program.window->feedback_dialog());
       },
       [&program] {
         if (auto* dialog = program.window->feedback_dialog()) dialog->reject();
         program.settle();
       }},
      {"theme-picker",
       [&program]() -> QWidget* {
         program.select("tab-settings");
         program.find<QAbstractButton>("settings-dark-theme-picker")->click();
         program.settle();
         return program.find<QDialog>("settings-dark-theme-picker-dialog");
       },
       [&program] {
         if (auto* dialog = program.find<QDialog>("settings-dark-theme-picker-dialog")) dialog->reject();
         program.settle();
       }},
      {"dictionary-picker",
       [&program]() -> QWidget* {
         program.select("tab-lookup");
         program.find<QAbstractButton>("lookup-add-dictionary-row")->click();
         program.settle();
         return program.window->lookup_page().picker_dialog();
       },
       [&program] {
         if (auto* dialog = program.window->lookup_page().picker_dialog()) dialog->reject();
         program.settle();
       }},
      {"language-list",
       [&program] {
         program.select("tab-lookup");
         return shown_popup_of(program.find("lookup-source-language")->findChild<ui::LanguageSelectWidget*>());
       },
       [&program] { program.find("lookup-source-language")->findChild<ui::LanguageSelectWidget*>()->hidePopup(); },
       [&program](const QWidget* shown) {
         // Each row starts with its flag, an emoji in the flag's own colours.
         const QWidget* viewport = program.find("lookup-source-language")->findChild<ui::LanguageSelectWidget*>()->view()->viewport();
         const QPoint origin = viewport->mapTo(shown, QPoint(0, 0));
         return QRegion(QRect(origin, QSize(viewport->fontMetrics().height() * 2, viewport->height())));
       }},
      {"history-source-list",
       [&program] {
         program.select("tab-history");
         return shown_popup_of(program.find<QComboBox>("history-source-select"));
       },
       [&program] { program.find<QComboBox>("history-source-select")->hidePopup(); }},
      {"history-export-menu",
       [&program] {
         program.select("tab-history");
         return shown_menu(program.find<QPushButton>("export-history")->menu());
       },
       [&program] { program.find<QPushButton>("export-history")->menu()->hide(); }},
      {"app-menu", [&] { return shown_menu(menu_bar->findChildren<QMenu*>().front()); },
       [&] { menu_bar->findChildren<QMenu*>().front()->hide(); }},
      {"tray-menu", [&] { return shown_menu(&tray_menu); }, [&] { tray_menu.hide(); }},
      {"search-field-menu",
       [&] {
         program.select("tab-history");
         context_menu.reset(program.find<QLineEdit>("history-search-input")->createStandardContextMenu());
         return shown_menu(context_menu.get());
       },
       [&] { context_menu.reset(); }},
      {"tooltip",
       [&]() -> QWidget* {
         QWidget* button = program.find("send-feedback");
         QToolTip::showText(button->mapToGlobal(QPoint(4, 4)), "Send feedback", button);
         QApplication::processEvents();
         for (QWidget* w : QApplication::topLevelWidgets()) {
           if (w->inherits("QTipLabel") && w->isVisible()) return w;
         }
         return nullptr;
       },
       [] { QToolTip::hideText(); }},
  };

  std::vector<std::pair<std::string, ui::ThemeMode>> themes;
  for (const auto mode : {ui::ThemeMode::Light, ui::ThemeMode::Dark}) {
    for (const auto& name : ui::available_theme_names(context, mode)) themes.emplace_back(name, mode);
  }
  ASSERT_EQ(themes.size(), 13u);
  for (const auto& [theme_name, mode] : themes) {
    const bool dark = mode == ui::ThemeMode::Dark;
    ASSERT_TRUE(ui::apply_settings_theme({dark ? ui::ThemeAppearance::Dark : ui::ThemeAppearance::Light,
                                          dark ? "Quimbral Light" : theme_name, dark ? theme_name : "Quimbral Dark"},
                                         nullptr, context));
    QApplication::processEvents();
    ThemeColours colours(context.theme);
    for (const Surface& surface : surfaces) {
      SCOPED_TRACE(theme_name + " / " + surface.name);
      QWidget* shown = surface.open();
      ASSERT_NE(shown, nullptr) << surface.name << " did not open";
      const QImage picture = shown->grab().toImage();
      const std::string foreign = foreign_colours(picture, shown, colours, surface.pictures(shown));
      if (!foreign.empty()) {
        ADD_FAILURE() << theme_name << ", " << surface.name << ": " << foreign;
        std::string file = "theme-fault-" + theme_name + "-" + surface.name + ".png";
        std::replace(file.begin(), file.end(), ' ', '-');
        qm::testing::save_screenshot(picture, file);
      }
      surface.close();
    }
    // A live switch draws what a start in the theme draws: nothing keeps the previous theme.
    Program fresh(context, true);
    for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) fresh.window->record_version_click();
    for (const char* tab : {"tab-home", "tab-lookup", "tab-history", "tab-dictionary", "tab-settings"}) {
      SCOPED_TRACE(theme_name + " / " + tab + " after a live switch");
      program.select(tab);
      fresh.select(tab);
      const std::string changed = differences(program.window->window()->grab().toImage(), fresh.window->window()->grab().toImage(),
                                              program.window->window(), spinners(program.window->window()));
      if (!changed.empty()) ADD_FAILURE() << theme_name << ", " << tab << " switched live, unlike a fresh start: " << changed;
    }
  }
}

}  // namespace

namespace {

// The feedback message is a field like the line edits: a rounded frame in the input border, the
// ring while it has focus, in a light and a dark theme.
TEST(ThemePixels, TheMultiLineFieldIsFramedLikeALineEdit) {
  for (const auto appearance : {ui::ThemeAppearance::Light, ui::ThemeAppearance::Dark}) {
    SCOPED_TRACE(appearance == ui::ThemeAppearance::Light ? "light" : "dark");
    ui::UiContext context;
    context.root_font_px = 14;
    ASSERT_TRUE(ui::apply_settings_theme({appearance, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
    Program program(context, true);
    program.window->open_feedback_dialog();
    program.settle();
    ASSERT_NE(program.window->feedback_dialog(), nullptr);
    QWidget* field = program.window->feedback_dialog()->findChild<QWidget*>("feedback-message-input");
    ASSERT_NE(field, nullptr);
    const struct {
      const char* description;
      bool focused;
      ui::ColorKey edge;
    } cases[] = {
        {"with focus: the ring", true, "ring"},
        {"without: the input border", false, "input.border"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.description);
      if (c.focused) {
        field->setFocus();
      } else {
        field->clearFocus();
      }
      QApplication::processEvents();
      const QImage picture = field->grab().toImage();
      const int middle = picture.height() / 2;
      EXPECT_EQ(picture.pixelColor(0, middle).name().toStdString(), context.theme.color(c.edge).name().toStdString());
      EXPECT_EQ(picture.pixelColor(picture.width() - 1, middle).name().toStdString(), context.theme.color(c.edge).name().toStdString());
      EXPECT_NE(picture.pixelColor(0, 0).name().toStdString(), context.theme.color(c.edge).name().toStdString()) << "a rounded corner";
      EXPECT_EQ(picture.pixelColor(picture.width() / 2, middle).name().toStdString(), context.theme.color("background").name().toStdString());
    }
    program.window->feedback_dialog()->reject();
    program.settle();
  }
}

}  // namespace

namespace {

// A dark theme's shortcut card under the pointer is the background mixed towards the accent in
// OKLab, an opaque colour of the theme's own, not the accent laid over it at 0.3.
TEST(ThemePixels, TheShortcutCardsHoverIsTheBackgroundMixedTowardsTheAccent) {
  // Tokyo Night: far enough apart for the two ways to differ.
  ui::UiContext context;
  context.root_font_px = 14;
  ASSERT_TRUE(ui::apply_settings_theme({ui::ThemeAppearance::Dark, "Quimbral Light", "Tokyo Night"}, nullptr, context));
  Program program(context, true);
  program.select("tab-home");
  QWidget* card = program.find("home-lookup-shortcut-card");
  ASSERT_NE(card, nullptr);
  card->setAttribute(Qt::WA_UnderMouse, true);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(card, &enter);
  QApplication::processEvents();
  const QImage picture = card->grab().toImage();
  const QColor expected =
      ui::mix_oklab(context.theme.color("background"), context.theme.color("accent.background"), 0.3);
  EXPECT_EQ(picture.pixelColor(8, picture.height() / 2).name().toStdString(), expected.name().toStdString());
  card->setAttribute(Qt::WA_UnderMouse, false);
}

}  // namespace

namespace {

// The darkest or brightest stroke of a label: the pixel farthest from the colour the grab shows
// most, its background.
QColor ink_of(const QImage& grabbed) {
  const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) ++counts[line[x]];
  }
  const QRgb background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  const auto distance = [background](QRgb p) {
    const int r = qRed(p) - qRed(background), g = qGreen(p) - qGreen(background), b = qBlue(p) - qBlue(background);
    return r * r + g * g + b * b;
  };
  QRgb ink = background;
  for (const auto& [pixel, count] : counts) {
    if (distance(pixel) > distance(ink)) ink = pixel;
  }
  return QColor(ink);
}

double colour_distance(const QColor& a, const QColor& b) {
  const int r = a.red() - b.red(), g = a.green() - b.green(), bl = a.blue() - b.blue();
  return std::sqrt(double(r * r + g * g + bl * bl));
}

// An empty history: "Export all" and "Clear all" cannot be pressed and say so in the theme's
// disabled text, while "Refresh history" beside them keeps its own colour, in every theme.
TEST(ThemePixels, DisabledTextTakesTheThemesDisabledColourInEveryTheme) {
  ui::UiContext context;
  context.root_font_px = 14;
  ASSERT_TRUE(ui::register_component_themes(context));
  std::vector<std::pair<std::string, ui::ThemeMode>> themes;
  for (const auto mode : {ui::ThemeMode::Light, ui::ThemeMode::Dark}) {
    for (const auto& name : ui::available_theme_names(context, mode)) themes.emplace_back(name, mode);
  }
  ASSERT_EQ(themes.size(), 13u);
  ASSERT_TRUE(ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
  Program program(context, true);
  program.select("tab-history");
  // Glyph edges are blends; a stem's middle is the text's own colour give or take rounding.
  constexpr double kInkTolerance = 24;
  for (const auto& [theme_name, mode] : themes) {
    SCOPED_TRACE(theme_name);
    const bool dark = mode == ui::ThemeMode::Dark;
    ASSERT_TRUE(ui::apply_settings_theme({dark ? ui::ThemeAppearance::Dark : ui::ThemeAppearance::Light,
                                          dark ? "Quimbral Light" : theme_name, dark ? theme_name : "Quimbral Dark"},
                                         nullptr, context));
    program.settle();
    auto* refresh = qobject_cast<QAbstractButton*>(program.find("refresh-history"));
    ASSERT_NE(refresh, nullptr);
    ASSERT_TRUE(refresh->isEnabled());
    const QColor enabled_ink = ink_of(refresh->grab().toImage());
    for (const char* id : {"export-history", "clear-history"}) {
      SCOPED_TRACE(id);
      auto* button = qobject_cast<QAbstractButton*>(program.find(id));
      ASSERT_NE(button, nullptr);
      ASSERT_FALSE(button->isEnabled()) << "the history is empty";
      const QImage picture = button->grab().toImage();
      const QColor ink = ink_of(picture);
      EXPECT_LE(colour_distance(ink, context.theme.disabled_text()), kInkTolerance)
          << ink.name().toStdString() << " for " << context.theme.disabled_text().name().toStdString();
      if (theme_name == "Quimbral Light" || theme_name == "Quimbral Dark")
        qm::testing::save_screenshot(picture, std::string("disabled-") + id + (dark ? "-dark.png" : "-light.png"));
    }
    EXPECT_GT(colour_distance(enabled_ink, context.theme.disabled_text()), kInkTolerance)
        << "the enabled button " << enabled_ink.name().toStdString() << " looks disabled";
  }
}

}  // namespace

namespace {

double luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// WCAG's contrast ratio, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The file dialog a save opens: its sidebar's selected place reads on its tinted row in every
// theme (Gruvbox drew the primary button's text colour, grey, on the grey tint).
TEST(ThemePixels, TheFileDialogsSelectedPlaceIsReadableInEveryTheme) {
  ui::UiContext context;
  context.root_font_px = 14;
  ASSERT_TRUE(ui::register_component_themes(context));
  std::vector<std::pair<std::string, ui::ThemeMode>> themes;
  for (const auto mode : {ui::ThemeMode::Light, ui::ThemeMode::Dark}) {
    for (const auto& name : ui::available_theme_names(context, mode)) themes.emplace_back(name, mode);
  }
  ASSERT_EQ(themes.size(), 13u);
  for (const auto& [theme_name, mode] : themes) {
    SCOPED_TRACE(theme_name);
    const bool dark = mode == ui::ThemeMode::Dark;
    ASSERT_TRUE(ui::apply_settings_theme({dark ? ui::ThemeAppearance::Dark : ui::ThemeAppearance::Light,
                                          dark ? "Quimbral Light" : theme_name, dark ? theme_name : "Quimbral Dark"},
                                         nullptr, context));
    QFileDialog dialog(nullptr, "Export history", QDir::tempPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.resize(700, 460);
    dialog.show();
    QApplication::processEvents();
    auto* sidebar = dialog.findChild<QAbstractItemView*>("sidebar");
    ASSERT_NE(sidebar, nullptr);
    ASSERT_GT(sidebar->model()->rowCount(), 0);
    const QModelIndex place = sidebar->model()->index(0, 0);
    sidebar->selectionModel()->select(place, QItemSelectionModel::ClearAndSelect);
    QApplication::processEvents();
    const QRect row = sidebar->visualRect(place);
    ASSERT_FALSE(row.isEmpty());
    const QImage picture = sidebar->viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
    // The row's fill is the colour at its right end, past any text; its text the colour that
    // stands out most from it.
    const QColor fill = picture.pixelColor(picture.width() - 2, picture.height() / 2);
    double best = 1;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) best = std::max(best, contrast(fill, picture.pixelColor(x, y)));
    if (best < 4.5) qm::testing::save_screenshot(dialog.grab().toImage(), "file-dialog-fault-" + theme_name + ".png");
    if (theme_name == "Gruvbox Dark" || theme_name == "Gruvbox Light")
      qm::testing::save_screenshot(dialog.grab().toImage(), "file-dialog-" + std::string(dark ? "dark" : "light") + ".png");
    EXPECT_GE(best, 4.5) << "the selected place's text on " << fill.name().toStdString();
    dialog.reject();
  }
}

}  // namespace
