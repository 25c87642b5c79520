#include "ui/lookup_overlay/lookup_overlay_shell.h"

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QWidget>

#include "platform/overlay_close_x11.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"

namespace qm::ui {
namespace {

// Room for the widest of the frame's shadows (6 px down with a 12 px blur).
constexpr int kShadowMargin = 20;
// The frame's corner radius (the overlay frame's design block): without a compositor, only these
// squares in the window's corners show what is behind the window, as long as the frame is opaque.
constexpr int kFrameCornerRadius = 12;

bool translucency_shows() {
  // Offscreen (tests, previews) draws into images, where alpha always shows.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return false;
  // Qt's xcb plugin draws every window on the display's default screen.
  return platform::x11_compositing_manager_running(x11->connection(), 0);
}

// Reports each paint of the window it watches (before the window draws it; the frame reaches the
// screen in the same turn).
class PaintWatch final : public QObject {
 public:
  explicit PaintWatch(std::function<void()> painted) : painted_(std::move(painted)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> painted_;
};

// The overlay's window. Without a compositor it is opaque and paints, under the frame's corners,
// what was on the screen behind them when it opened, so that the rounded corners are drawn
// anti-aliased onto what the user sees there (a window mask could only cut them hard). An opaque
// frame hides the rest, so only the four corners are read; a translucent one gets all of it.
//
// It also draws the frame's shadows itself, once into an image: Qt's drop-shadow effect, which
// the design block puts on the frame, would draw and blur the whole frame again for every
// streamed token.
class OverlayWindow final : public QWidget {
 public:
  using QWidget::QWidget;
  // What is on the screen behind the window, asked of the server before the window maps and
  // taken at its first paint (the answers have come by then: the server sends them before the
  // map's expose). Without an X11 connection that can answer so, the grab is taken at once instead.
  struct BackdropRequest {
    std::unique_ptr<platform::X11ScreenArea> area;
    QPointF origin;  // where the asked rectangle starts in the window, in points
  };
  struct BackdropPiece {
    QPixmap pixels;
    QRectF place;  // where it goes in the window
  };
  std::vector<BackdropRequest> backdrop_requests;
  qreal backdrop_ratio = 1;
  std::vector<BackdropPiece> backdrop;

  void clear_backdrop() {
    backdrop_requests.clear();
    backdrop.clear();
  }

  void take_shadows_of(QWidget* frame, bool draw) {
    frame_ = frame;
    draw_shadows_ = draw;
    frame_->installEventFilter(this);
    strip_effect();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!backdrop_requests.empty()) take_backdrop();
    // Each answer covers the part of its rectangle that is on the screen.
    for (const BackdropPiece& piece : backdrop)
      painter.drawPixmap(piece.place, piece.pixels, QRectF(piece.pixels.rect()));
    if (!draw_shadows_ || shadows_.empty() || frame_ == nullptr) return;
    if (shadow_image_.size() != size() * devicePixelRatioF()) draw_shadow_image();
    painter.drawImage(QPoint(0, 0), shadow_image_);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A restyle gives the frame a new effect (made with the frame as its parent, then set).
    if (watched == frame_ && event->type() == QEvent::ChildAdded &&
        qobject_cast<QGraphicsEffect*>(static_cast<QChildEvent*>(event)->child()) != nullptr)
      QMetaObject::invokeMethod(this, [this] { strip_effect(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
  }

 private:
  void strip_effect() {
    if (frame_ == nullptr || frame_->graphicsEffect() == nullptr) return;
    shadows_ = design::shadows_of(frame_);
    frame_->setGraphicsEffect(nullptr);
    shadow_image_ = QImage();
    update();
  }
  // Each shadow as rings of its offset rounded rectangle, growing to its blur and fading out.
  void draw_shadow_image() {
    const qreal ratio = devicePixelRatioF();
    shadow_image_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    shadow_image_.setDevicePixelRatio(ratio);
    shadow_image_.fill(Qt::transparent);
    QPainter painter(&shadow_image_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF frame = frame_->geometry();
    for (const design::Shadow& shadow : shadows_) {
      const QRectF base = frame.adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread)
                              .translated(shadow.x, shadow.y);
      const int steps = std::max(1, static_cast<int>(std::ceil(shadow.blur / 2)));
      painter.setBrush(QColor(0, 0, 0, std::clamp(static_cast<int>(shadow.alpha * 255 / steps), 1, 255)));
      for (int i = steps; i >= 1; --i) {
        const qreal grow = shadow.blur / 2 * i / steps;
        painter.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), 12 + grow, 12 + grow);
      }
    }
  }

  void take_backdrop() {
    const auto requests = std::move(backdrop_requests);
    backdrop_requests.clear();
    for (const BackdropRequest& request : requests) {
      const auto& area = request.area->area();
      std::vector<std::uint32_t> pixels = request.area->take();
      if (pixels.empty()) continue;
      // Copied: an image over borrowed pixels may be shared by the pixmap, and `pixels` goes at the
      // end of this turn.
      const QImage image = QImage(reinterpret_cast<const uchar*>(pixels.data()), area.width, area.height,
                                  area.width * 4, QImage::Format_RGB32)
                               .copy();
      BackdropPiece piece{QPixmap::fromImage(image), {}};
      piece.pixels.setDevicePixelRatio(backdrop_ratio);
      piece.place = QRectF(request.origin.x() + area.x / backdrop_ratio, request.origin.y() + area.y / backdrop_ratio,
                           area.width / backdrop_ratio, area.height / backdrop_ratio);
      backdrop.push_back(std::move(piece));
    }
  }

  QWidget* frame_ = nullptr;
  bool draw_shadows_ = false;
  std::vector<design::Shadow> shadows_;
  QImage shadow_image_;
};

}  // namespace

LookupOverlayShell::LookupOverlayShell(LookupOverlayShellOptions options, QWidget* surface, UiContext& ui)
    : options_(std::move(options)), ui_(ui) {
  window_ = std::make_unique<OverlayWindow>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                   Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
  window_->setObjectName("desktop-vexa-lookup-overlay-window");
  window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
  window_->setAttribute(Qt::WA_TranslucentBackground, true);
  window_->setAttribute(Qt::WA_X11NetWmWindowTypeUtility, true);
  window_->setFocusPolicy(Qt::NoFocus);
  window_->setWindowTitle("Quimbral lookup");
  if (options_.on_painted) {
    paint_watch_ = std::make_unique<PaintWatch>([this] { options_.on_painted(); });
    window_->installEventFilter(paint_watch_.get());
  }
  QFont font = ui_.theme.ui_font();
  font.setPixelSize(14);  // the overlay's root text size
  window_->setFont(font);

  margin_ = translucency_shows() ? kShadowMargin : 0;
  auto* layout = new QVBoxLayout(window_.get());
  // The frame sits at its place; the window reaches past it only for the shadow.
  layout->setContentsMargins(margin_, margin_, margin_, margin_);
  place(options_.frame);
  // Without a compositor transparent pixels would show black: the window is opaque instead and
  // paints the screen behind it (taken in open).
  if (margin_ == 0) window_->setAttribute(Qt::WA_TranslucentBackground, false);
  surface_ = surface;
  layout->addWidget(surface_);
  static_cast<OverlayWindow*>(window_.get())->take_shadows_of(surface_, margin_ > 0);
}

LookupOverlayShell::~LookupOverlayShell() {
  // The listener first: its thread may still be handing a reason to the receiver below.
  stop_close_listener();
  window_.reset();
  paint_watch_.reset();
}

void LookupOverlayShell::place(const platform::RectF& frame) {
  options_.frame = frame;
  const QRect place(design::px(frame.x) - margin_, design::px(frame.y) - margin_, design::px(frame.width) + 2 * margin_,
                    design::px(frame.height) + 2 * margin_);
  if (window_->geometry() != place) window_->setGeometry(place);
}

std::vector<QRect> LookupOverlayShell::backdrop_pieces(QSize size) const {
  // An opaque frame covers all but its corners' outsides; a translucent one shows all behind it.
  if (ui_.theme.color(design::kPopover).alpha() != 255) return {QRect(QPoint(0, 0), size)};
  const int corner = std::min({kFrameCornerRadius, size.width(), size.height()});
  std::vector<QRect> pieces;
  for (const QPoint at : {QPoint(0, 0), QPoint(size.width() - corner, 0), QPoint(0, size.height() - corner),
                          QPoint(size.width() - corner, size.height() - corner)})
    pieces.emplace_back(at, QSize(corner, corner));
  return pieces;
}

void LookupOverlayShell::open(const platform::RectF& frame) {
  if (open_) hide();
  place(frame);
  if (margin_ == 0) {
    auto* window = static_cast<OverlayWindow*>(window_.get());
    const QRect place = window_->geometry();
    QScreen* screen = QGuiApplication::screenAt(place.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    window->clear_backdrop();
    const std::vector<QRect> pieces = backdrop_pieces(place.size());
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (screen != nullptr && x11 != nullptr) {
      // Asked for now and taken at the first paint: the main thread goes on with the window's
      // show while the server reads the pixels.
      const qreal ratio = screen->devicePixelRatio();
      window->backdrop_ratio = ratio;
      for (const QRect& piece : pieces) {
        const QRect global = piece.translated(place.topLeft());
        auto area = platform::X11ScreenArea::request(
            x11->connection(), int(std::lround(global.x() * ratio)), int(std::lround(global.y() * ratio)),
            int(std::lround(global.width() * ratio)), int(std::lround(global.height() * ratio)));
        if (!area) {
          window->clear_backdrop();
          break;
        }
        window->backdrop_requests.push_back({std::move(area), QPointF(piece.topLeft())});
      }
    }
    if (screen != nullptr && window->backdrop_requests.empty()) {
      for (const QRect& piece : pieces) {
        const QRect on_screen = piece.translated(place.topLeft() - screen->geometry().topLeft());
        window->backdrop.push_back(
            {screen->grabWindow(0, on_screen.x(), on_screen.y(), on_screen.width(), on_screen.height()), QRectF(piece)});
      }
    }
  }
  open_ = true;
  dismissed_ = false;
  window_->show();
  start_close_listener();
}

void LookupOverlayShell::hide() {
  stop_close_listener();
  open_ = false;
  // An answer about the screen behind that no paint took is dropped with the run it was for.
  static_cast<OverlayWindow*>(window_.get())->backdrop_requests.clear();
  window_->hide();
}

void LookupOverlayShell::start_close_listener() {
  if (!options_.close_source || dismissed_) return;
  auto [sender, receiver] = core::make_channel<platform::OverlayCloseReason>();
  dismiss_receiver_.emplace(std::move(receiver));
  // The waker runs on the listener thread; it only queues a call to the main thread, which Qt
  // drops when the window has gone first. The window outlives the thread (the destructor joins
  // it before the window goes), so the pointer is valid whenever the waker runs.
  QWidget* target = window_.get();
  dismiss_receiver_->set_waker([this, target] {
    QMetaObject::invokeMethod(target, [this] { on_reason_arrived(); }, Qt::QueuedConnection);
  });
  const double ratio = window_->devicePixelRatioF();
  close_controller_ = std::make_unique<platform::OverlayCloseController>(options_.frame, std::move(sender),
                                                                         options_.close_source(ratio));
}

void LookupOverlayShell::stop_close_listener() {
  close_controller_.reset();
  dismiss_receiver_.reset();
}

void LookupOverlayShell::on_reason_arrived() {
  if (!dismiss_receiver_) return;
  auto received = dismiss_receiver_->try_recv();
  switch (received.status) {
    case core::ReceiveStatus::Message:
      // The listener's reasons share their numbers with the overlay's.
      dismiss_with_reason(static_cast<lookup::LookupOverlayDismissReason>(*received.message));
      return;
    case core::ReceiveStatus::Closed:
      // The listener ended without a reason (no monitor): only the button closes it now.
      dismiss_receiver_.reset();
      return;
    case core::ReceiveStatus::Timeout: return;
  }
}

void LookupOverlayShell::dismiss_with_reason(lookup::LookupOverlayDismissReason reason) {
  if (dismissed_ || !open_) return;
  dismissed_ = true;
  hide();
  if (options_.on_dismiss) options_.on_dismiss(reason);
}

platform::RectF LookupOverlayShell::frame_on_screen() const {
  if (surface_ == nullptr) return {};
  const QPoint origin = surface_->mapToGlobal(QPoint(0, 0));
  return {static_cast<double>(origin.x()), static_cast<double>(origin.y()), static_cast<double>(surface_->width()),
          static_cast<double>(surface_->height())};
}

}  // namespace qm::ui
