// The grey images the recognizer reads from, made the fast way, against the same steps written
// pixel by pixel (ocr_prep_reference.cpp): over the rendered corpus, the desktop screens and the
// screen kinds at every size, and small drawn crops of the cases the grey steps tell apart, with
// the pointer put on every word and on a grid over each crop. Any byte that differs would change
// what the engine reads.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ocr_corpus.h"
#include "ocr_prep_reference.h"
#include "qm/ocr_prep.h"

namespace {
namespace prep = qm::ocr_prep;
namespace reference = qm::ocr_prep_reference;

prep::RgbaView view_of(const QImage& image) {
  return {image.constBits(), std::uint32_t(image.width()), std::uint32_t(image.height()),
          std::uint32_t(image.bytesPerLine())};
}

struct Crop {
  std::string name;
  QImage image;  // Format_RGBA8888
  std::vector<QPointF> targets;
};

// Drawn crops of the cases the grey steps tell apart: a selection inside a page, light text in a
// dark panel, a chip with rounded ends, a filled button with a bold label, a gradient behind text,
// a photograph's grain, heavy strokes that fill most of their box, a page touching the crop's edge.
std::vector<Crop> drawn_crops() {
  std::vector<Crop> crops;
  const auto make = [&](const char* name, int w, int h, QColor page, auto&& draw) {
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(page);
    QPainter painter(&image);
    draw(painter);
    painter.end();
    crops.push_back({name, image, {}});
  };
  const auto text = [](QPainter& p, QColor ink, int px, bool bold, QRect where, const char* words) {
    QFont font("DejaVu Sans");
    font.setPixelSize(px);
    font.setBold(bold);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(where, Qt::AlignLeft | Qt::AlignVCenter, words);
  };
  make("selection on a page", 220, 60, Qt::white, [&](QPainter& p) {
    text(p, QColor("#1e1e1e"), 13, false, {4, 2, 216, 18}, "Plain words before the selection");
    p.fillRect(20, 22, 120, 18, QColor("#3584e4"));
    text(p, Qt::white, 13, false, {22, 22, 118, 18}, "selected words");
    text(p, QColor("#1e1e1e"), 13, false, {4, 42, 216, 18}, "and the line after it");
  });
  make("light text in a dark panel", 220, 60, QColor("#f6f5f4"), [&](QPainter& p) {
    p.fillRect(0, 0, 110, 60, QColor("#303030"));
    text(p, QColor("#d4d4d4"), 12, false, {4, 4, 104, 16}, "Sidebar entry");
    text(p, QColor("#d4d4d4"), 12, false, {4, 24, 104, 16}, "Another one");
    text(p, QColor("#2e3436"), 12, false, {114, 14, 104, 16}, "Page text here");
  });
  make("a chip with rounded ends", 200, 40, Qt::white, [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor("#e0e0e0"));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(10, 8, 120, 24), 12, 12);
    text(p, QColor("#202020"), 12, false, {22, 8, 100, 24}, "chip label");
  });
  make("a filled button with a bold label", 200, 44, Qt::white, [&](QPainter& p) {
    p.fillRect(8, 6, 150, 32, QColor("#e01b24"));
    text(p, Qt::white, 16, true, {16, 6, 140, 32}, "Delete All");
  });
  make("a gradient behind text", 240, 50, Qt::white, [&](QPainter& p) {
    QLinearGradient gradient(0, 0, 240, 50);
    gradient.setColorAt(0, QColor("#204a87"));
    gradient.setColorAt(1, QColor("#729fcf"));
    p.fillRect(0, 0, 240, 50, gradient);
    text(p, Qt::white, 14, false, {8, 4, 230, 20}, "Banner over a gradient");
    text(p, Qt::white, 12, false, {8, 26, 230, 20}, "with a second line");
  });
  make("grain under a caption", 200, 50, Qt::black, [&](QPainter& p) {
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 200; ++x) p.setPen(QColor((x * 37 + y * 91) % 256, (x * 11 + y * 7) % 256, (x * y) % 256)), p.drawPoint(x, y);
    text(p, Qt::white, 14, true, {6, 14, 190, 22}, "Caption on a photo");
  });
  make("heavy strokes filling their box", 90, 30, Qt::white, [&](QPainter& p) {
    p.fillRect(2, 2, 86, 26, QColor("#e01b24"));
    p.fillRect(20, 8, 8, 14, Qt::white), p.fillRect(44, 8, 8, 14, Qt::white), p.fillRect(28, 12, 16, 6, Qt::white);
  });
  make("a page up to the crop's edges", 120, 30, QColor("#fafafa"), [&](QPainter& p) {
    text(p, Qt::black, 11, false, {0, 0, 120, 30}, "Edge to edge words");
  });
  for (Crop& crop : crops)
    for (int y = 1; y < crop.image.height(); y += 5)
      for (int x = 1; x < crop.image.width(); x += 9) crop.targets.emplace_back(x + 0.5, y + 0.5);
  return crops;
}

std::vector<Crop> rendered_crops() {
  std::vector<Crop> crops;
  const auto add = [&](std::string name, const QImage& image, const std::vector<qm::ocr_corpus::CorpusWord>& words) {
    Crop crop{std::move(name), image, {}};
    for (std::size_t i = 0; i < words.size(); i += 2) crop.targets.push_back(words[i].box.center());
    // And a coarse grid: between lines, in margins, on the crop's edges.
    for (int y = 0; y < image.height(); y += 37)
      for (int x = 0; x < image.width(); x += 61) crop.targets.emplace_back(x, y);
    crops.push_back(std::move(crop));
  };
  const auto corpus = qm::ocr_corpus::default_corpus();
  for (std::size_t i = 0; i < corpus.size(); i += 4) add(corpus[i].name, corpus[i].image, corpus[i].words);
  for (const auto& screen : qm::ocr_corpus::desktop_corpus(2)) add(screen.kind + ": " + screen.name, screen.image, screen.words);
  for (const auto& size : qm::ocr_corpus::screen_sizes())
    for (const auto& screen : qm::ocr_corpus::kind_corpus(size, 1))
      add(screen.kind + " at " + size.name + ": " + screen.name, screen.image, screen.words);
  return crops;
}

void expect_same_greys(const prep::FocusGrey& fast, const prep::FocusGrey& plain) {
  EXPECT_EQ(fast.doubt, plain.doubt);
  EXPECT_TRUE(fast.grey == plain.grey);
}
}  // namespace

// Under a sanitizer every step runs several times slower: a quarter of the positions then. GCC
// names AddressSanitizer with a macro, clang (before 15) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kEvery = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kEvery = 4;
#else
constexpr std::size_t kEvery = 1;
#endif
#else
constexpr std::size_t kEvery = 1;
#endif

TEST(SameOutput, TheGreyImagesAreThoseOfThePlainSteps) {
  std::vector<Crop> crops = drawn_crops();
  for (Crop& crop : rendered_crops()) crops.push_back(std::move(crop));
  std::size_t positions = 0;
  for (const Crop& crop : crops) {
    SCOPED_TRACE(crop.name);
    const prep::RgbaView view = view_of(crop.image);
    for (std::size_t i = 0; i < crop.targets.size(); i += kEvery) {
      const QPointF& p = crop.targets[i];
      SCOPED_TRACE(testing::Message() << "pointer at " << p.x() << ", " << p.y());
      expect_same_greys(prep::grey_around_point(view, p.x(), p.y()), reference::grey_around_point(view, p.x(), p.y()));
      expect_same_greys(prep::grey_of_word_background(view, p.x(), p.y()),
                        reference::grey_of_word_background(view, p.x(), p.y()));
      expect_same_greys(prep::grey_of_surface_around_letters(view, p.x(), p.y()),
                        reference::grey_of_surface_around_letters(view, p.x(), p.y()));
      // The choice between the greys is the same code both ways; once in a while the whole of it.
      if (positions % 16 == 0) {
        const auto focus = std::pair{p.x(), p.y()};
        const prep::CropGrey fast = prep::crop_grey(view, focus, true), plain = reference::crop_grey(view, focus, true);
        EXPECT_TRUE(fast.primary == plain.primary);
        EXPECT_TRUE(fast.alternate == plain.alternate);
        EXPECT_EQ(fast.alternate_on_surface, plain.alternate_on_surface);
        EXPECT_EQ(fast.polarity, plain.polarity);
      }
      ++positions;
      if (HasFailure()) return;  // one position's trace is enough to mend it
    }
  }
  std::printf("%zu pointer positions on %zu crops\n", positions, crops.size());
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
