/*
 * Turns an icon value into a drawn pixmap and serves the same SVG files by path. A fixed table of
 * paths decides what counts as built-in; bytes for those paths come from the Qt resources, and the
 * asset source hands other requests to its fallback. Rendering goes from icon to path to bytes,
 * recolours the SVG text, draws it and keeps the pixmap in a process-wide cache. That cache has no
 * lock, so rendering has to stay on the GUI thread.
 */
#include "ui/icons.h"

#include <QCoreApplication>
#include <QPainter>
#include <QResource>
#include <QString>
#include <QSvgRenderer>

#include <compare>
#include <map>

namespace qm::ui {
namespace {

// The magnifying glass has no AppIcon value, so the table holds one path more than the enum and
// that file is reachable only by path.
constexpr std::array<std::string_view, 20> kIconPaths = {
    "icons/phosphor/arrow-clockwise.svg",   "icons/phosphor/arrow-right.svg",
    "icons/phosphor/plus.svg",              "icons/phosphor/books.svg",
    "icons/phosphor/camera.svg",            "icons/phosphor/check.svg",
    "icons/phosphor/clock-counter-clockwise.svg", "icons/phosphor/copy.svg",
    "icons/phosphor/dots-six-vertical.svg", "icons/phosphor/envelope.svg",
    "icons/phosphor/gear.svg",              "icons/phosphor/house.svg",
    "icons/phosphor/magnifying-glass.svg",  "icons/phosphor/shield-check.svg",
    "icons/phosphor/sparkle.svg",           "icons/phosphor/squares-four.svg",
    "icons/phosphor/terminal.svg",          "icons/phosphor/translate.svg",
    "icons/phosphor/warning-circle.svg",    "icons/phosphor/x.svg",
};

}  // namespace

std::string_view app_icon_path(AppIcon icon) {
  switch (icon) {
    case AppIcon::House: return "icons/phosphor/house.svg";
    case AppIcon::Translate: return "icons/phosphor/translate.svg";
    case AppIcon::SquaresFour: return "icons/phosphor/squares-four.svg";
    case AppIcon::ClockCounterClockwise: return "icons/phosphor/clock-counter-clockwise.svg";
    case AppIcon::Books: return "icons/phosphor/books.svg";
    case AppIcon::ShieldCheck: return "icons/phosphor/shield-check.svg";
    case AppIcon::Gear: return "icons/phosphor/gear.svg";
    case AppIcon::Terminal: return "icons/phosphor/terminal.svg";
    case AppIcon::Envelope: return "icons/phosphor/envelope.svg";
    case AppIcon::Camera: return "icons/phosphor/camera.svg";
    case AppIcon::Copy: return "icons/phosphor/copy.svg";
    case AppIcon::ArrowClockwise: return "icons/phosphor/arrow-clockwise.svg";
    case AppIcon::Sparkle: return "icons/phosphor/sparkle.svg";
    case AppIcon::WarningCircle: return "icons/phosphor/warning-circle.svg";
    case AppIcon::X: return "icons/phosphor/x.svg";
    case AppIcon::DotsSixVertical: return "icons/phosphor/dots-six-vertical.svg";
    case AppIcon::ArrowRight: return "icons/phosphor/arrow-right.svg";
    case AppIcon::Plus: return "icons/phosphor/plus.svg";
    case AppIcon::Check: return "icons/phosphor/check.svg";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. With no default case
  // in the switch, compilers can warn when a new enumerator lacks a path.
  return "icons/phosphor/house.svg";
}

const std::array<std::string_view, 20>& builtin_icon_paths() { return kIconPaths; }

std::optional<QByteArray> builtin_icon_bytes(std::string_view path) {
  for (std::string_view known : kIconPaths) {
    if (known != path) continue;
    const QResource resource(QStringLiteral(":/") + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    if (!resource.isValid()) return std::nullopt;
    if (resource.compressionAlgorithm() != QResource::NoCompression) return resource.uncompressedData();
    // The array points into the resource data without owning it, so it is valid only while that
    // resource stays registered.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size()));
  }
  return std::nullopt;
}

Result<std::optional<QByteArray>, AssetSourceError> DesktopVexaAssets::load(std::string_view path) {
  // A listed path whose resource is not found also yields nullopt, and so goes on to the fallback.
  if (auto bytes = builtin_icon_bytes(path)) return std::optional<QByteArray>(std::move(*bytes));
  return fallback_.load(path);
}

Result<std::vector<std::string>, AssetSourceError> DesktopVexaAssets::list(std::string_view prefix) {
  auto listed = fallback_.list(prefix);
  if (!listed) return listed;
  for (std::string_view path : kIconPaths) {
    // Matches are appended in table order, after the fallback's entries and without removing
    // duplicates. The prefix "icons/phosphor/c" adds camera, check, clock-counter-clockwise and
    // copy; an empty prefix adds the whole table.
    if (path.substr(0, prefix.size()) == prefix && path.size() >= prefix.size()) listed->emplace_back(path);
  }
  return listed;
}

namespace {

QPixmap draw_icon(AppIcon icon, const QColor& color, int device_size, double device_pixel_ratio) {
  QPixmap pixmap(device_size, device_size);
  // A new pixmap's contents are uninitialised, so it is cleared first; an icon without bytes comes
  // back as this blank square.
  pixmap.fill(Qt::transparent);
  auto bytes = builtin_icon_bytes(app_icon_path(icon));
  if (!bytes) return pixmap;
  // The files colour their path with currentColor; substitute the wanted colour (with its alpha)
  // before handing the document to the renderer.
  QByteArray document(bytes->constData(), bytes->size());
  // HexRgb leaves the alpha out, hence the separate opacity attribute. Opaque red gives
  // fill="#ff0000" fill-opacity="1".
  document.replace("fill=\"currentColor\"",
                   QStringLiteral("fill=\"%1\" fill-opacity=\"%2\"")
                       .arg(color.name(QColor::HexRgb))
                       .arg(color.alphaF())
                       .toUtf8());
  QSvgRenderer renderer(document);
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(0, 0, device_size, device_size));
  painter.end();
  // Set only after painting: with a ratio of 2 already in place, the painter would scale the
  // device-sized rectangle and draw the icon twice too large.
  pixmap.setDevicePixelRatio(device_pixel_ratio);
  return pixmap;
}

// One drawn pixmap per icon, colour, size and pixel ratio. Parsing and rendering the document
// came back for every card and button painted; the pixmaps are shared, and the few dozen the
// pages ever ask for are kept.
struct IconKey {
  AppIcon icon;
  quint64 rgba;  // all of the colour's precision: its alpha is written out as a fraction
  int device_size;
  // Size alone does not identify a pixmap: 20 px at ratio 2 and 40 px at ratio 1 both take 40
  // device pixels but carry different ratios.
  double ratio;
  auto operator<=>(const IconKey&) const = default;
};
constexpr std::size_t kMostIconsKept = 256;

// Pixmaps belong to the GUI thread, and so does this cache. It is emptied as each application
// object goes, while pixmaps may still be freed.
struct DrawnIcons {
  std::map<IconKey, QPixmap> pixmaps;
  bool emptied_at_exit = false;
};
DrawnIcons& drawn_icons() {
  // Allocated and never deleted, so no static destructor frees pixmaps after the application
  // object has gone.
  static auto* drawn = new DrawnIcons();
  return *drawn;
}

}  // namespace

QPixmap render_icon(AppIcon icon, const QColor& color, int size_px, double device_pixel_ratio) {
  // Adding 0.5 before the cast rounds to the nearest pixel: 15 at ratio 1.25 is 18.75, which
  // becomes 19.
  const int device_size = static_cast<int>(size_px * device_pixel_ratio + 0.5);
  DrawnIcons& drawn = drawn_icons();
  const IconKey key{icon, quint64(color.rgba64()), device_size, device_pixel_ratio};
  if (const auto it = drawn.pixmaps.find(key); it != drawn.pixmaps.end()) return it->second;
  // A full cache is dropped whole instead of evicting single entries. Callers hold their own
  // implicitly shared QPixmap, so those already handed out stay valid.
  if (drawn.pixmaps.size() >= kMostIconsKept) drawn.pixmaps.clear();
  if (!drawn.emptied_at_exit) {
    drawn.emptied_at_exit = true;
    qAddPostRoutine([] {
      drawn_icons().pixmaps.clear();
      // Qt runs a post routine once, so the flag is reset to let the next application object's
      // first icon register it again.
      drawn_icons().emptied_at_exit = false;
    });
  }
  return drawn.pixmaps.emplace(key, draw_icon(icon, color, device_size, device_pixel_ratio)).first->second;
}

}  // namespace qm::ui
