/*
 * Paints known text into images with QPainter and records where each fully visible word landed, so
 * recognised text can be compared with exact words and boxes. Plain crops vary only font, size and
 * colours, while the desktop crops and kind screens put the text on buttons, panels, tables and
 * other surfaces. The latter two go through draw_line, which appends words in drawing order;
 * callers remember the word count before a draw and pick pointer targets from what was added.
 * Choices follow from the style or the variant number by remainders, with no outside randomness.
 * Fonts need a running QGuiApplication.
 */
#include "ocr_corpus.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "platform/word_split.h"

namespace qm::ocr_corpus {
namespace {

// The crops name their text by index into this list, so inserting or reordering lines changes what
// existing crop names and variants show. The lines mix in apostrophes, a hyphen, prices, a time
// and brackets to exercise the splitting into words.
const char* const kText[] = {
    "The quick brown fox jumps over the lazy dog.",
    "Open the File menu and choose Save As to keep a copy.",
    "Don't close the window until the upload has finished.",
    "Prices start at $12.99 per month, billed yearly.",
    "A well-known example: the meeting moved to 3:30 PM.",
    "Select a dictionary from the list on the left side.",
    "It's easy to forget how much the weather matters.",
    "Settings > Appearance > Theme changes every window.",
    "Search results (42) are sorted by relevance.",
    "Enter your password again to confirm the change.",
    "The library keeps every document in one folder.",
    "Recently opened projects appear on the start page.",
};
// Taken from the array, so the wrapping in render_crop and text_line follows when lines are added.
constexpr int kLineCount = int(sizeof kText / sizeof kText[0]);

}  // namespace

// Gives for example "DejaVu Sans 11px #1e1e1e on #ffffff". The colour names carry no alpha, so two
// styles that differ only in transparency would share a name.
std::string CorpusStyle::name() const {
  return family.toStdString() + " " + std::to_string(pixel_size) + "px " +
         foreground.name().toStdString() + " on " + background.name().toStdString();
}

// Three families, four sizes and four colour schemes make 48 styles. The first style has the first
// size, 11, which every_size_corpus uses to pick each font and scheme once.
std::vector<CorpusStyle> default_styles() {
  const QString families[] = {"DejaVu Sans", "Liberation Sans", "Liberation Serif"};
  const int sizes[] = {11, 13, 15, 18};
  // Text colour first, then background: two schemes with dark text on light, then two with light
  // text on dark.
  const std::pair<QColor, QColor> schemes[] = {
      {QColor("#1e1e1e"), QColor("#ffffff")},
      {QColor("#2e3436"), QColor("#f6f5f4")},
      {QColor("#d4d4d4"), QColor("#1e1e1e")},
      {QColor("#ffffff"), QColor("#3d3d3d")},
  };
  std::vector<CorpusStyle> styles;
  for (const auto& family : families)
    for (int size : sizes)
      for (const auto& [fg, bg] : schemes) styles.push_back({family, size, fg, bg});
  return styles;
}

// Draws lines from `first_line` on, wrapping at the end of the text, until the next one would not
// fit in height. `first_line` must not be negative, because its remainder is used directly as an
// array index.
CorpusCrop render_crop(const CorpusStyle& style, int first_line, int width, int height) {
  CorpusCrop crop;
  crop.style = style;
  crop.name = style.name() + " from line " + std::to_string(first_line);
  crop.image = QImage(width, height, QImage::Format_RGBA8888);
  // A new QImage holds undefined pixels, so the fill has to cover it before any text is drawn.
  crop.image.fill(style.background);

  QFont font(style.family);
  // Pixels rather than points, so the size does not depend on the screen's resolution.
  font.setPixelSize(style.pixel_size);
  QPainter painter(&crop.image);
  painter.setFont(font);
  painter.setPen(style.foreground);
  const QFontMetricsF metrics(font);
  // Rounded up so each line's top falls on a whole pixel: a font 17 px high gives 22.95, so lines
  // are 23 px apart.
  const double line_height = std::ceil(metrics.height() * 1.35);
  const double left = 8;
  double top = 6;
  // A line is drawn only if its full height fits, so no line is cut at the bottom. An image too
  // low for one line keeps its background and has no words.
  for (int i = 0; top + metrics.height() <= height; ++i, top += line_height) {
    const QString line = QString::fromUtf8(kText[(first_line + i) % kLineCount]);
    const double baseline = top + metrics.ascent();
    painter.drawText(QPointF(left, baseline), line);
    // The whole line is stored even where the right edge cuts it, so `lines` can hold text that
    // has no entry in `words`.
    crop.lines.push_back(line.toStdString());
    // Words by the recognition rule, boxed by their advances.
    int start = -1;
    // Runs one step past the last character: that step counts as a non-word character and closes a
    // word that ends the line. The length test comes first so the line is not read out of range.
    for (int k = 0; k <= line.size(); ++k) {
      const bool word = k < line.size() && platform::is_word_character(line[k].unicode());
      if (word && start < 0) start = k;
      if (!word && start >= 0) {
        // The word's left edge is the advance of everything before it. In "Open the File" the
        // second word has start 5 and k 8, so its x is 8 plus the advance of "Open ", and its
        // width is the advance of "the".
        const double x = left + metrics.horizontalAdvance(line.left(start));
        const double w = metrics.horizontalAdvance(line.mid(start, k - start));
        const QRectF box(x, top, w, metrics.height());
        // A word cut by the edge stays in the picture but is not recorded, as its full text cannot
        // be read there.
        if (box.right() <= width && box.bottom() <= height)
          crop.words.push_back({line.mid(start, k - start).toStdString(), box});
        start = -1;
      }
    }
  }
  return crop;
}

// Each style is drawn twice, from the first line and from the middle of the 12, which makes 96
// crops with different text in the two halves.
std::vector<CorpusCrop> default_corpus() {
  std::vector<CorpusCrop> crops;
  for (const auto& style : default_styles())
    for (int first : {0, 6}) crops.push_back(render_crop(style, first));
  return crops;
}

// Both ends of the range are included: 12 to 16 gives 12 font and scheme pairs, 5 sizes and 2
// starting lines, so 120 crops. If `smallest` is above `largest` the result is empty.
std::vector<CorpusCrop> every_size_corpus(int smallest, int largest) {
  std::vector<CorpusCrop> crops;
  for (auto style : default_styles()) {
    if (style.pixel_size != default_styles().front().pixel_size) continue;  // each font and scheme once
    for (int size = smallest; size <= largest; ++size) {
      // `style` is a copy made for this loop, so its size can be overwritten; the test above has
      // already run on the original value.
      style.pixel_size = size;
      for (int first : {0, 6}) crops.push_back(render_crop(style, first));
    }
  }
  return crops;
}

}  // namespace qm::ocr_corpus

namespace qm::ocr_corpus {
namespace {

// Draws `text` with its left end at x and its line top at `top`, and notes its words with boxes by
// their advances (the line's ascent to descent vertically). Returns the x after the text.
double draw_line(QPainter& painter, const QFont& font, const QColor& colour, const QString& text, double x,
                 double top, const QSize& size, std::vector<CorpusWord>& words) {
  // The baseline is the top plus the ascent. Callers therefore pass line tops, and those who want
  // two fonts on one baseline must work back from it with each font's own ascent.
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QPointF(x, top + metrics.ascent()), text);
  // Splits by the same rule as render_crop, again with one step past the end so the last word is
  // closed.
  int start = -1;
  for (int k = 0; k <= text.size(); ++k) {
    const bool word = k < text.size() && platform::is_word_character(text[k].unicode());
    if (word && start < 0) start = k;
    if (!word && start >= 0) {
      const QRectF box(x + metrics.horizontalAdvance(text.left(start)), top,
                       metrics.horizontalAdvance(text.mid(start, k - start)), metrics.height());
      // The text is painted whether or not it fits, but a word is noted only when its whole box
      // lies inside `size`. A draw can thus add fewer words than the text has, or none, which is
      // why callers compare the count before they index. `size` must be in the same units as x and
      // top.
      if (box.left() >= 0 && box.top() >= 0 && box.right() <= size.width() && box.bottom() <= size.height())
        words.push_back({text.mid(start, k - start).toStdString(), box});
      start = -1;
    }
  }
  // Includes trailing spaces, so a line can be drawn in pieces with different fonts or colours,
  // each starting where the last one ended.
  return x + metrics.horizontalAdvance(text);
}

QFont font_of(const QString& family, int pixel_size, bool bold = false) {
  QFont font(family);
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

// The second remainder brings negative indexes into range: -1 gives -1, then 11, the last line; 13
// gives 1.
QString text_line(int index) { return QString::fromUtf8(kText[((index % kLineCount) + kLineCount) % kLineCount]); }

// Lines of text from `top` down to the bottom; the words of line `target_line` become targets
// (at most `max_targets`, spread over the line).
void fill_text(QPainter& painter, const QFont& font, const QColor& colour, double left, double top, double spacing,
               int first_line, int target_line, std::size_t max_targets, DesktopCrop& crop) {
  // `target_line` counts the lines drawn here, not the index into the text, so -1 gives no
  // targets. The limits come from the image's own pixels, which suits the desktop crops, drawn at
  // one pixel per unit.
  const QFontMetricsF metrics(font);
  for (int i = 0; top + metrics.height() <= crop.image.height(); ++i, top += spacing) {
    const std::size_t before = crop.words.size();
    draw_line(painter, font, colour, text_line(first_line + i), left, top, crop.image.size(), crop.words);
    if (i != target_line) continue;
    // Only the words this line added count. With 8 words and at most 3 targets the offsets are 0,
    // 8/3 = 2 and 16/3 = 5. With no words, or a maximum of 0, the loop does not run, so nothing is
    // divided by zero.
    const std::size_t n = crop.words.size() - before;
    for (std::size_t k = 0; k < std::min(n, max_targets); ++k)
      crop.targets.push_back(crop.words[before + (k * n) / std::min(n, max_targets)]);
  }
}

// Indexed by remainders of 3 throughout the renderers, so its length is tied to them and variants
// must not be negative.
const QString kFamilies[] = {"DejaVu Sans", "Liberation Sans", "Liberation Serif"};

}  // namespace

// These names are compared as text in render_desktop_crop, so a new or renamed kind needs its
// branch there, including the fill of the background.
std::vector<std::string> desktop_kinds() {
  return {"plain text",   "bold text", "gradient background", "image background", "sidebar with icons",
          "mixed sizes",  "tight lines", "selected text",     "buttons",          "chips",
          "menus"};
}

// The variant's parity chooses light or dark and its remainder by 3 the family, so variants 0 to 5
// show each family once in each theme. Some kinds, such as the buttons and the selected text, keep
// a light page in both.
DesktopCrop render_desktop_crop(const std::string& kind, int variant) {
  DesktopCrop crop;
  crop.kind = kind;
  crop.name = kind + " #" + std::to_string(variant);
  crop.image = QImage(320, 180, QImage::Format_RGBA8888);
  const QString family = kFamilies[variant % 3];
  const bool dark = variant % 2 == 1;
  QPainter painter(&crop.image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = dark ? QColor("#eeeeec") : QColor("#1e1e1e");
  const QColor page = dark ? QColor("#242424") : QColor("#ffffff");

  if (kind == "plain text") {
    crop.image.fill(page);
    // Sizes 13, 15 and 17. Size and family follow the same remainder, so within this kind a family
    // keeps one size: variant 1 is Liberation Sans at 15 px.
    const QFont font = font_of(family, 13 + variant % 3 * 2);
    // The text starts at line `variant`, and up to three words of the third drawn line become
    // targets, so the pointer has text above and below it.
    fill_text(painter, font, ink, 8, 6, std::ceil(QFontMetricsF(font).height() * 1.35), variant, 2, 3, crop);
  } else if (kind == "bold text") {
    // Large bold text: its strokes can outnumber the background right at the pointer.
    crop.image.fill(page);
    // Bold at 16, 20 or 24 px. The targets come from the second line, since few lines of this size
    // fit in 180 px.
    const QFont font = font_of(family, 16 + variant % 3 * 4, true);
    fill_text(painter, font, ink, 8, 4, std::ceil(QFontMetricsF(font).height() * 1.25), variant, 1, 3, crop);
  } else if (kind == "gradient background") {
    // Light variants end in blue when divisible by 4 and in orange otherwise; dark ones end in one
    // purple.
    const QColor from = dark ? QColor("#1a1f3a") : QColor("#ffffff");
    const QColor to = dark ? QColor("#5a4a8a") : (variant % 4 == 0 ? QColor("#8fb3e8") : QColor("#f3c98b"));
    // Both directions start at the top left corner. Variants 0 and 1 run straight across, 2 and 3
    // towards the bottom right corner, and then the pattern repeats.
    QLinearGradient gradient(variant % 4 < 2 ? QPointF(0, 0) : QPointF(0, 0),
                             variant % 4 < 2 ? QPointF(320, 0) : QPointF(320, 180));
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(crop.image.rect(), gradient);
    const QFont font = font_of(family, 13 + variant % 3 * 2);
    fill_text(painter, font, dark ? QColor("#ffffff") : QColor("#111111"), 8, 6,
              std::ceil(QFontMetricsF(font).height() * 1.4), variant + 3, 2, 3, crop);
  } else if (kind == "image background") {
    // Soft blobs of colour, like a photograph behind a caption or a wallpaper behind a widget.
    crop.image.fill(dark ? QColor("#202830") : QColor("#f4efe6"));
    const QColor blobs[] = {dark ? QColor("#3a5068") : QColor("#d9e6c8"), dark ? QColor("#5a3040") : QColor("#f0d2c0"),
                            dark ? QColor("#2e4a3a") : QColor("#c8d8ee"), dark ? QColor("#4a4030") : QColor("#eee0b0")};
    for (int b = 0; b < 4; ++b) {
      // The remainders keep each centre inside the image, x from 40 to 299 and y from 20 to 169,
      // while moving it with the variant. Variant 1 puts the first blob at (77, 73) and the second
      // at (174, 134).
      const QPointF centre(40 + ((variant * 37 + b * 97) % 260), 20 + ((variant * 53 + b * 61) % 150));
      QRadialGradient radial(centre, 90 + b * 15);
      radial.setColorAt(0, blobs[b]);
      // The colour fades to full transparency at the radius. The fill covers the whole image, but
      // beyond that radius it leaves the pixels as they were, so the four blobs can overlap.
      QColor clear = blobs[b];
      clear.setAlpha(0);
      radial.setColorAt(1, clear);
      painter.fillRect(crop.image.rect(), radial);
    }
    if (variant % 3 == 2) {
      // The grain of a photograph: every pixel a little off its neighbours.
      painter.end();
      // Seeded from the variant, so a given screen gets the same grain on each run. The seed must
      // not be zero: the shifts and xors below would then yield zero for every pixel.
      std::uint32_t seed = 2463534242u + std::uint32_t(variant);
      for (int y = 0; y < crop.image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(crop.image.scanLine(y));
        for (int x = 0; x < crop.image.width(); ++x) {
          seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
          // The remainder is 0 to 24, so the grain runs from -12 to 12.
          const int grain = int(seed % 25) - 12;
          // The same grain goes to red, green and blue, which changes brightness more than hue;
          // the fourth byte, alpha, is left alone. Without the clamp the byte would wrap: 250 + 12
          // = 262 is held at 255 and does not become 6.
          for (int c = 0; c < 3; ++c) row[x * 4 + c] = std::uint8_t(std::clamp(row[x * 4 + c] + grain, 0, 255));
        }
      }
      // Starting again resets the painter's state, so the antialiasing hint has to be set once
      // more. Font and pen need no restoring, as draw_line sets both for each draw.
      painter.begin(&crop.image);
      painter.setRenderHint(QPainter::Antialiasing);
    }
    const QFont font = font_of(family, 14 + variant % 3 * 2);
    fill_text(painter, font, dark ? QColor("#ffffff") : QColor("#141414"), 10, 8,
              std::ceil(QFontMetricsF(font).height() * 1.45), variant + 5, 2, 3, crop);
  } else if (kind == "sidebar with icons") {
    crop.image.fill(page);
    // The panel has the opposite brightness of the page, so one crop holds both dark on light and
    // light on dark text.
    const QColor panel = dark ? QColor("#f0f0f0") : QColor("#2b2b2b");
    const QColor label = dark ? QColor("#202020") : QColor("#e8e8e8");
    painter.fillRect(QRectF(0, 0, 120, 180), panel);
    const char* const items[] = {"Inbox", "Starred", "Drafts", "Archive", "Projects", "Settings", "Trash"};
    const QColor icons[] = {QColor("#3584e4"), QColor("#e5a50a"), QColor("#26a269"), QColor("#c01c28")};
    const QFont font = font_of(family, 13);
    for (int i = 0; i < 7; ++i) {
      const double top = 6 + i * 25;
      // About a third of the rows get an outline, and the variant shifts which ones. An outline is
      // in the label's colour, while the filled icons have colours of their own.
      if ((i + variant) % 3 == 0) {
        // An outline icon, as symbolic icon themes draw them.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(label, 1.5));
        if (i % 2 == 0) painter.drawEllipse(QRectF(9, top + 2, 12, 12));
        else painter.drawRoundedRect(QRectF(9, top + 2, 12, 12), 2, 2);
      } else {
        painter.setBrush(icons[(i + variant) % 4]);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(8, top + 1, 14, 14), 3, 3);
      }
      const std::size_t before = crop.words.size();
      // Labels start at 30, to the right of the icons, which reach x = 22 at most.
      draw_line(painter, font, label, items[(i + variant) % 7], 30, top, crop.image.size(), crop.words);
      // Rows 0, 2, 4 and 6 give a target. Each label is a single word, so the first word added is
      // the whole label.
      if (i % 2 == 0 && crop.words.size() > before) crop.targets.push_back(crop.words[before]);
    }
    const QFont body = font_of(family, 13);
    // The page text begins 10 px right of the panel's edge at 120. Its lines are often wider than
    // the space left, and the words cut off there are not recorded.
    fill_text(painter, body, dark ? QColor("#eeeeec") : QColor("#1e1e1e"), 130, 6,
              std::ceil(QFontMetricsF(body).height() * 1.35), variant, 3, 2, crop);
  } else if (kind == "mixed sizes") {
    // A large word and small text on one baseline, between lines of small text.
    crop.image.fill(page);
    // Small text is 12 or 13 px, the large word 22, 24 or 26 px and bold in even variants.
    const QFont small = font_of(family, 12 + variant % 2);
    const QFont large = font_of(family, 22 + variant % 3 * 2, variant % 2 == 0);
    const QFontMetricsF ms(small), ml(large);
    double top = 6;
    draw_line(painter, small, ink, text_line(variant), 8, top, crop.image.size(), crop.words);
    top += ms.height() * 1.3;
    draw_line(painter, small, ink, text_line(variant + 1), 8, top, crop.image.size(), crop.words);
    top += ms.height() * 1.5;
    // The baseline comes from the large font; the caption's top is then this value less the small
    // font's ascent, so both sit on one line.
    const double baseline = top + ml.ascent();
    const std::size_t before = crop.words.size();
    // A heading, or a count as dashboards and mail folders show them, with its small caption.
    const char* const large_words[] = {"Summary", "42", "Overview"};
    const char* const captions[] = {"of the last three weeks", "unread messages in Inbox", "for this project"};
    // Variants 0 to 5 pick 0, 1, 2, 1, 2, 0 while the family goes 0, 1, 2, 0, 1, 2. Without the
    // added variant / 3 each word would stay tied to one font.
    const int pick = (variant + variant / 3) % 3;  // each word with two fonts over six screens
    const double after = draw_line(painter, large, ink, large_words[pick], 8, top, crop.image.size(), crop.words);
    draw_line(painter, small, ink, captions[pick], after + 8, baseline - ms.ascent(), crop.image.size(), crop.words);
    // Takes every second word from the large one on: for "Summary of the last three weeks" these
    // are "Summary", "the" and "three".
    for (std::size_t k = before; k < crop.words.size(); k += 2) crop.targets.push_back(crop.words[k]);
    top += ml.height() * 1.2;
    // Starts at 2 because the lines `variant` and `variant + 1` are already above the heading.
    for (int i = 2; top + ms.height() <= 180; ++i, top += ms.height() * 1.3)
      draw_line(painter, small, ink, text_line(variant + i), 8, top, crop.image.size(), crop.words);
  } else if (kind == "tight lines") {
    // Lines set solid: the descenders of one nearly touch the ascenders of the next.
    crop.image.fill(page);
    const QFont font = font_of(family, 13 + variant % 3);
    // Spacing below the font's height makes neighbouring boxes overlap: a height of 16 gives 15.2,
    // rounded down to 15. The fifth line holds the targets, with close lines on both sides of it.
    fill_text(painter, font, ink, 8, 4, std::floor(QFontMetricsF(font).height() * 0.95), variant + 2, 4, 3, crop);
  } else if (kind == "selected text") {
    crop.image.fill(QColor("#ffffff"));
    const QFont font = font_of(family, 14);
    const QFontMetricsF m(font);
    const double spacing = std::ceil(m.height() * 1.4);
    double top = 6;
    for (int i = 0; top + m.height() <= 180; ++i, top += spacing) {
      const QString line = text_line(variant + i);
      // The fourth line alone is drawn in three pieces; the others are ordinary text around it.
      if (i != 3) {
        draw_line(painter, font, QColor("#1e1e1e"), line, 8, top, crop.image.size(), crop.words);
        continue;
      }
      // The middle words of this line are selected: white on blue.
      const QStringList parts = line.split(' ');
      // Two words, then three selected ones, then the rest. In "Prices start at $12.99 per month,
      // billed yearly." the selection is "at $12.99 per". The spaces on either side belong to the
      // plain pieces, so the blue ends at the words.
      const QString before = parts.mid(0, 2).join(' ') + ' ', selected = parts.mid(2, 3).join(' '),
                    rest = ' ' + parts.mid(5).join(' ');
      double x = draw_line(painter, font, QColor("#1e1e1e"), before, 8, top, crop.image.size(), crop.words);
      // Filled before the text, which it would otherwise hide, and one pixel taller than the line
      // above and below.
      painter.fillRect(QRectF(x, top - 1, m.horizontalAdvance(selected), m.height() + 2), QColor("#3584e4"));
      const std::size_t first = crop.words.size();
      x = draw_line(painter, font, QColor("#ffffff"), selected, x, top, crop.image.size(), crop.words);
      // All recorded words of the selection are targets, with no limit on their number.
      for (std::size_t k = first; k < crop.words.size(); ++k) crop.targets.push_back(crop.words[k]);
      draw_line(painter, font, QColor("#1e1e1e"), rest, x, top, crop.image.size(), crop.words);
    }
  } else if (kind == "buttons") {
    crop.image.fill(QColor("#f6f5f4"));
    const QFont font = font_of(family, 13);
    draw_line(painter, font, QColor("#2e3436"), text_line(variant + 9), 10, 14, crop.image.size(), crop.words);
    const char* const labels[] = {"Cancel", "Save", "Apply", "Open", "Delete", "Share"};
    double x = 10;
    for (int b = 0; b < 4; ++b) {
      const QString label = labels[(b + variant) % 6];
      // The 28 px are 14 on each side, matching the label's offset of 14 below.
      const double w = QFontMetricsF(font).horizontalAdvance(label) + 28;
      // Exactly one of the four buttons is filled blue with white text; the others are white with
      // a grey edge.
      const bool suggested = b == (variant % 4);
      painter.setPen(suggested ? Qt::NoPen : QPen(QColor("#c0bfbc")));
      painter.setBrush(suggested ? QColor("#3584e4") : QColor("#ffffff"));
      painter.drawRoundedRect(QRectF(x, 70, w, 34), 6, 6);
      const std::size_t before = crop.words.size();
      draw_line(painter, font, suggested ? QColor("#ffffff") : QColor("#2e3436"), label, x + 14,
                70 + (34 - QFontMetricsF(font).height()) / 2, crop.image.size(), crop.words);
      if (crop.words.size() > before) crop.targets.push_back(crop.words[before]);
      x += w + 10;
    }
    draw_line(painter, font, QColor("#2e3436"), text_line(variant + 4), 10, 130, crop.image.size(), crop.words);
  } else if (kind == "chips") {
    // Coloured tags and filter chips between lines of text, as issue trackers and mail show them.
    crop.image.fill(page);
    const QFont font = font_of(family, 13);
    const QFont label_font = font_of(family, 12 + variant % 2);
    draw_line(painter, font, ink, text_line(variant + 7), 8, 14, crop.image.size(), crop.words);
    const char* const labels[] = {"bug", "design", "urgent", "review", "docs", "backend", "help"};
    // Fill and text colour belong together: the light fills, green and yellow, take dark text, the
    // others white.
    const std::pair<QColor, QColor> colours[] = {{QColor("#e01b24"), Qt::white}, {QColor("#33d17a"), QColor("#1e1e1e")},
                                                 {QColor("#f6d32d"), QColor("#1e1e1e")}, {QColor("#3584e4"), Qt::white},
                                                 {QColor("#9141ac"), Qt::white}};
    const QFontMetricsF m(label_font);
    double x = 8;
    for (int c = 0; c < 4; ++c) {
      const QString label = labels[(c + variant) % 7];
      // Seven labels and five colours share one running index, so a label does not keep its
      // colour: "bug" is red at index 0 and yellow at index 7.
      const auto& [fill, text] = colours[(c + variant) % 5];
      const double w = m.horizontalAdvance(label) + 20;
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      // A radius of 12, half the chip's height of 24, makes the ends fully round.
      painter.drawRoundedRect(QRectF(x, 62, w, 24), 12, 12);
      const std::size_t before = crop.words.size();
      draw_line(painter, label_font, text, label, x + 10, 62 + (24 - m.height()) / 2, crop.image.size(), crop.words);
      if (crop.words.size() > before) crop.targets.push_back(crop.words[before]);
      x += w + 8;
    }
    draw_line(painter, font, ink, text_line(variant + 2), 8, 120, crop.image.size(), crop.words);
  } else if (kind == "menus") {
    crop.image.fill(page);
    const QFont font = font_of(family, 13);
    // Target line -1 and a maximum of 0, because a target in the document text could end up under
    // the menu.
    fill_text(painter, font, ink, 8, 6, std::ceil(QFontMetricsF(font).height() * 1.35), variant, -1, 0, crop);
    // The menu covers the document text; drop what it hides.
    const QRectF menu(60, 12, 170, 160);
    // A word the menu merely touches is dropped too, as part of it is hidden. This must come
    // before the items are drawn, or their own words would be removed as well.
    std::erase_if(crop.words, [&](const CorpusWord& w) { return w.box.intersects(menu); });
    painter.setPen(QColor("#c0bfbc"));
    painter.setBrush(QColor("#ffffff"));
    painter.drawRect(menu);
    const char* const items[] = {"New Window", "Open Recent", "Save As", "Print Preview", "Preferences", "Quit"};
    for (int i = 0; i < 6; ++i) {
      const double top = 18 + i * 25;
      const bool highlighted = i == (variant % 6);
      // The blue bar is painted before the item's text, so the white label lies on top of it.
      if (highlighted) painter.fillRect(QRectF(menu.x() + 4, top - 3, menu.width() - 8, 24), QColor("#3584e4"));
      const std::size_t before = crop.words.size();
      draw_line(painter, font, highlighted ? QColor("#ffffff") : QColor("#1e1e1e"), items[i], menu.x() + 14, top,
                crop.image.size(), crop.words);
      // The highlighted row is a target even when its index is odd: variant 1 gives rows 0, 1, 2
      // and 4. Only the first word of an item is taken, such as "Open" of "Open Recent".
      if ((highlighted || i % 2 == 0) && crop.words.size() > before) crop.targets.push_back(crop.words[before]);
    }
  }
  return crop;
}

// Grouped by kind, with variants counting from 0, so 6 per kind gives 66 crops. Zero or less gives
// an empty list.
std::vector<DesktopCrop> desktop_corpus(int per_kind) {
  std::vector<DesktopCrop> crops;
  for (const auto& kind : desktop_kinds())
    for (int v = 0; v < per_kind; ++v) crops.push_back(render_desktop_crop(kind, v));
  return crops;
}

}  // namespace qm::ocr_corpus

namespace qm::ocr_corpus {
namespace {

// Filled buttons as themes colour them (suggested, confirming, destructive, accent, neutral dark,
// warning), each with its label's colour.
const std::pair<const char*, const char*> kButtonColours[] = {
    {"#3584e4", "#ffffff"}, {"#26a269", "#ffffff"}, {"#e01b24", "#ffffff"}, {"#9141ac", "#ffffff"},
    {"#e66100", "#ffffff"}, {"#1f6feb", "#ffffff"}, {"#3d3846", "#ffffff"}, {"#f6d32d", "#1e1e1e"},
    {"#2da44e", "#ffffff"}, {"#57e389", "#1e1e1e"}, {"#c01c28", "#ffffff"}, {"#0b5cad", "#ffffff"},
};
// The tables of labels, colours and words here are read with fixed remainders (20 for this one),
// so added entries are not used until the matching remainder changes.
const char* const kShortLabels[] = {"OK",   "Go",    "New",   "Add",    "Buy",    "Send",   "Save",
                                    "Edit", "Done",  "Next",  "Join",   "Share",  "Reply",  "Close",
                                    "Follow", "Submit", "Update", "Remove", "Star", "Back"};
// Tinted surfaces: banners and panels with their text colour, light themes then dark ones.
const std::pair<const char*, const char*> kTints[] = {
    {"#fff3cd", "#664d03"}, {"#cfe2ff", "#084298"}, {"#f8d7da", "#842029"}, {"#d1e7dd", "#0f5132"},
    {"#e8f0fe", "#1e1e1e"}, {"#fdf6e3", "#3b3b3b"}, {"#2b3b4e", "#dbe8ff"}, {"#3b2e1a", "#ffe69c"},
    {"#1f3a2b", "#c8f0d8"}, {"#3d2330", "#ffd6e0"}, {"#ede4f7", "#3d2466"}, {"#e3f2f1", "#0d4f4a"},
};
const char* const kCellWords[] = {"survey", "icons",  "report", "Budget", "invoice", "draft",  "March",
                                  "Pending", "status", "images", "export", "notes",  "billing", "Tuesday",
                                  "archive", "upload", "yearly", "review", "quotes", "folders"};
const char* const kLargeWords[] = {"requests", "puzzles", "Summary", "Weather", "Reports", "Profile", "Messages",
                                   "quality", "Journey", "agenda"};
const char* const kCaptions[] = {"open in the last week", "solved by the team today", "of the quarter so far",
                                 "for the coming days", "waiting for a reply", "and account settings"};
const char* const kHeaders[] = {"Name", "Size", "Modified", "Status", "Owner", "Type", "Updated", "Project"};
const char* const kHeadings[] = {"Getting started", "Account settings", "Recent activity", "Quarterly report",
                                 "Privacy policy",  "Keyboard shortcuts"};

// Call it right after drawing, with the word count taken before, so that `from` marks the first
// new word. Up to `max` of them are copied, spread evenly: 7 words and a maximum of 2 give offsets
// 0 and 3. No new words means no targets.
void note_targets(const DesktopCrop& crop, std::size_t from, std::size_t max, std::vector<CorpusWord>& targets) {
  const std::size_t n = crop.words.size() - from;
  for (std::size_t k = 0; k < std::min(n, max); ++k) targets.push_back(crop.words[from + (k * n) / std::min(n, max)]);
}

// Like the other draw functions for the kinds, it works in logical units and takes its limits from
// `area`, not from the image, whose pixel size changes with the screen size.
void draw_filled_buttons(QPainter& painter, int variant, bool dark, DesktopCrop& crop, const QSize& area) {
  const QColor ink = dark ? QColor("#eeeeec") : QColor("#1e1e1e");
  const QString family = kFamilies[variant % 3];
  const QFont body = font_of(family, 13);
  draw_line(painter, body, ink, text_line(variant + 3), 10, 10, area, crop.words);
  const int label_size = 13 + variant % 3;
  const QFont label_font = font_of(family, label_size, variant % 4 >= 2);
  const QFontMetricsF m(label_font);
  for (int row = 0; row < 2; ++row) {
    double x = 10 + (variant % 3) * 4;
    // Heights of 28, 31 or 34 px. Rows start at 48 and 100, so even the tallest first row ends at
    // 82, clear of the second.
    const double top = 48 + row * 52, height = 28 + (variant + row) % 3 * 3;
    for (int b = 0; b < 4; ++b) {
      // Each variant moves on by 5 while its rows use up to 8 values, so neighbouring variants
      // share some labels but not the whole set.
      const int k = variant * 5 + row * 4 + b;
      const QString label = kShortLabels[k % 20];
      // Steps of 7 through 12 colours do not repeat before all are used, so buttons side by side
      // differ: variant 0 starts with entries 0, 7, 2 and 9.
      const auto& [fill, text] = kButtonColours[(k * 7 + variant) % 12];
      const double padding = 10 + (k % 3) * 3, w = m.horizontalAdvance(label) + 2 * padding;
      // Ends the row at the first button that would pass the right margin, so no button is cut.
      // How many fit depends on the font and the labels.
      if (x + w > area.width() - 4) break;
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(fill));
      painter.drawRoundedRect(QRectF(x, top, w, height), 3 + k % 3 * 2, 3 + k % 3 * 2);
      const std::size_t before = crop.words.size();
      draw_line(painter, label_font, QColor(text), label, x + padding, top + (height - m.height()) / 2, area,
                crop.words);
      note_targets(crop, before, 1, crop.targets);
      x += w + 8;
    }
  }
  draw_line(painter, body, ink, text_line(variant + 8), 10, 156, area, crop.words);
}

void draw_tinted_panels(QPainter& painter, int variant, bool dark, DesktopCrop& crop, const QSize& area) {
  const QString family = kFamilies[variant % 3];
  const QColor ink = dark ? QColor("#eeeeec") : QColor("#1e1e1e");
  // Dark variants read entries 6 to 11 of kTints and light ones 0 to 5. The panel is 3 further
  // within that half, so it differs from the banner: variant 1 uses entries 7 and 10.
  const int light_or_dark = dark ? 6 : 0;
  const auto& [banner, banner_text] = kTints[light_or_dark + variant % 6];
  const auto& [panel, panel_text] = kTints[light_or_dark + (variant + 3) % 6];
  const QFont font = font_of(family, 13 + variant % 3);
  const QFontMetricsF m(font);
  // A banner across the top, then a panel with a coloured edge, then the page.
  painter.fillRect(QRectF(0, 0, area.width(), 34), QColor(banner));
  std::size_t before = crop.words.size();
  draw_line(painter, font, QColor(banner_text), text_line(variant + 1), 12, (34 - m.height()) / 2, area, crop.words);
  note_targets(crop, before, 3, crop.targets);
  painter.fillRect(QRectF(10, 46, 300, 84), QColor(panel));
  // The coloured edge reuses the panel's text colour and lies over its first 4 px; the text starts
  // at 22, clear of it.
  painter.fillRect(QRectF(10, 46, 4, 84), QColor(panel_text));
  for (int i = 0; i < 3; ++i) {
    before = crop.words.size();
    draw_line(painter, font, QColor(panel_text), text_line(variant + 5 + i), 22, 52 + i * m.height() * 1.35, area,
              crop.words);
    // The middle line gives no targets but is still recorded among the words.
    if (i != 1) note_targets(crop, before, 2, crop.targets);
  }
  draw_line(painter, font, ink, text_line(variant + 9), 10, 146, area, crop.words);
}

void draw_links(QPainter& painter, int variant, bool dark, DesktopCrop& crop, const QSize& area) {
  const QString family = kFamilies[variant % 3];
  const QColor ink = dark ? QColor("#eeeeec") : QColor("#1e1e1e");
  const QColor link = dark ? QColor("#78aeed") : QColor(variant % 2 ? "#1a5fb4" : "#0b57d0");
  QFont font = font_of(family, 13 + variant % 3);
  // A copy that differs only in the underline, so spacing taken from the plain font holds for
  // both.
  QFont underlined = font;
  underlined.setUnderline(true);
  const QFontMetricsF m(font);
  double top = 8;
  for (int i = 0; top + m.height() <= area.height(); ++i, top += std::ceil(m.height() * 1.4)) {
    const QStringList words = text_line(variant + i).split(' ');
    // A link at the start of the line on every other line, else in its middle.
    const int at = i % 2 == 0 ? 0 : std::min<int>(2 + i % 3, int(words.size()) - 1);
    // One or two words; `mid` simply returns fewer when the line ends sooner.
    const int length = 1 + (i + variant) % 2;
    double x = 10;
    // The space before the link is drawn with the plain text, so the underline starts at the
    // link's first letter.
    if (at > 0) x = draw_line(painter, font, ink, words.mid(0, at).join(' ') + ' ', x, top, area, crop.words);
    const std::size_t before = crop.words.size();
    x = draw_line(painter, underlined, link, words.mid(at, length).join(' '), x, top, area, crop.words);
    note_targets(crop, before, 2, crop.targets);
    // Skipped when the link ends the line, where only a stray space would be left to draw.
    if (at + length < words.size())
      draw_line(painter, font, ink, ' ' + words.mid(at + length).join(' '), x, top, area, crop.words);
  }
}

void draw_table_cells(QPainter& painter, int variant, bool dark, DesktopCrop& crop, const QSize& area) {
  const QString family = kFamilies[variant % 3];
  const QColor ink = dark ? QColor("#eeeeec") : QColor("#1e1e1e");
  const QColor rule = dark ? QColor("#5e5c64") : QColor(variant % 2 ? "#c0bfbc" : "#9a9996");
  const QColor icons[] = {QColor("#3584e4"), QColor("#e5a50a"), QColor("#26a269"), QColor("#c01c28"),
                          dark ? QColor("#deddda") : QColor("#5e5c64")};
  const QFont font = font_of(family, 13 + variant % 2);
  const QFontMetricsF m(font);
  // The left edges of three columns and the closing rule, which makes the columns 98, 104 and 110
  // wide.
  const double columns[] = {4, 102, 206, 316};
  const double row_height = std::ceil(m.height() + 8);
  const double padding = 2 + variant % 3;  // the text nearly touches the rule on its left
  painter.setPen(QPen(rule, 1));
  // The half pixel centres a 1 px pen on one pixel column at ratio 1; on a whole coordinate it
  // would straddle two.
  for (double x : columns) painter.drawLine(QPointF(x + 0.5, 4), QPointF(x + 0.5, area.height() - 4));
  for (double y = 4; y <= area.height() - 4; y += row_height)
    painter.drawLine(QPointF(columns[0], y + 0.5), QPointF(columns[3], y + 0.5));
  int cell = 0;
  // Only rows that fit completely get text. `cell` counts on across rows, so words and icons do
  // not line up by column from row to row.
  for (double y = 4; y + row_height <= area.height() - 4; y += row_height)
    for (int c = 0; c < 3; ++c, ++cell) {
      // The added 1 steps over the rule itself, and the padding of 2 to 4 is what remains between
      // rule and text.
      double x = columns[c] + 1 + padding;
      const int k = cell + variant * 7;
      // Every third cell has an icon, which moves the text right by its size and a gap of 2 or 3.
      if (k % 3 == 1) {
        // An icon right before the word, nearly touching it.
        const double s = std::round(m.ascent() * 0.8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(icons[k % 5]);
        if (k % 2) painter.drawEllipse(QRectF(x, y + (row_height - s) / 2, s, s));
        else painter.drawRoundedRect(QRectF(x, y + (row_height - s) / 2, s, s), 2, 2);
        x += s + 2 + variant % 2;
      }
      QString text = kCellWords[k % 20];
      const QString longer = text + " " + QString(kCellWords[(k + 5) % 20]);
      // One cell in four tries two words, such as "Budget status" at k = 3. The width is measured
      // after any icon has moved x, and 4 px are kept free before the next rule.
      if (k % 4 == 3 && x + m.horizontalAdvance(longer) < columns[c + 1] - 4) text = longer;  // within its cell
      const std::size_t before = crop.words.size();
      draw_line(painter, font, ink, text, x, y + (row_height - m.height()) / 2, area, crop.words);
      // One target per cell, the first word, even when the cell holds two.
      note_targets(crop, before, 1, crop.targets);
    }
}

void draw_large_and_small(QPainter& painter, int variant, bool dark, DesktopCrop& crop, const QSize& area) {
  const QString family = kFamilies[variant % 3];
  const QColor ink = dark ? QColor("#eeeeec") : QColor("#1e1e1e");
  const QFont small = font_of(family, 11 + variant % 3);
  // The large word takes the next family in the list, so the two sizes also differ in typeface. It
  // runs from 20 to 28 px.
  const QFont large = font_of(kFamilies[(variant + 1) % 3], 20 + variant % 5 * 2, variant % 3 == 1);
  const QFontMetricsF ms(small), ml(large);
  double top = 6;
  draw_line(painter, small, ink, text_line(variant), 8, top, area, crop.words);
  top += ms.height() * 1.4;
  for (int pair = 0; pair < 2; ++pair) {
    const double baseline = top + ml.ascent();
    const std::size_t before = crop.words.size();
    // Two words per variant, so variants 0 to 4 go through all ten once.
    const QString word = kLargeWords[(variant * 2 + pair) % 10];
    const double x = draw_line(painter, large, ink, word, 8 + pair * 6, top, area, crop.words);
    draw_line(painter, small, ink, kCaptions[(variant + pair) % 6], x + 6 + pair * 2, baseline - ms.ascent(), area,
              crop.words);
    // The large word is added first and the caption after it, so offset 2 is the caption's second
    // word, as "in" of "open in the last week". Each needs its own check, since words that do not
    // fit are not added.
    if (crop.words.size() > before) crop.targets.push_back(crop.words[before]);
    if (crop.words.size() > before + 2) crop.targets.push_back(crop.words[before + 2]);
    top += ml.height() * 1.15;
    draw_line(painter, small, ink, text_line(variant + 3 + pair), 8, top, area, crop.words);
    top += ms.height() * 1.4;
  }
  // Starts at 6, past the lines `variant`, `variant + 3` and `variant + 4` used above.
  for (int i = 6; top + ms.height() <= area.height(); ++i, top += ms.height() * 1.3)
    draw_line(painter, small, ink, text_line(variant + i), 8, top, area, crop.words);
}

void draw_bold_headers(QPainter& painter, int variant, bool dark, DesktopCrop& crop, const QSize& area) {
  const QString family = kFamilies[variant % 3];
  const QColor ink = dark ? QColor("#eeeeec") : QColor("#1e1e1e");
  const int sizes[] = {16, 18, 20, 22, 24, 28};
  const QFont heading = font_of(family, sizes[variant % 6], true);
  // Whole-number arithmetic from left to right: 22 gives 66 / 4 = 16, plus 2 is 18. The shift by 2
  // gives heading and header different sizes within one screen.
  const QFont header = font_of(family, sizes[(variant + 2) % 6] * 3 / 4 + 2, true);  // 14 to 23 px
  const QFont body = font_of(family, 13);
  const QFontMetricsF mh(heading), mc(header), mb(body);
  double top = 4;
  std::size_t before = crop.words.size();
  draw_line(painter, heading, ink, kHeadings[variant % 6], 8, top, area, crop.words);
  note_targets(crop, before, 2, crop.targets);
  top += mh.height() + 2;
  draw_line(painter, body, ink, text_line(variant + 2), 8, top, area, crop.words);
  top += mb.height() * 1.5;
  // A table's header row: bold labels on a grey band, a row of plain cells below.
  const double band = std::ceil(mc.height() + 8);
  // Painted before the labels, with 4 px of the band above and below their line.
  painter.fillRect(QRectF(0, top, area.width(), band), dark ? QColor("#303030") : QColor("#f0f0f0"));
  double x = 8;
  for (int c = 0; c < 3; ++c) {
    before = crop.words.size();
    // Steps of 3 through 8 labels give three different ones: variant 0 shows "Name", "Status" and
    // "Updated".
    const double end = draw_line(painter, header, ink, kHeaders[(variant + c * 3) % 8], x, top + 4, area, crop.words);
    note_targets(crop, before, 1, crop.targets);
    // Columns are at least 100 apart, and a wide label pushes the next one on: from x = 8, a label
    // ending at 130 puts the next at 146 rather than 108.
    x = std::max(x + 100, end + 16);
  }
  top += band + 4;
  for (int i = 4; top + mb.height() <= area.height(); ++i, top += mb.height() * 1.35)
    draw_line(painter, body, ink, text_line(variant + i), 8, top, area, crop.words);
}

// Turns logical boxes into image pixels: at ratio 2 a box at (10, 10) of 30 by 16 becomes (20, 20)
// and 60 by 32. It must run once per list, as it changes the boxes in place.
void scale_boxes(std::vector<CorpusWord>& words, double ratio) {
  for (auto& w : words) w.box = QRectF(w.box.x() * ratio, w.box.y() * ratio, w.box.width() * ratio, w.box.height() * ratio);
}

}  // namespace

// These names must match the comparisons in render_kind_screen; one without a match gives an empty
// page with no words.
std::vector<std::string> screen_kinds() {
  return {"filled buttons", "tinted panels", "links", "table cells", "large and small", "bold headers"};
}

// With a logical screen of 320 by 180 the images are 320 by 180, 640 by 360 and 272 by 153 pixels.
std::vector<ScreenSize> screen_sizes() { return {{"1x", 1.0}, {"dpr 2", 2.0}, {"0.85x", 0.85}}; }

// The drawing and its word boxes use logical units, and the boxes are turned into pixels at the
// end. The content is chosen by kind and variant alone, so the same variant can be compared across
// the sizes.
DesktopCrop render_kind_screen(const std::string& kind, int variant, const ScreenSize& size) {
  DesktopCrop crop;
  crop.kind = kind;
  crop.size = size.name;
  crop.name = kind + " " + size.name + " #" + std::to_string(variant);
  const QSize area(320, 180);
  crop.image = QImage(int(std::lround(area.width() * size.ratio)), int(std::lround(area.height() * size.ratio)),
                      QImage::Format_RGBA8888);
  // Drawn in logical pixels: on a high-density screen Qt lays the fonts out at the device size, as
  // an application there does. Qt does not paint below one device pixel per logical pixel, so a
  // smaller screen is drawn through a scaled painter.
  const bool dense = size.ratio >= 1;
  // Set before the painter is opened, because the painter takes its scale from the image at that
  // point.
  if (dense) crop.image.setDevicePixelRatio(size.ratio);
  const bool dark = variant % 2 == 1;
  crop.image.fill(dark ? QColor("#242424") : QColor("#ffffff"));
  QPainter painter(&crop.image);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!dense) painter.scale(size.ratio, size.ratio);
  if (kind == "filled buttons") draw_filled_buttons(painter, variant, dark, crop, area);
  else if (kind == "tinted panels") draw_tinted_panels(painter, variant, dark, crop, area);
  else if (kind == "links") draw_links(painter, variant, dark, crop, area);
  else if (kind == "table cells") draw_table_cells(painter, variant, dark, crop, area);
  else if (kind == "large and small") draw_large_and_small(painter, variant, dark, crop, area);
  else if (kind == "bold headers") draw_bold_headers(painter, variant, dark, crop, area);
  // Painting has to be finished before the image's ratio is changed.
  painter.end();
  // Back to 1 so that whoever reads the image works in plain pixels, the unit the boxes get below.
  crop.image.setDevicePixelRatio(1);
  // Targets are copies of words, not references to them, so both lists have to be scaled.
  scale_boxes(crop.words, size.ratio);
  scale_boxes(crop.targets, size.ratio);
  return crop;
}

// Ordered by kind, then by variant from 0: with 4 per kind this gives 24 screens of one size.
std::vector<DesktopCrop> kind_corpus(const ScreenSize& size, int per_kind) {
  std::vector<DesktopCrop> crops;
  for (const auto& kind : screen_kinds())
    for (int v = 0; v < per_kind; ++v) crops.push_back(render_kind_screen(kind, v, size));
  return crops;
}

}  // namespace qm::ocr_corpus
