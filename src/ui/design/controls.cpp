/*
 * Builds small themed controls from the box, text and paint helpers. Two of them need classes of
 * their own: a progress track that sizes its fill on each resize, and an icon engine that looks up
 * its colour on each paint, which both `theme_icon` and `icon_element` use. Most functions return
 * a widget without a parent, which the caller must place in its tree. Facts that drawing does not
 * need, such as the fraction or the icon's path, are left on the widgets as "qm_" properties.
 */
#include "ui/design/controls.h"

#include <QLayout>
#include <QResizeEvent>
#include <QVariant>

#include <cmath>

#include <QIconEngine>
#include <QPainter>
#include <QPointer>

#include "ui/design/frames.h"
#include "qm/text.h"

namespace qm::ui::design {
namespace {

// The track lays its fill out itself: a share of its own width that may exceed it (clipped).
class ProgressTrack final : public QFrame {
 public:
  // Making the fill a child hands its ownership to the track. No layout manages it; its geometry
  // comes from `resizeEvent` alone.
  ProgressTrack(float fraction, QWidget* fill) : fraction_(fraction), fill_(fill) { fill_->setParent(this); }
  [[nodiscard]] QWidget* fill() const { return fill_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QFrame::resizeEvent(event);
    // With a fraction of 0.25 a track 200 wide gets a fill of 50. At 1.5 the fill is 300 wide and
    // the track clips it; a negative fraction ends as width 0 through the `max` below.
    const int width = px(static_cast<double>(fraction_) * event->size().width());
    fill_->setGeometry(0, 0, std::max(width, 0), event->size().height());
  }

 private:
  float fraction_;
  QWidget* fill_;
};

// Ties a flag of the hotkey to its keycap through a pointer to member, so one loop can test all
// the modifiers. `symbol` is drawn on the cap; `name` goes into its id and label.
struct ModifierKey {
  bool hotkey::LookupHotkey::*flag;
  const char* symbol;
  const char* name;
};
constexpr ModifierKey kModifierKeys[] = {
    // The names a Linux keyboard prints on these keys; the keycap shows the name itself. In the
    // order of Qt's key sequences on Linux, as the hotkey's label writes them.
    {&hotkey::LookupHotkey::command, "Super", "Super"},
    {&hotkey::LookupHotkey::control, "Ctrl", "Ctrl"},
    {&hotkey::LookupHotkey::option, "Alt", "Alt"},
    {&hotkey::LookupHotkey::shift, "Shift", "Shift"},
};

// An icon drawn in a theme colour read at paint time: a theme change needs only a repaint.
class ThemeIconEngine final : public QIconEngine {
 public:
  // An icon can be copied and kept longer than the context it was made with. The engine therefore
  // holds a plain pointer for reading and a `QPointer` to the context's lifetime object, which
  // turns null when that object is destroyed.
  ThemeIconEngine(AppIcon icon, ColorRef color, const UiContext& context)
      : icon_(icon), color_(color), context_(&context), alive_(context.lifetime()) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const double ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    // The pixmap is requested in device pixels and drawn into the logical rectangle, so the icon
    // stays sharp on a scaled screen.
    painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    // `context_` may be dereferenced only while `alive_` is set; after that the icon falls back to
    // black.
    QColor color = alive_.isNull() ? QColor(Qt::black) : resolve(*context_, color_);
    if (mode == QIcon::Disabled) color = with_alpha_fraction(color, 0.5);
    // `size` is in device pixels, and dividing by the scale gives the logical size: 32 at scale 2
    // is 16. The lower bounds keep the divisor above zero and the result at 1 or more. Only the
    // width counts, as icons are drawn square.
    const int logical = std::max(1, static_cast<int>(std::lround(size.width() / std::max(scale, 1e-3))));
    return render_icon(icon_, color, logical, scale);
  }
  // `QIcon` clones its engine when a shared icon is about to change. The copy carries the
  // `QPointer` too, so it notices the end of the context by itself.
  QIconEngine* clone() const override { return new ThemeIconEngine(*this); }
  QString key() const override { return QStringLiteral("qm-theme-icon"); }

 private:
  AppIcon icon_;
  ColorRef color_;
  const UiContext* context_;
  QPointer<const QObject> alive_;
};

// A label showing a theme icon at its own size.
class IconElement final : public QLabel {
 public:
  explicit IconElement(QIcon icon) : icon_(std::move(icon)) {}

 protected:
  // Paints through the `QIcon` instead of setting a pixmap on the label: a stored pixmap would
  // keep the colour it was rendered with.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    icon_.paint(&painter, rect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  }

 private:
  QIcon icon_;
};

}  // namespace

// The lower-cased label ends the id, so "Ctrl" under the prefix "x" gives "x-keycap-ctrl". Caps in
// one group need different labels to have different ids.
QWidget* keycap_with_label(std::string_view id_prefix, std::string_view symbol, std::string_view label,
                           UiContext& context) {
  QFrame* cap = make_box(Axis::Row, 0, Edges::symmetric(context.rem(0.75), 0), CrossAlign::Center, MainPack::Center);
  set_id_and_label(cap, std::string(id_prefix) + "-keycap-" + qm::text::ascii_lowercase(label), label);
  // The minimum equals the fixed height, so a single letter gets a cap at least as wide as it is
  // high, while a longer name such as "Super" widens it.
  cap->setMinimumWidth(28);
  cap->setFixedHeight(28);
  cap->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  paint(cap, context, {.fill = role(kMuted), .border = role(kBorder), .radius = context.rem(0.375)});
  add_child(cap, make_text(symbol, {.weight = 500, .max_lines = 1, .wrap = false, .rigid = true,
                                    .alignment = Qt::AlignCenter},
                           context));
  return cap;
}

QWidget* keycap(std::string_view id_prefix, std::string_view symbol, std::string_view label, UiContext& context) {
  return keycap_with_label(std::string(id_prefix), std::string(symbol), std::string(label), context);
}

// One cap per modifier that is set, in table order, then the letter. For Ctrl, Shift and K the
// caps are "Ctrl", "Shift" and "K", whatever order the keys were pressed in.
QWidget* render_hotkey_keycaps(std::string_view id_prefix, const hotkey::LookupHotkey& hotkey, UiContext& context) {
  QFrame* group = make_box(Axis::Row, 8, {}, CrossAlign::Center, MainPack::Center);
  set_id_and_label(group, std::string(id_prefix) + "-keycaps", "Lookup shortcut " + hotkey.label());
  group->setMinimumHeight(28);
  group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  for (const auto& key : kModifierKeys) {
    if (hotkey.*key.flag) add_child(group, keycap(id_prefix, key.symbol, key.name, context));
  }
  const std::string letter_text(1, hotkey.key.letter());  // always upper case
  add_child(group, keycap_with_label(id_prefix, letter_text, letter_text, context));
  return group;
}

QFrame* progress_bar(float fraction, UiContext& context) {
  auto* fill = new QFrame;
  paint(fill, context, {.fill = role(kProgressBar), .radius = 3});
  auto* track = new ProgressTrack(fraction, fill);
  // The fraction as given, unclamped, so it can be read from the widget without knowing the
  // track's class, which is private to this file.
  track->setProperty("qm_fraction", fraction);
  track->setFixedHeight(6);
  set_full_width(track);
  set_clips(track);
  paint(track, context, {.fill = role(kMuted), .radius = 3});
  return track;
}

// The cast tells a real progress track from another frame: a frame of another kind, or a null
// pointer, gives null.
QWidget* progress_fill_of(const QFrame* track) {
  auto* progress = dynamic_cast<const ProgressTrack*>(track);
  return progress != nullptr ? progress->fill() : nullptr;
}

QFrame* grab_handle(std::string_view id, std::string_view label, UiContext& context) {
  QFrame* handle = make_box(Axis::Row, 0, {}, CrossAlign::Center, MainPack::Center);
  set_id_and_label(handle, id, label);
  set_rigid(handle);
  handle->setFixedSize(32, 32);
  handle->setCursor(Qt::OpenHandCursor);
  // Has Qt repaint the handle when the pointer enters or leaves, which the hover fill depends on.
  handle->setAttribute(Qt::WA_Hover, true);
  // Dark: the input border at 0.3 of its alpha (its OKLab mix with transparent black at 0.3);
  // light: the background. Unfilled outside hover.
  paint(handle, context, {.radius = 6, .hover_fill = role(kBackground), .dark_hover_fill = role(kInputBorder, 0.3)});
  return handle;
}

QFrame* drag_preview_chip(std::string_view id, UiContext& context) {
  QFrame* chip = make_box(Axis::Row, 8, Edges::symmetric(12, 8), CrossAlign::Center);
  set_id(chip, id);
  chip->setProperty("qm_opacity", 0.92);
  paint(chip, context, {.fill = role(kBackground), .border = role(kBorder), .text = role(kForeground), .radius = 8});
  set_shadows(chip, {{0, 10, 15, -3, 0.1}, {0, 4, 6, -4, 0.1}});
  return chip;
}

// The marker keeps its size and records its state even when inactive; it is just left unpainted.
QFrame* sidebar_active_marker(bool active, UiContext& context) {
  auto* marker = new QFrame;
  set_absolute(marker);
  set_rigid(marker);
  marker->setFixedSize(4, 40);
  marker->setProperty("qm_active", active);
  if (active) {
    paint(marker, context, {.fill = role(kSidebarPrimary), .radius = 2});
  }
  return marker;
}

QWidget* picker_empty_text(std::string_view text, UiContext& context) {
  auto* box = make_text(text, {.line_height = 1.35, .color = role(kMutedForeground)}, context);
  box->setContentsMargins(16, 16, 16, 16);
  return box;
}

// `QIcon` takes ownership of the engine and deletes it with the last copy of the icon.
QIcon theme_icon(AppIcon icon, ColorRef color, const UiContext& context) {
  return QIcon(new ThemeIconEngine(icon, color, context));
}

// The size is fixed here because the label has no text or pixmap of its own from which a layout
// could take one.
QLabel* icon_element(AppIcon icon, double size_px, ColorRef color, UiContext& context) {
  auto* label = new IconElement(theme_icon(icon, color, context));
  const int size = px(size_px);
  label->setFixedSize(size, size);
  label->setProperty("qm_icon_path", qstr(app_icon_path(icon)));
  return label;
}

}  // namespace qm::ui::design
