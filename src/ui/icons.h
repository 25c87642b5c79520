#pragma once
// The program's twenty built-in SVG icons and the asset source that serves them. The files live in
// the Qt resources, stored uncompressed, so a load hands out the resource bytes without a copy.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QPixmap>

#include "qm/result.h"

namespace qm::ui {

enum class AppIcon : std::uint8_t {
  House = 0,
  Translate,
  SquaresFour,
  ClockCounterClockwise,
  Books,
  ShieldCheck,
  Gear,
  Terminal,
  Envelope,
  Camera,
  Copy,
  ArrowClockwise,
  Sparkle,
  WarningCircle,
  X,
  DotsSixVertical,
  ArrowRight,
  Plus,
  Check,
};
inline constexpr std::size_t kAppIconCount = 19;

[[nodiscard]] std::string_view app_icon_path(AppIcon icon);  // "icons/phosphor/house.svg", …
// The twenty served paths in their stored order ("plus" third, out of alphabetical place).
[[nodiscard]] const std::array<std::string_view, 20>& builtin_icon_paths();

// Why an asset source could not answer: what it holds could not be read (an unknown path is no
// error). The message is the source's own reason.
struct AssetSourceError {
  enum class Kind : std::uint8_t { Unreadable };
  Kind kind = Kind::Unreadable;
  std::string reason;
  [[nodiscard]] const std::string& message() const { return reason; }
};

// Where the UI asks for asset files by path.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file's bytes, or nothing for an unknown path.
  [[nodiscard]] virtual Result<std::optional<QByteArray>, AssetSourceError> load(std::string_view path) = 0;
  [[nodiscard]] virtual Result<std::vector<std::string>, AssetSourceError> list(std::string_view prefix) = 0;
};

// Knows no files; the fallback when no other source is wired in.
class EmptyAssetSource final : public AssetSource {
 public:
  Result<std::optional<QByteArray>, AssetSourceError> load(std::string_view) override { return std::optional<QByteArray>{}; }
  Result<std::vector<std::string>, AssetSourceError> list(std::string_view) override { return std::vector<std::string>{}; }
};

// Serves the twenty built-in paths (exact byte match, no normalisation) and passes every other
// path to the fallback source, whose answer is returned unchanged.
class DesktopVexaAssets final : public AssetSource {
 public:
  explicit DesktopVexaAssets(AssetSource& fallback) : fallback_(fallback) {}
  Result<std::optional<QByteArray>, AssetSourceError> load(std::string_view path) override;
  // The fallback's list (its error passed through), then the built-in paths with the prefix.
  Result<std::vector<std::string>, AssetSourceError> list(std::string_view prefix) override;

 private:
  AssetSource& fallback_;
};

// The built-in bytes of one served path, borrowed from the resources; nullopt for other paths.
[[nodiscard]] std::optional<QByteArray> builtin_icon_bytes(std::string_view path);

// The icon drawn at `size_px` square in `color` (the SVG's currentColor), for the given device
// pixel ratio.
[[nodiscard]] QPixmap render_icon(AppIcon icon, const QColor& color, int size_px, double device_pixel_ratio = 1.0);

}  // namespace qm::ui
