/*
 * Builds test images of Qt widgets together with the words on them and each word's box, then cuts
 * one crop around each word. For each palette a font is chosen and two screens are drawn, a form
 * and a menu, both returned as an image plus a word list. The boxes are measured: a screen is
 * grabbed once whole, then once more per text with that text hidden, and the pixels that differ
 * mark its ink. Font advances then split that ink into words. The order matters, since layout must
 * be settled before areas are taken, and a text must be shown again before the next one is hidden.
 */
#include "widget_corpus.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace qm::widget_corpus {
namespace {

// The screens rely on some minimum sizes: at least one button, field, box, option and cell, and at
// least two actions, because these are reached by front(), by index or by a modulo. Of fields and
// boxes just the first entry is drawn.
struct Stock {
  QStringList buttons, fields, boxes, options, columns, cells, tabs, actions;
};
// Two disjoint stocks: the held-out screens show none of the tuned screens' words.
const Stock& stock(const std::string& split) {
  static const Stock tuned{
      {"Apply", "Cancel", "Save All", "Open File"},
      {"quarterly budget draft", "meeting notes"},
      {"Network Proxy", "Privacy Options"},
      {"Use system settings", "Remember passwords", "Send crash reports", "Check spelling"},
      {"Name", "Modified", "Owner"},
      {"invoice", "yesterday", "Maria", "readme", "Monday", "admin", "photos", "today", "Daniel", "archive",
       "March", "guest"},
      {"General", "Appearance", "Shortcuts"},
      {"New Window", "Open Recent", "Save Copy", "Print Preview", "Close Tab", "Quit"}};
  static const Stock held_out{
      {"Accept", "Discard", "Export Data", "Rename"},
      {"holiday schedule", "travel expenses"},
      {"Account Security", "Display Layout"},
      {"Start at login", "Show hidden files", "Enable animations", "Confirm before deleting"},
      {"Title", "Size", "Author"},
      {"contract", "Friday", "Lucas", "license", "tomorrow", "editor", "videos", "weekly", "Sophie", "backup",
       "October", "viewer"},
      {"Keyboard", "Sounds", "Advanced"},
      {"Duplicate", "Move to Trash", "Find Next", "Zoom In", "Full Screen", "Restart"}};
  // Any name other than "held-out" gets the tuned stock.
  return split == "held-out" ? held_out : tuned;
}

QPalette palette_named(const std::string& name, QStyle* style) {
  // Roles that a branch leaves alone keep the style's standard colour. "Fusion light" matches no
  // branch, so it is the standard palette unchanged.
  QPalette p = style->standardPalette();
  const auto set = [&p](QPalette::ColorRole role, const char* colour) { p.setColor(role, QColor(colour)); };
  if (name == "dark") {
    set(QPalette::Window, "#353535"), set(QPalette::WindowText, "#ffffff"), set(QPalette::Base, "#2a2a2a");
    set(QPalette::AlternateBase, "#424242"), set(QPalette::Text, "#ffffff"), set(QPalette::Button, "#353535");
    set(QPalette::ButtonText, "#ffffff"), set(QPalette::Highlight, "#2a82da"), set(QPalette::HighlightedText, "#ffffff");
  } else if (name == "blue accent") {
    set(QPalette::Window, "#f6f5f4"), set(QPalette::Button, "#3584e4"), set(QPalette::ButtonText, "#ffffff");
    set(QPalette::Highlight, "#1c71d8"), set(QPalette::AlternateBase, "#eaf2fc");
  } else if (name == "high contrast") {
    set(QPalette::Window, "#000000"), set(QPalette::WindowText, "#ffff00"), set(QPalette::Base, "#000000");
    set(QPalette::AlternateBase, "#1a1a1a"), set(QPalette::Text, "#ffffff"), set(QPalette::Button, "#000080");
    set(QPalette::ButtonText, "#ffffff"), set(QPalette::Highlight, "#00ffff"), set(QPalette::HighlightedText, "#000000");
  }
  return p;
}

// The fixed format gives four bytes per pixel, which changed() relies on when it reads rows as
// 32-bit values.
QImage grabbed(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGBA8888); }

// The rectangle of the pixels that differ, within `area`.
QRect changed(const QImage& a, const QImage& b, const QRect& area) {
  // Starts empty and grows by one pixel at a time, so identical images give an empty rectangle.
  // Both images must have the same size, as the bounds are taken from the first alone.
  QRect found;
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
  // inclusive comparisons. Clamping to the image lets an area stick out past the edge.
  for (int y = std::max(0, area.top()); y <= std::min(a.height() - 1, area.bottom()); ++y) {
    const auto* ra = reinterpret_cast<const quint32*>(a.constScanLine(y));
    const auto* rb = reinterpret_cast<const quint32*>(b.constScanLine(y));
    for (int x = std::max(0, area.left()); x <= std::min(a.width() - 1, area.right()); ++x)
      if (ra[x] != rb[x]) found = found.united(QRect(x, y, 1, 1));
  }
  return found;
}

// One text a widget draws, and how to hide it without moving anything.
struct DrawnText {
  std::string kind;
  QString text;
  QFont font;
  // Called with true, then with false, around one grab. The second call must bring back the exact
  // look, because later texts are compared with the same first grab.
  std::function<void(bool hidden)> hide;
  QRect area;  // where its pixels may change, in the grab's pixels
};

// The words of `text` placed along its ink (`ink`, the pixels that changed when it was hidden) by
// the font's advances; the box is the ink's rows.
std::vector<ocr_corpus::CorpusWord> words_of(const DrawnText& drawn, const QRect& ink) {
  std::vector<ocr_corpus::CorpusWord> out;
  // A text that changed no pixels, for example one scrolled out of view, yields no words. The
  // check also keeps front() below off an empty string.
  if (ink.isEmpty() || drawn.text.isEmpty()) return out;
  const QFontMetricsF metrics(drawn.font);
  // Ink begins one left bearing after the pen position, so subtracting it recovers where the text
  // was started. With ink at 50 and a bearing of 1.5, the pen was at 48.5.
  const double start = ink.left() - metrics.leftBearing(drawn.text.front());
  // An apostrophe or hyphen belongs to a word just when letters or digits stand on both sides, so
  // "don't" is one word and a trailing dash is dropped.
  static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+(?:['\u2019-][\\p{L}\\p{N}]+)*"));
  for (auto it = word.globalMatch(drawn.text); it.hasNext();) {
    const auto m = it.next();
    // The offset is the advance of all the text before the word. In "Save All" the second word
    // starts at index 5, so its x is the start plus the advance of "Save " with its space.
    const double x = start + metrics.horizontalAdvance(drawn.text.left(m.capturedStart()));
    out.push_back({m.captured().toStdString(), QRectF(x, ink.top(), metrics.horizontalAdvance(m.captured()), ink.height())});
  }
  return out;
}

struct Screen {
  QImage image;
  std::vector<std::pair<std::string, ocr_corpus::CorpusWord>> words;  // kind, word
};

// Costs one grab plus one more per text. The texts hold raw pointers to widgets, items or actions
// under the root, so this must run while the root is alive.
Screen screen_of(QWidget& root, std::vector<DrawnText>& texts) {
  Screen screen;
  screen.image = grabbed(root);
  for (auto& drawn : texts) {
    drawn.hide(true);
    const QImage without = grabbed(root);
    drawn.hide(false);
    for (auto& w : words_of(drawn, changed(screen.image, without, drawn.area))) screen.words.emplace_back(drawn.kind, w);
  }
  return screen;
}

// Hides a widget's own text by drawing it in a transparent colour: nothing moves.
std::function<void(bool)> transparent_role(QWidget* widget, QPalette::ColorRole role) {
  // The palette to restore is copied when the function is made, so make it after the widget has
  // its final palette.
  return [widget, role, shown = widget->palette()](bool hidden) {
    QPalette p = shown;
    if (hidden) p.setColor(role, Qt::transparent);
    widget->setPalette(p);
  };
}

// The widget must be a descendant of root. The result is used directly as pixels of the grab,
// which matches widget coordinates at a device pixel ratio of 1.
QRect area_in(QWidget* widget, QWidget* root) { return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()); }

Screen form_screen(const Stock& s, QStyle* style, const QPalette& palette, const QFont& font) {
  QWidget root;
  root.setStyle(style);
  root.setPalette(palette);
  root.setFont(font);
  root.setAutoFillBackground(true);
  auto* grid = new QGridLayout(&root);
  std::vector<std::pair<QWidget*, std::function<void(std::vector<DrawnText>&)>>> later;
  std::vector<DrawnText> texts;
  auto* buttons = new QHBoxLayout;
  std::vector<QPushButton*> push;
  for (const auto& label : s.buttons) {
    auto* b = new QPushButton(label);
    // Qt does not pass a widget's style on to its children, so setting it on root would not reach
    // the button.
    b->setStyle(style);
    buttons->addWidget(b);
    push.push_back(b);
  }
  push.front()->setDefault(true);
  grid->addLayout(buttons, 0, 0, 1, 2);
  auto* field = new QLineEdit(s.fields.front());
  field->setStyle(style);
  grid->addWidget(field, 1, 0);
  auto* tabs = new QTabBar;
  tabs->setStyle(style);
  for (const auto& t : s.tabs) tabs->addTab(t);
  grid->addWidget(tabs, 1, 1);
  auto* group = new QGroupBox(s.boxes.front());
  group->setStyle(style);
  auto* column = new QVBoxLayout(group);
  std::vector<QCheckBox*> checks;
  for (const auto& option : s.options) {
    auto* c = new QCheckBox(option);
    c->setStyle(style);
    c->setPalette(palette);  // its own palette: hiding the group's title must not hide it
    // The size is read before the push, so options 0, 2 and so on are checked and the screen shows
    // both states.
    c->setChecked(checks.size() % 2 == 0);
    column->addWidget(c);
    checks.push_back(c);
  }
  grid->addWidget(group, 2, 0);
  auto* table = new QTableWidget(4, 3);
  table->setStyle(style);
  table->setAlternatingRowColors(true);
  table->verticalHeader()->hide();
  table->setHorizontalHeaderLabels(s.columns);
  // Cells are filled row by row and wrap round if the stock is short: row 2, column 1 takes entry
  // 7.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) table->setItem(r, c, new QTableWidgetItem(s.cells[(r * 3 + c) % s.cells.size()]));
  table->resizeColumnsToContents();
  for (int c = 0; c < 3; ++c) table->setColumnWidth(c, table->columnWidth(c) + 16);
  grid->addWidget(table, 2, 1);
  root.resize(660, 320);
  root.show();
  // Lets the pending show and layout events run, so that the positions measured below are the ones
  // that get drawn.
  QApplication::processEvents();

  for (auto* b : push)
    texts.push_back({"push button", b->text(), b->font(), transparent_role(b, QPalette::ButtonText), area_in(b, &root)});
  texts.push_back({"line edit", field->text(), field->font(), transparent_role(field, QPalette::Text), area_in(field, &root)});
  // Hiding sets a transparent colour for one tab; an invalid QColor removes it again and the tab
  // returns to its palette colour.
  for (int i = 0; i < tabs->count(); ++i)
    texts.push_back({"tab bar", tabs->tabText(i), tabs->font(),
                     [tabs, i](bool hidden) { tabs->setTabTextColor(i, hidden ? QColor(Qt::transparent) : QColor()); },
                     QRect(tabs->mapTo(&root, tabs->tabRect(i).topLeft()), tabs->tabRect(i).size())});
  QRect title = area_in(group, &root);
  // The group's rectangle also covers its check boxes, so the area is cut at the row above the
  // first one. If that box starts at y 40, the title's area ends at row 39.
  title.setBottom(checks.front()->mapTo(&root, QPoint(0, 0)).y() - 1);
  texts.push_back({"group box", group->title(), group->font(), transparent_role(group, QPalette::WindowText), title});
  for (auto* c : checks)
    texts.push_back({"check box", c->text(), c->font(), transparent_role(c, QPalette::WindowText), area_in(c, &root)});
  QWidget* header = table->horizontalHeader();
  // The whole header can serve as the area for each column, because just one item's colour changes
  // between the two grabs.
  for (int c = 0; c < 3; ++c) {
    QTableWidgetItem* item = table->horizontalHeaderItem(c);
    texts.push_back({"table", item->text(), header->font(),
                     [item](bool hidden) { item->setForeground(hidden ? QBrush(Qt::transparent) : QBrush()); },
                     area_in(header, &root)});
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      QTableWidgetItem* item = table->item(r, c);
      // visualItemRect answers in viewport coordinates, so the viewport's own offset within root
      // is added.
      const QRect cell = table->visualItemRect(item).translated(table->viewport()->mapTo(&root, QPoint(0, 0)));
      texts.push_back({"table", item->text(), table->font(),
                       [item](bool hidden) { item->setForeground(hidden ? QBrush(Qt::transparent) : QBrush()); }, cell});
    }
  Screen screen = screen_of(root, texts);
  root.hide();
  return screen;
}

Screen menu_screen(const Stock& s, QStyle* style, const QPalette& palette, const QFont& font) {
  QMenu menu;
  menu.setStyle(style);
  menu.setPalette(palette);
  menu.setFont(font);
  std::vector<QAction*> actions;
  for (int i = 0; i < s.actions.size(); ++i) {
    // The separator goes in after the third action and stays out of the list, as it has no text to
    // measure.
    if (i == 3) menu.addSeparator();
    actions.push_back(menu.addAction(s.actions[i]));
  }
  actions[1]->setCheckable(true), actions[1]->setChecked(true);
  // The menu is never shown, so it is sized here, before the action rectangles are read and the
  // grabs are made.
  menu.adjustSize();
  menu.setFixedSize(menu.size());  // hiding an action's text must not narrow the menu
  std::vector<DrawnText> texts;
  for (QAction* a : actions)
    texts.push_back({"menu", a->text(), font, [a, text = a->text()](bool hidden) { a->setText(hidden ? QString() : text); },
                     menu.actionGeometry(a)});
  Screen inner = screen_of(menu, texts);
  // The menu over its window, as it opens on a screen.
  Screen screen;
  // Leaves 30 pixels at each side and 20 above and below the menu. A menu 320 wide gives an image
  // 380 wide, while a small one still gets 360 by 220, enough for a full-size crop.
  screen.image = QImage(std::max(360, inner.image.width() + 60), std::max(220, inner.image.height() + 40),
                        QImage::Format_RGBA8888);
  screen.image.fill(palette.color(QPalette::Window));
  QPainter painter(&screen.image);
  painter.drawImage(QPoint(30, 20), inner.image);
  painter.end();
  // Boxes move by the same 30 and 20 as the image was drawn at, and must stay in step with it.
  for (auto [kind, w] : inner.words) screen.words.emplace_back(kind, ocr_corpus::CorpusWord{w.text, w.box.translated(30, 20)});
  return screen;
}

}  // namespace

// These strings repeat the kinds written in form_screen and menu_screen, so a change in one place
// needs the other.
std::vector<std::string> widget_kinds() {
  return {"push button", "line edit", "tab bar", "group box", "check box", "table", "menu"};
}
// The names select the branch in palette_named, and their order decides which font each palette
// gets.
std::vector<std::string> widget_palettes() { return {"Fusion light", "dark", "blue accent", "high contrast"}; }

std::vector<WidgetCrop> widget_corpus(const std::string& split) {
  std::vector<WidgetCrop> crops;
  QStyle* style = QStyleFactory::create("Fusion");
  // setStyle does not take ownership, so the style is freed here on return. By then the widgets
  // that used it are gone, as each screen function destroys its own.
  const std::unique_ptr<QStyle> owned(style);
  const QString families[] = {"DejaVu Sans", "Liberation Sans", "Noto Sans"};
  // Starting one step later gives the same palette another font in each split. Tuned runs through
  // 12, 13, 14 and 12 pixels, held-out through 13, 14, 12 and 13, with the family changing in
  // step.
  int variant = split == "held-out" ? 1 : 0;
  for (const auto& palette_name : widget_palettes()) {
    QFont font(families[variant % 3]);
    font.setPixelSize(12 + (variant % 3));
    ++variant;
    const QPalette palette = palette_named(palette_name, style);
    for (Screen screen : {form_screen(stock(split), style, palette, font), menu_screen(stock(split), style, palette, font)}) {
      for (const auto& [kind, target] : screen.words) {
        const QSize size(std::min(320, screen.image.width()), std::min(180, screen.image.height()));
        const QPointF p = target.box.center();
        // Centres the crop on the word, but shifts it at an edge instead of shrinking it. In an
        // image 660 wide with a crop of 320, a word centred at 600 asks for 440 and gets 340; one
        // at 100 asks for -60 and gets 0. The size was capped to the image above, so the upper
        // bound is not negative.
        const int left = std::clamp(int(std::lround(p.x() - size.width() / 2.0)), 0, screen.image.width() - size.width());
        const int top = std::clamp(int(std::lround(p.y() - size.height() / 2.0)), 0, screen.image.height() - size.height());
        const QRectF area(left, top, size.width(), size.height());
        WidgetCrop crop;
        crop.kind = kind;
        crop.palette = palette_name;
        crop.split = split;
        crop.name = split + " " + palette_name + " " + font.family().toStdString() + " " +
                    std::to_string(font.pixelSize()) + "px " + kind + " at \"" + target.text + "\"";
        crop.image = screen.image.copy(left, top, size.width(), size.height());
        // Boxes are stored relative to the crop's corner, not the screen's.
        crop.target = {target.text, target.box.translated(-left, -top)};
        // Words cut by the crop's edge are left out. With left at 340, a box starting at 330 is
        // dropped even if most of it is visible. The target itself is listed too when it fits
        // whole.
        for (const auto& [k, w] : screen.words)
          if (area.contains(w.box)) crop.words.push_back({w.text, w.box.translated(-left, -top)});
        crops.push_back(std::move(crop));
      }
    }
  }
  return crops;
}

}  // namespace qm::widget_corpus
