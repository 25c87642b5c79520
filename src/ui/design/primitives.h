#pragma once
// The pieces every design block is made of: boxes (flex rows and columns as QFrame + QBoxLayout),
// painted boxes (fill, border, radius and text colour read from the active theme at paint time)
// and text boxes. Pages use them too, when they add children to an open container.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QLabel>

class QPainter;
class QRectF;

#include "ui/theme.h"

namespace qm::ui::design {

enum class Axis { Row, Column };

struct Edges {
  double left = 0, top = 0, right = 0, bottom = 0;
  static Edges all(double v) { return {v, v, v, v}; }
  static Edges symmetric(double horizontal, double vertical) { return {horizontal, vertical, horizontal, vertical}; }
};

// A colour of the active theme by key, optionally at a fraction of its alpha.
struct ColorRef {
  ColorKey key;
  double alpha = 1.0;
  // When set: this key's colour moved towards `key` by `alpha` in OKLab (an opaque mix, as a
  // theme's own hover colours are), instead of `key` at that alpha.
  std::optional<ColorKey> mixed_from;
};
[[nodiscard]] QColor resolve(const UiContext& context, const ColorRef& ref);

enum class BorderSides { None, All, Top };

// Colours drawn instead of a box's own while a boolean property of the widget is true (a
// selected choice, a highlighted row, a drop target); unset members keep the box's own.
struct MarkedColors {
  std::optional<ColorRef> fill;
  std::optional<ColorRef> border;
  std::optional<ColorRef> text;
  std::optional<BorderSides> border_sides;  // the box's own when unset
  // Drawn under the pointer instead of the box's own hover fill, which suits only the box's own
  // fill: a marked box with a fill of its own and no hover fill here shows no hover.
  std::optional<ColorRef> hover_fill;
};

// What a painted box draws, as theme keys: resolved at every paint, so a theme change is a repaint.
struct BoxStyle {
  std::optional<ColorRef> fill;
  std::optional<ColorRef> border;  // 1 px
  BorderSides border_sides = BorderSides::All;
  std::optional<ColorRef> text;  // inherited by children that set no colour of their own
  double radius = 0;
  // Space outside the border, inside the widget's rectangle (callers add it to the layout margins).
  std::optional<Edges> margin;
  // Drawn over the fill under the pointer and while a button is held down; dark_hover_fill, when
  // set, replaces hover_fill in dark themes.
  std::optional<ColorRef> hover_fill;
  std::optional<ColorRef> pressed_fill;
  std::optional<ColorRef> dark_hover_fill;
  // A button's space between its border and its content (its size hint adds it).
  std::optional<Edges> padding;
  const char* marked_by = nullptr;  // the property name; MarkedColors apply while it is true
  MarkedColors marked;
};
using Paint = BoxStyle;

// A black shadow drawn outside an element (alpha 0 to 1).
struct Shadow {
  double x = 0, y = 0, blur = 0, spread = 0, alpha = 0;
};

// Logical px to the layout engine's integer px.
[[nodiscard]] int px(double value);

// A flex container: `gap` between children, `padding` inside. Cross-axis centring and main-axis
// packing are per-box flags read by add_child.
enum class CrossAlign { Stretch, Center };
enum class MainPack { Start, Center, End, Between };
[[nodiscard]] QFrame* make_box(Axis axis, double gap, Edges padding = {}, CrossAlign cross = CrossAlign::Stretch,
                               MainPack pack = MainPack::Start);

// Adds a child to an open container, honouring the child's flex role (fill/rigid), the container's
// cross-axis centring and a horizontally centred child (automatic left and right margins).
void add_child(QWidget* container, QWidget* child);

// Takes every item out of the container's layout. The widgets are hidden and deleted once the
// event being handled has returned, as one of them may hold the button whose click led here.
void clear_children(QWidget* container);

// Flex roles. fill = flex 1 1 0 (grows and shrinks equally from a zero base); rigid = flex none.
void set_fill(QWidget* widget);
void set_rigid(QWidget* widget);
void set_full_width(QWidget* widget);  // width 100 %
void set_center_x(QWidget* widget);    // left and right margins automatic
// Width up to `max_px`; a box built by make_box also prefers that width, so a centred box takes
// the full width of a wider parent's cell only up to the maximum.
void set_max_width(QWidget* widget, double max_px);
// Placed at the parent's top-left corner outside the layout (position: absolute).
void set_absolute(QWidget* widget);

void set_id(QWidget* widget, std::string_view id);
void set_id_and_label(QWidget* widget, std::string_view id, std::string_view label);

// A flex container that paints its BoxStyle (make_box returns one). A box without a style paints
// nothing, so the parent shows through.
class Box : public QFrame {
 public:
  std::optional<int> preferred_width;  // CSS width 100 % up to a maximum
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Paints the widget from the active theme: a Box, a label or a plain frame draws the box under
// its content, a button is drawn by the application style with the box's colours and states.
// The text colour goes onto the widget's palette, which its children inherit. Calling it again
// replaces the style.
void paint(QWidget* widget, UiContext& context, Paint paint);
// The style given to paint, or null.
[[nodiscard]] const BoxStyle* box_style_of(const QWidget* widget);
// Draws a box style into `rect` as the widget is now (hovered, pressed, marked).
// Whether the widget shows the keyboard focus mark: it has the focus, and the keyboard brought it
// there (Tab, a shortcut), not a click or the window's activation.
[[nodiscard]] bool shows_focus(const QWidget& widget);
// The keyboard focus mark of a control that paints itself: a 2 px ring in the theme's ring colour
// just inside `area`, rounded by `radius`.
void draw_focus_ring(QPainter& painter, const QRectF& area, double radius, const UiContext& context);
void draw_box(QPainter& painter, const QRect& rect, const BoxStyle& style, const QWidget& widget,
              const UiContext& context);
// The painting context of a painted widget, or null once it is gone.
[[nodiscard]] const UiContext* box_context_of(const QWidget* widget);
void set_clips(QWidget* widget);
// Stores the shadows ("qm_shadows") and draws the most spread one with a drop-shadow effect
// (Qt draws at most one effect per widget).
void set_shadows(QWidget* widget, std::vector<Shadow> shadows);
[[nodiscard]] std::vector<Shadow> shadows_of(const QWidget* widget);

struct TextStyle {
  std::optional<double> size_px;
  std::optional<int> weight;         // 100 … 900
  std::optional<double> line_height;  // multiple of the font size
  std::optional<ColorRef> color;
  int max_lines = 0;     // 0: unlimited; the box is cut to this many lines
  bool ellipsis = false;  // one line ending in "…" when it does not fit
  bool wrap = true;
  bool fill = false;     // flex 1 1 0 with minimum width 0
  bool rigid = false;
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// A label that can clamp to a number of lines and elide one line.
class TextBox final : public QLabel {
 public:
  TextBox(const QString& text, TextStyle style);
  [[nodiscard]] const TextStyle& style() const { return style_; }
  [[nodiscard]] double line_height_px() const;
  // QLabel lays its whole text out again on every call, and a pass of nested box layouts asks
  // each wrapped text for its height at the same width many times over; the answers for the
  // widths asked since the text, font or margins last changed are kept.
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  QSize minimumSizeHint() const override;

 private:
  void update_clamp();
  TextStyle style_;
  struct HeightsFor {
    QString text;
    QFont font;
    QMargins margins;
    int margin = 0, indent = 0;
    Qt::Alignment alignment;
    bool word_wrap = false;
    std::vector<std::pair<int, int>> heights;  // (width, height), the latest last
  };
  mutable HeightsFor heights_;
};

[[nodiscard]] TextBox* make_text(std::string_view text, TextStyle style, UiContext& context);
// The first text box under `root` (with that element id when one is given). TextBox has no meta
// object of its own, so QObject::findChild<TextBox*> would take any QLabel for one.
[[nodiscard]] TextBox* find_text_box(const QObject* root, std::string_view id = {});
[[nodiscard]] std::vector<TextBox*> text_boxes_in(const QObject* root);
[[nodiscard]] QString qstr(std::string_view text);
// `text` to show in a wrapped label: a word joiner (U+2060) after each hyphen between two letters
// or digits, so that a name such as "tesseract-ocr-jpn" is never broken across lines (Qt may break
// after any hyphen). A label's accessible name and any copy keep `text` itself.
[[nodiscard]] QString with_hyphenated_words_whole(std::string_view text);
// Shows `text` in `label` with its hyphenated words whole (above); the label is read aloud as
// `text` is written. A label that already shows `text` is left alone.
void set_text_with_hyphenated_words_whole(QLabel* label, std::string_view text);

}  // namespace qm::ui::design
