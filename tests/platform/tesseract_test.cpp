// The Tesseract backend on crops rendered with Qt: the words it reads, and that their boxes land
// on the right words.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <thread>

#include "ocr_corpus.h"
#include "platform/linux/tesseract_recognizer.h"

using namespace qm::platform;
using qm::ocr_corpus::CorpusCrop;
using qm::ocr_corpus::CorpusStyle;

namespace {
RgbaView view_of(const QImage& image) {
  return {image.constBits(), std::uint32_t(image.width()), std::uint32_t(image.height()),
          std::uint32_t(image.bytesPerLine())};
}
std::string normalized(std::string s) {
  for (std::size_t p; (p = s.find("\u2019")) != std::string::npos;) s.replace(p, 3, "'");
  return s;
}
// The recognised word whose box centre lies in the truth box grown by `tolerance` pixels.
const VisionWord* word_at(const std::vector<VisionWord>& words, const QRectF& truth, double tolerance) {
  const QRectF grown = truth.adjusted(-tolerance, -tolerance, tolerance, tolerance);
  for (const auto& w : words)
    if (grown.contains(QPointF(w.x + w.width / 2, w.y + w.height / 2))) return &w;
  return nullptr;
}
// The recognizer's deadline is tested on its own; everywhere else it must not decide the result,
// however slow an instrumented build or a loaded machine is.
RecognitionRequest unhurried() {
  RecognitionRequest request;
  request.timeout = std::chrono::minutes(5);
  return request;
}
}  // namespace

TEST(TesseractRecognizer, ReadsRenderedCropsWithBoxesOnTheirWords) {
  TesseractTextRecognizer recognizer;
  ASSERT_TRUE(recognizer.warm_up().has_value());
  const CorpusStyle styles[] = {
      {"DejaVu Sans", 13, QColor("#1e1e1e"), QColor("#ffffff")},
      {"Liberation Serif", 11, QColor("#2e3436"), QColor("#f6f5f4")},
      {"Liberation Sans", 15, QColor("#d4d4d4"), QColor("#1e1e1e")},  // light on dark
      {"DejaVu Sans", 18, QColor("#ffffff"), QColor("#3d3d3d")},
  };
  for (const auto& style : styles) {
    const CorpusCrop crop = qm::ocr_corpus::render_crop(style, 0);
    SCOPED_TRACE(crop.name);
    auto result = recognizer.recognize(view_of(crop.image), unhurried());
    ASSERT_TRUE(result.has_value()) << result.error().display;
    const auto words = result->words();
    int right = 0;
    for (const auto& truth : crop.words) {
      const VisionWord* w = word_at(words, truth.box, 2.0);
      if (w && normalized(w->text) == normalized(truth.text)) {
        ++right;
        // Horizontally the box covers most of the word's advance.
        EXPECT_NEAR(w->x, truth.box.x(), 3.0) << truth.text;
        EXPECT_NEAR(w->x + w->width, truth.box.right(), 4.0) << truth.text;
        EXPECT_GT(w->confidence, 0.5f);
        EXPECT_LE(w->confidence, 1.0f);
      }
    }
    EXPECT_GE(right, int(crop.words.size() * 0.95)) << right << " of " << crop.words.size();
    // Lines come in reading order and every word of a line shares the line's confidence.
    ASSERT_FALSE(result->lines.empty());
    EXPECT_EQ(result->lines[0].words[0].text, "The");
    for (const auto& line : result->lines)
      for (const auto& w : line.words) EXPECT_EQ(w.confidence, line.confidence);
  }
}

TEST(TesseractRecognizer, SplitsWordsByOurRuleNotByWhitespace) {
  TesseractTextRecognizer recognizer;
  // Line 3 holds "Don't" and "$12.99"; line 4 "well-known" and "3:30".
  const CorpusCrop crop = qm::ocr_corpus::render_crop({"DejaVu Sans", 15, Qt::black, Qt::white}, 2);
  auto result = recognizer.recognize(view_of(crop.image), unhurried());
  ASSERT_TRUE(result.has_value());
  std::vector<std::string> texts;
  for (const auto& w : result->words()) texts.push_back(normalized(w.text));
  auto has = [&](const char* t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("Don't"));
  EXPECT_TRUE(has("well-known"));
  EXPECT_TRUE(has("12"));   // "$12.99," splits at '$', '.' and ','
  EXPECT_TRUE(has("99"));
  EXPECT_FALSE(has("fox."));
}

TEST(TesseractRecognizer, ScalesBoxesToTheRequestedSize) {
  TesseractTextRecognizer recognizer;
  const CorpusCrop crop = qm::ocr_corpus::render_crop({"DejaVu Sans", 15, Qt::black, Qt::white}, 0);
  auto plain = recognizer.recognize(view_of(crop.image), unhurried());
  RecognitionRequest doubled = unhurried();
  doubled.box_width = 640;
  doubled.box_height = 360;
  auto scaled = recognizer.recognize(view_of(crop.image), doubled);
  ASSERT_TRUE(plain.has_value() && scaled.has_value());
  const auto a = plain->words(), b = scaled->words();
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  EXPECT_DOUBLE_EQ(b[0].x, a[0].x * 2);
  EXPECT_DOUBLE_EQ(b[0].height, a[0].height * 2);
}

TEST(TesseractRecognizer, EmptyImagesTimeOutsAndBadRequests) {
  TesseractTextRecognizer recognizer;
  QImage blank(320, 180, QImage::Format_RGBA8888);
  blank.fill(Qt::white);
  auto nothing = recognizer.recognize(view_of(blank), unhurried());
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->lines.empty());

  const CorpusCrop crop = qm::ocr_corpus::render_crop({"DejaVu Sans", 13, Qt::black, Qt::white}, 0);
  RecognitionRequest hurried;
  hurried.timeout = std::chrono::milliseconds(1);
  auto late = recognizer.recognize(view_of(crop.image), hurried);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().display, "Tesseract text recognition failed: timed out after 1 ms");

  RecognitionRequest german = unhurried();
  german.language = "de-DE";
  EXPECT_FALSE(recognizer.recognize(view_of(crop.image), german).has_value());
  EXPECT_FALSE(recognizer.recognize(RgbaView{}, {}).has_value());
  EXPECT_EQ(recognizer.labels().source_label, "Tesseract OCR (English)");
}

TEST(TesseractRecognizer, EachThreadUsesItsOwnEngine) {
  TesseractTextRecognizer recognizer;
  const CorpusCrop crop = qm::ocr_corpus::render_crop({"Liberation Sans", 13, Qt::black, Qt::white}, 0);
  auto reference = recognizer.recognize(view_of(crop.image), unhurried());
  ASSERT_TRUE(reference.has_value());
  std::vector<std::vector<VisionWord>> results(3);
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&] {
      auto out = recognizer.recognize(view_of(crop.image), unhurried());
      if (out) r = out->words();
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, reference->words());
}

TEST(TesseractRecognizer, ReadsSelectedTextWhenTheFocusIsOnIt) {
  // A light page with one line whose middle words are selected: white on blue.
  QImage image(320, 180, QImage::Format_RGBA8888);
  image.fill(QColor("#ffffff"));
  QFont font("DejaVu Sans");
  font.setPixelSize(14);
  const QFontMetricsF metrics(font);
  QPainter painter(&image);
  painter.setFont(font);
  const QString before = "Please ", selected = "select these words", after = " now.";
  const double baseline = 90, x0 = 10;
  const double sx = x0 + metrics.horizontalAdvance(before), sw = metrics.horizontalAdvance(selected);
  painter.setPen(QColor("#1e1e1e"));
  painter.drawText(QPointF(x0, baseline), before);
  painter.drawText(QPointF(sx + sw, baseline), after);
  painter.fillRect(QRectF(sx, baseline - metrics.ascent() - 2, sw, metrics.height() + 4), QColor("#3584e4"));
  painter.setPen(Qt::white);
  painter.drawText(QPointF(sx, baseline), selected);
  painter.setPen(QColor("#1e1e1e"));
  painter.drawText(QPointF(10, 40), "An unselected line above it.");
  painter.end();

  TesseractTextRecognizer recognizer;
  RecognitionRequest request = unhurried();
  const double these_x = sx + metrics.horizontalAdvance("select ") + 5;
  request.focus = std::pair{these_x, baseline - 4};
  auto result = recognizer.recognize(view_of(image), request);
  ASSERT_TRUE(result.has_value());
  std::vector<std::string> texts;
  for (const auto& w : result->words()) texts.push_back(w.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "these"), texts.end()) << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "select"), texts.end());

  // With the focus on the page, the page's own text reads as before.
  request.focus = std::pair{20.0, 36.0};
  auto page = recognizer.recognize(view_of(image), request);
  ASSERT_TRUE(page.has_value());
  texts.clear();
  for (const auto& w : page->words()) texts.push_back(w.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "unselected"), texts.end()) << ::testing::PrintToString(texts);
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // fonts for the rendered crops
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
