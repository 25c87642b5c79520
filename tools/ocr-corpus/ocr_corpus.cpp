#include "ocr_corpus.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include "platform/word_split.h"

namespace qm::ocr_corpus {
namespace {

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
constexpr int kLineCount = int(sizeof kText / sizeof kText[0]);

}  // namespace

std::string CorpusStyle::name() const {
  return family.toStdString() + " " + std::to_string(pixel_size) + "px " +
         foreground.name().toStdString() + " on " + background.name().toStdString();
}

std::vector<CorpusStyle> default_styles() {
  const QString families[] = {"DejaVu Sans", "Liberation Sans", "Liberation Serif"};
  const int sizes[] = {11, 13, 15, 18};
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

CorpusCrop render_crop(const CorpusStyle& style, int first_line, int width, int height) {
  CorpusCrop crop;
  crop.style = style;
  crop.name = style.name() + " from line " + std::to_string(first_line);
  crop.image = QImage(width, height, QImage::Format_RGBA8888);
  crop.image.fill(style.background);

  QFont font(style.family);
  font.setPixelSize(style.pixel_size);
  QPainter painter(&crop.image);
  painter.setFont(font);
  painter.setPen(style.foreground);
  const QFontMetricsF metrics(font);
  const double line_height = std::ceil(metrics.height() * 1.35);
  const double left = 8;
  double top = 6;
  for (int i = 0; top + metrics.height() <= height; ++i, top += line_height) {
    const QString line = QString::fromUtf8(kText[(first_line + i) % kLineCount]);
    const double baseline = top + metrics.ascent();
    painter.drawText(QPointF(left, baseline), line);
    crop.lines.push_back(line.toStdString());
    // Words by the recognition rule, boxed by their advances.
    int start = -1;
    for (int k = 0; k <= line.size(); ++k) {
      const bool word = k < line.size() && platform::is_word_character(line[k].unicode());
      if (word && start < 0) start = k;
      if (!word && start >= 0) {
        const double x = left + metrics.horizontalAdvance(line.left(start));
        const double w = metrics.horizontalAdvance(line.mid(start, k - start));
        const QRectF box(x, top, w, metrics.height());
        if (box.right() <= width && box.bottom() <= height)
          crop.words.push_back({line.mid(start, k - start).toStdString(), box});
        start = -1;
      }
    }
  }
  return crop;
}

std::vector<CorpusCrop> default_corpus() {
  std::vector<CorpusCrop> crops;
  for (const auto& style : default_styles())
    for (int first : {0, 6}) crops.push_back(render_crop(style, first));
  return crops;
}

}  // namespace qm::ocr_corpus
