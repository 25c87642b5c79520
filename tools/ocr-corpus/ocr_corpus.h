#pragma once
// Text crops drawn with Qt the way an application would draw them (grayscale antialiasing, the
// platform's hinting), together with the exact words and their boxes. Needs a QGuiApplication.
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <string>
#include <vector>

namespace qm::ocr_corpus {

struct CorpusStyle {
  QString family;
  int pixel_size = 13;
  QColor foreground;
  QColor background;
  [[nodiscard]] std::string name() const;  // e.g. "DejaVu Sans 13px #1e1e1e on #ffffff"
};

struct CorpusWord {
  std::string text;  // by the recognition word rule
  QRectF box;        // glyph advances horizontally, the line's ascent to descent vertically
};

struct CorpusCrop {
  std::string name;
  CorpusStyle style;
  QImage image;  // Format_RGBA8888, tightly packed when the width is a multiple of 1
  std::vector<std::string> lines;
  std::vector<CorpusWord> words;  // only words lying wholly inside the image
};

// Several fonts at 11 to 18 px, light and dark backgrounds.
[[nodiscard]] std::vector<CorpusStyle> default_styles();
// Lines of UI and document text, starting at line `first_line` of the built-in text.
[[nodiscard]] CorpusCrop render_crop(const CorpusStyle& style, int first_line, int width = 320, int height = 180);
// Every default style with two text offsets.
[[nodiscard]] std::vector<CorpusCrop> default_corpus();
// The default fonts and schemes at every pixel size from `smallest` to `largest`, two text
// offsets each.
[[nodiscard]] std::vector<CorpusCrop> every_size_corpus(int smallest, int largest);

}  // namespace qm::ocr_corpus

namespace qm::ocr_corpus {

// A realistic desktop screen around the pointer, for the word under the pointer: one kind of
// screen that a reading of the colours at the pointer alone gets wrong or right.
struct DesktopCrop {
  std::string kind;  // e.g. "bold text", "gradient background"
  std::string name;
  QImage image;                       // Format_RGBA8888, 320 x 180
  std::vector<CorpusWord> words;      // every word drawn wholly inside the image
  std::vector<CorpusWord> targets;    // the words a pointer is put on (at their centres)
  std::string size;                   // the screen's size name ("1x", "dpr 2", "0.85x"); see screen_sizes()
};

// The kinds of screens, in the order the benchmark prints them.
[[nodiscard]] std::vector<std::string> desktop_kinds();
// `variant` picks fonts, sizes, colours and text; any non-negative value gives a screen.
[[nodiscard]] DesktopCrop render_desktop_crop(const std::string& kind, int variant);
// A few screens of every kind.
[[nodiscard]] std::vector<DesktopCrop> desktop_corpus(int per_kind = 6);

// The kinds of desktop text that reading the crop's colours alone gets wrong, each drawn at
// several screen sizes: filled buttons with short labels in theme colours, tinted panels and
// banners, underlined links, table cells beside rules and icons, a large word on a line of small
// text, and bold headers of 16 to 28 px.
[[nodiscard]] std::vector<std::string> screen_kinds();
// A screen size: `ratio` device pixels per logical pixel. "1x" (1), "dpr 2" (a high-density
// display, every stroke twice as many pixels), "0.85x" (small text, as a desktop scaled down draws
// it).
struct ScreenSize {
  std::string name;
  double ratio = 1;
};
[[nodiscard]] std::vector<ScreenSize> screen_sizes();
// One screen of `kind` (one of screen_kinds()), 320 x 180 logical pixels drawn at `size.ratio`:
// the image is that many device pixels wide, and the boxes are in device pixels.
[[nodiscard]] DesktopCrop render_kind_screen(const std::string& kind, int variant, const ScreenSize& size);
// `per_kind` screens of every kind at `size`.
[[nodiscard]] std::vector<DesktopCrop> kind_corpus(const ScreenSize& size, int per_kind);

}  // namespace qm::ocr_corpus
