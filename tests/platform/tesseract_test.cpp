// The Tesseract backend on crops rendered with Qt: the words it reads, and that their boxes land
// on the right words.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include "language_pages.h"
#include "ocr_corpus.h"
#include "threads.h"
#include "platform/linux/tesseract_engines.h"
#include "platform/linux/tesseract_line_reads.h"
#include "platform/linux/tesseract_recognizer.h"
#include "platform/recognition_languages.h"
#include "qm/ocr_prep.h"

using namespace qm::platform;
using qm::ocr_corpus::CorpusCrop;
using qm::ocr_corpus::CorpusStyle;
using qm::ocr_prep::FocusDoubt;

namespace {
RgbaView view_of(const QImage& image) {
  return {image.constBits(), std::uint32_t(image.width()), std::uint32_t(image.height()),
          std::uint32_t(image.bytesPerLine())};
}
qm::ocr_prep::FocusDoubt doubt_at(const QImage& image, QPointF p) {
  const qm::ocr_prep::RgbaView view{image.constBits(), std::uint32_t(image.width()), std::uint32_t(image.height()),
                                    std::uint32_t(image.bytesPerLine())};
  return qm::ocr_prep::grey_around_point(view, p.x(), p.y()).doubt;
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

// What a lookup reads with the pointer at `p` (its line and one line each side): the word whose
// box, grown by 3 px, holds the point, if any, and the first line's text for messages.
struct WordAtPointer {
  std::optional<VisionWord> word;
  std::string line;
};
WordAtPointer word_at_pointer(TesseractTextRecognizer& recognizer, const QImage& image, QPointF p) {
  RecognitionRequest request = unhurried();
  request.focus = std::pair{p.x(), p.y()};
  request.context_lines = 1;
  auto result = recognizer.recognize(view_of(image), request);
  EXPECT_TRUE(result.has_value());
  if (!result) return {};
  WordAtPointer read;
  if (!result->lines.empty()) read.line = result->lines.front().text;
  for (const VisionWord& v : result->words())
    if (QRectF(v.x, v.y, v.width, v.height).adjusted(-3, -3, 3, 3).contains(p)) {
      read.word = v;
      break;
    }
  return read;
}

// Two crops whose pointer's line has lines above and below it.
std::vector<qm::ocr_corpus::DesktopCrop> crops_with_lines_around() {
  std::vector<qm::ocr_corpus::DesktopCrop> crops;
  crops.push_back(qm::ocr_corpus::render_desktop_crop("plain text", 0));
  crops.push_back(qm::ocr_corpus::render_desktop_crop("tight lines", 4));
  return crops;
}

// An unhurried request with the pointer on the crop's first target (which the caller checked is
// there), wanting one line around the pointer's on each side.
RecognitionRequest request_with_lines_around(const qm::ocr_corpus::DesktopCrop& crop) {
  const auto& target = crop.targets.front();
  RecognitionRequest request = unhurried();
  request.focus = std::pair{target.box.center().x(), target.box.center().y()};
  request.context_lines = 1;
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

// The pointer's band is scaled on its own: its rows must be the very pixels the whole crop's
// scaling gives them, or the line would read differently from the way it was measured. Rows at
// the crop's edges, single rows, bands wider than the crop and every scaling the options allow.
TEST(TesseractRecognizer, TheBandsRowsAreScaledAsTheWholeCropsAre) {
  const CorpusCrop crop = qm::ocr_corpus::default_corpus()[7];
  const QImage& image = crop.image;
  const qm::ocr_prep::RgbaView view{image.constBits(), std::uint32_t(image.width()), std::uint32_t(image.height()),
                                    std::uint32_t(image.bytesPerLine())};
  const std::vector<std::uint8_t> grey = qm::ocr_prep::normalized_grey(view);
  const int w = image.width(), h = image.height();
  struct Rows {
    int first, end;
  };
  for (const double factor : {1.0, 2.0, 3.0})
    for (const bool smooth : {true, false}) {
      const qm::ocr_prep::GreyPlane whole = scaled_plane(grey, w, h, factor, smooth);
      const int f = int(factor);
      for (const Rows rows : {Rows{-9, 12}, Rows{0, 1}, Rows{37, 38}, Rows{41, 90}, Rows{h * f - 20, h * f + 9},
                              Rows{-5, h * f + 5}, Rows{60, 60}}) {
        SCOPED_TRACE(testing::Message() << "factor " << factor << (smooth ? " smooth" : " nearest") << ", rows "
                                        << rows.first << " to " << rows.end);
        const qm::ocr_prep::GreyPlane band = scaled_rows(grey, w, h, factor, smooth, rows.first, rows.end);
        ASSERT_EQ(band.width, whole.width);
        ASSERT_EQ(band.height, whole.height);
        for (int y = std::max(0, rows.first); y < std::min(whole.height, rows.end); ++y)
          ASSERT_TRUE(std::equal(band.row(y), band.row(y) + band.width, whole.row(y))) << "row " << y;
      }
    }
  // A factor that is no whole number samples by where the rows start: the whole plane then.
  const qm::ocr_prep::GreyPlane whole = scaled_plane(grey, w, h, 1.5, true);
  EXPECT_EQ(scaled_rows(grey, w, h, 1.5, true, 40, 50).pixels, whole.pixels);
}

// The doubling written by hand must give Qt's smooth scaling's very pixels, or every line read
// at twice the size would read differently from the way it was measured: odd and even sides,
// single rows and columns, random grey and hard edges, and the rows of a band alone.
TEST(TesseractRecognizer, DoublesGreyAsQtsSmoothScalingDoes) {
  std::mt19937 random(7);
  const auto check = [&](int w, int h, const char* content) {
    SCOPED_TRACE(testing::Message() << w << " x " << h << ", " << content);
    std::vector<std::uint8_t> grey(std::size_t(w) * h);
    for (std::size_t i = 0; i < grey.size(); ++i)
      grey[i] = content[0] == 'r' ? std::uint8_t(random() & 0xff) : (((i % w) / 3 + (i / w) / 2) % 2 ? 0 : 255);
    const QImage source(grey.data(), w, h, w, QImage::Format_Grayscale8);
    const QImage qt = source.scaled(2 * w, 2 * h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_EQ(qt.format(), QImage::Format_Grayscale8);
    std::vector<std::uint8_t> doubled(std::size_t(4) * w * h, 7);
    smooth_double_rows(grey.data(), w, h, doubled.data(), 0, 2 * h);
    for (int y = 0; y < 2 * h; ++y)
      ASSERT_TRUE(std::equal(doubled.begin() + std::ptrdiff_t(y) * 2 * w, doubled.begin() + std::ptrdiff_t(y + 1) * 2 * w,
                             qt.constScanLine(y)))
          << "row " << y;
    // Some rows alone: only they are written.
    std::vector<std::uint8_t> rows(doubled.size(), 7);
    const int first = std::min(2 * h, 3), end = std::min(2 * h, 2 * h / 2 + 2);
    smooth_double_rows(grey.data(), w, h, rows.data(), first, end);
    for (int y = 0; y < 2 * h; ++y) {
      const auto row = rows.begin() + std::ptrdiff_t(y) * 2 * w;
      if (y >= first && y < end)
        ASSERT_TRUE(std::equal(row, row + 2 * w, doubled.begin() + std::ptrdiff_t(y) * 2 * w)) << "row " << y;
      else
        ASSERT_TRUE(std::all_of(row, row + 2 * w, [](std::uint8_t v) { return v == 7; })) << "row " << y;
    }
  };
  for (const char* content : {"random", "edges"})
    for (const auto& [w, h] : std::initializer_list<std::pair<int, int>>{
             {1, 1}, {1, 7}, {9, 1}, {2, 2}, {3, 5}, {16, 9}, {17, 10}, {64, 33}, {320, 180}, {321, 181}})
      check(w, h, content);
}

// A strip 100 x 30 whose line (rows 8-22) holds two "words" of stems: columns 10-39 and 60-89.
TEST(TesseractRecognizer, TellsWhenAReadLeftLettersNearTheFocusOut) {
  std::vector<std::uint8_t> strip(100 * 30, 255);
  for (const int from : {10, 60})
    for (int x = from; x < from + 30; x += 5)
      for (int y = 8; y < 22; ++y) strip[std::size_t(y) * 100 + x] = strip[std::size_t(y) * 100 + x + 1] = 0;
  const qm::ocr_prep::LineBox core{10, 8, 80, 14};
  const auto letter = [](const char* text, double left, double right, bool starts) {
    return RecognizedSymbol{text, left, 8, right, 22, starts};
  };
  struct Case {
    const char* description;
    std::vector<RecognizedSymbol> symbols;
    double x;
    bool left_out;
  };
  const Case cases[] = {
      {"every stem read", {letter("a", 10, 24, true), letter("b", 25, 40, false), letter("c", 60, 90, true)}, 20, false},
      {"the focus's word's end left out", {letter("a", 10, 24, true), letter("c", 60, 90, true)}, 20, true},
      {"the focus's word's start left out", {letter("b", 25, 40, true), letter("c", 60, 90, true)}, 30, true},
      {"only the other word's end left out, far from the focus", {letter("a", 10, 40, true), letter("c", 60, 74, true)},
       15, false},
      {"nothing read at the focus, ink there", {letter("c", 60, 90, true)}, 20, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unread_ink_near(strip, 100, core, c.symbols, c.x) > 0, c.left_out) << c.description;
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

// "A well-known example" in Liberation Sans at 15 px: the space after the "A" is narrow, and the
// engine read "Awell-known" on every scheme. The pointer on either word gets that word.
TEST(TesseractRecognizer, ALoneCapitalIsAWordOfItsOwnBeforeANarrowSpace) {
  TesseractTextRecognizer recognizer;
  const std::pair<const char*, const char*> schemes[] = {
      {"#1e1e1e", "#ffffff"}, {"#2e3436", "#f6f5f4"}, {"#d4d4d4", "#1e1e1e"}, {"#ffffff", "#3d3d3d"}};
  for (const auto& [ink, page] : schemes) {
    const CorpusCrop crop = qm::ocr_corpus::render_crop({"Liberation Sans", 15, QColor(ink), QColor(page)}, 0);
    SCOPED_TRACE(crop.name);
    for (const char* text : {"A", "well-known"}) {
      const auto truth = std::find_if(crop.words.begin(), crop.words.end(), [&](const auto& w) { return w.text == text; });
      ASSERT_NE(truth, crop.words.end());
      RecognitionRequest request = unhurried();
      request.focus = std::pair{truth->box.center().x(), truth->box.center().y()};
      auto result = recognizer.recognize(view_of(crop.image), request);
      ASSERT_TRUE(result.has_value());
      const auto words = result->words();
      const VisionWord* w = word_at(words, truth->box, 2.0);
      ASSERT_NE(w, nullptr) << text;
      EXPECT_EQ(w->text, text);
    }
  }
}

// An "I" before small letters of its own word stands apart by its wide sidebearings, about a
// quarter of its height ("Income" read "ncome", "Into" "nto"): it stays in its word, where an
// "A" before a narrow space is still cut from the next word (above). Light and dark, regular
// and large bold text.
TEST(TesseractRecognizer, AnIBeforeTheSmallLettersOfItsWordStaysInIt) {
  struct Case {
    const char* font;
    int size;
    bool bold;
    const char* ink;
    const char* page;
  };
  const Case cases[] = {
      {"DejaVu Sans", 12, false, "#202124", "#ffffff"}, {"DejaVu Sans", 10, false, "#e8eaed", "#1e1e1e"},
      {"Liberation Sans", 15, false, "#202124", "#ffffff"}, {"Noto Sans", 13, false, "#e8eaed", "#1e1e1e"},
      {"DejaVu Sans", 24, true, "#202124", "#ffffff"}, {"Liberation Sans", 28, true, "#e8eaed", "#1e1e1e"},
      {"Noto Sans", 22, true, "#202124", "#f8f9fa"},
  };
  const std::vector<std::string> texts = {"Income", "Into", "the", "Install", "Invoices"};
  TesseractTextRecognizer recognizer;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " " + std::to_string(c.size) + (c.bold ? " bold" : ""));
    QFont font(c.font);
    font.setPixelSize(c.size);
    font.setBold(c.bold);
    const QFontMetricsF metrics(font);
    QImage image(int(metrics.horizontalAdvance("Income Into the Install Invoices") + 40), 180, QImage::Format_RGBA8888);
    image.fill(QColor(c.page));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(c.ink));
    const double baseline = 90 + metrics.ascent() / 2;
    std::vector<QRectF> boxes;
    double x = 20;
    for (const auto& text : texts) {
      const QString word = QString::fromStdString(text);
      painter.drawText(QPointF(x, baseline), word);
      boxes.emplace_back(x, baseline - metrics.ascent(), metrics.horizontalAdvance(word), metrics.ascent());
      x += metrics.horizontalAdvance(word + " ");
    }
    painter.end();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const WordAtPointer read = word_at_pointer(recognizer, image, boxes[i].center());
      ASSERT_TRUE(read.word.has_value()) << texts[i] << " in \"" << read.line << "\"";
      EXPECT_EQ(read.word->text, texts[i]);
    }
  }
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
  // With a pointer on a blank crop there is no line: the whole crop is read, and holds nothing.
  RecognitionRequest on_blank = unhurried();
  on_blank.focus = std::pair{160.0, 90.0};
  auto blank_at_pointer = recognizer.recognize(view_of(blank), on_blank);
  ASSERT_TRUE(blank_at_pointer.has_value());
  EXPECT_TRUE(blank_at_pointer->lines.empty());
  EXPECT_EQ(blank_at_pointer->timings.path, "whole crop: no line at the focus");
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

// The start-up check opens the real English model; a folder without it (named in the options,
// or by TESSDATA_PREFIX), or with a file of that name that is not Tesseract's data, gives the
// sentence for the user with the file that was looked for.
TEST(TesseractRecognizer, TheModelCheckNamesTheMissingDataAndWhereItLooked) {
  EXPECT_TRUE(TesseractTextRecognizer(TesseractOptions{.line_workers = 0}).check_model().has_value())
      << "tesseract-ocr-eng is a build dependency";
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / "quimbral-no-tessdata";
  std::filesystem::remove_all(empty);  // what an interrupted run left
  std::filesystem::create_directories(empty);
  const std::string expected = "Text recognition needs Tesseract's English data (Debian: tesseract-ocr-eng). Searched: " +
                               empty.string() + "/eng.traineddata.";
  {
    SCOPED_TRACE("TESSDATA_PREFIX");
    const char* saved = std::getenv("TESSDATA_PREFIX");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TESSDATA_PREFIX", empty.c_str(), 1);
    const auto checked = TesseractTextRecognizer(TesseractOptions{.line_workers = 0}).check_model();
    if (restore) {
      ::setenv("TESSDATA_PREFIX", restore->c_str(), 1);
    } else {
      ::unsetenv("TESSDATA_PREFIX");
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, expected);
  }
  // The recognizer's own data folder: with no model in it, then with files that are not Tesseract's.
  for (const std::optional<std::string> bytes : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>("not a model, only text\n"),
                                                 std::optional<std::string>(std::string(64, '\xff'))}) {
    SCOPED_TRACE(bytes ? "a file that is not Tesseract's data, of " + std::to_string(bytes->size()) + " bytes"
                       : std::string("no model file"));
    if (bytes) std::ofstream(empty / "eng.traineddata", std::ios::binary) << *bytes;
    TesseractOptions options;
    options.line_workers = 0;
    options.data_path = empty.string();
    const auto checked = TesseractTextRecognizer(options).check_model();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, expected);
  }
  std::filesystem::remove_all(empty);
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

namespace {
using qm::testing::thread_names;
std::vector<int> allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}
// A crop of running text in `language` ("en-US": the corpus's), and a lookup's request at its
// middle word, with a line on either side.
CorpusCrop page_in(std::string_view language) {
  if (language == "en-US") return qm::ocr_corpus::render_crop({"DejaVu Sans", 13, Qt::black, Qt::white}, 0);
  return qm::ocr_corpus::render_language_page(std::string(language), 14, false, 0, 0, false).crop;
}
RecognitionRequest lookup_at_middle_word(std::string_view language) {
  const CorpusCrop crop = page_in(language);
  RecognitionRequest request = unhurried();
  request.language = std::string(language);
  const QPointF p = crop.words[crop.words.size() / 2].box.center();
  request.focus = std::pair{p.x(), p.y()};
  request.context_lines = 1;
  return request;
}
}  // namespace

// The start-up checks the model of the saved reading language, then warms every engine up, and
// the first lookup follows. The check opens the model's files without making an engine, so the
// model is loaded once per engine the recognizer reads with (its three workers and the thread that
// warms up), in the warm-up, and the lookup loads nothing. On a thread of its own, which has no
// engine yet. The recognizer keeps a core for the calling thread, so with fewer than four cores
// it has fewer workers.
TEST(TesseractRecognizer, TheModelCheckMakesNoEngineAndTheWarmUpMakesEachOnce) {
  const auto workers = std::uint64_t(std::clamp(int(allowed_cores().size()) - 1, 0, 3));
  for (const char* language : {"en-US", "de", "ja"}) {
    SCOPED_TRACE(language);
    std::thread([&] {
      const std::uint64_t before = engines_made();
      const std::size_t kept_before = engines_kept();
      TesseractTextRecognizer recognizer(TesseractOptions{.line_workers = 3, .context_workers = 0});
      ASSERT_TRUE(recognizer.check_model_for(language).has_value());
      EXPECT_EQ(engines_made() - before, 0u);
      EXPECT_EQ(engines_kept(), kept_before);
      ASSERT_TRUE(recognizer.warm_language(language, {}).has_value());
      EXPECT_EQ(engines_made() - before, workers + 1);
      ASSERT_TRUE(recognizer.recognize(view_of(page_in(language).image), lookup_at_middle_word(language)).has_value());
      EXPECT_EQ(engines_made() - before, workers + 1);
    }).join();
  }
}

// Two languages warm: the one read now on every thread, the one before on the thread that warms
// (the capture thread) alone, as each worker keeps one engine. Switching back remakes the
// workers' engines in the warm-up and only there: the lookup after it loads nothing.
TEST(TesseractRecognizer, OnlyTheWarmingThreadKeepsTheLanguageBefore) {
  const auto workers = std::size_t(std::clamp(int(allowed_cores().size()) - 1, 0, 3));
  const std::size_t kept_before = engines_kept();
  std::thread([&] {
    const std::uint64_t made_before = engines_made();
    TesseractTextRecognizer recognizer(TesseractOptions{.line_workers = 3, .context_workers = 0});
    const struct {
      const char* language;
      std::size_t kept;   // engines held after the warm-up
      std::uint64_t made;  // since the start
    } steps[] = {{"en-US", workers + 1, workers + 1},
                 {"de", workers + 2, 2 * workers + 2},
                 {"en-US", workers + 2, 3 * workers + 2},
                 {"de", workers + 2, 4 * workers + 2}};
    for (const auto& step : steps) {
      SCOPED_TRACE(step.language);
      ASSERT_TRUE(recognizer.warm_language(step.language, {}).has_value());
      EXPECT_EQ(engines_kept() - kept_before, step.kept);
      EXPECT_EQ(engines_made() - made_before, step.made);
      ASSERT_TRUE(recognizer.recognize(view_of(page_in(step.language).image), lookup_at_middle_word(step.language))
                      .has_value());
      EXPECT_EQ(engines_made() - made_before, step.made) << "the warm-up made every engine the lookup reads with";
    }
  }).join();
  EXPECT_EQ(engines_kept(), kept_before) << "the engines go with their threads";
}


TEST(TesseractRecognizer, LineWorkersAreNamedInProc) {
  if (allowed_cores().size() < 4) GTEST_SKIP() << "three workers need four cores";
  TesseractOptions options;
  options.line_workers = 3;
  TesseractTextRecognizer recognizer(options);
  const std::vector<std::string> names = thread_names();
  for (const char* expected : {"quimbral-ocr-1", "quimbral-ocr-2", "quimbral-ocr-3"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

// A worker beyond the cores the process may run on would share the core of the thread reading the
// pointer's line. On one core the calling thread reads every line itself, with the same result.
TEST(TesseractRecognizer, KeepsACoreForThePointersLine) {
  const std::vector<int> cores = allowed_cores();
  ASSERT_FALSE(cores.empty());
  const CorpusCrop crop = qm::ocr_corpus::render_crop({"DejaVu Sans", 13, QColor("#1e1e1e"), Qt::white}, 0);
  ASSERT_FALSE(crop.words.empty());
  RecognitionRequest request = unhurried();
  const QPointF p = crop.words[crop.words.size() / 2].box.center();
  request.focus = std::pair{p.x(), p.y()};
  auto reference = TesseractTextRecognizer().recognize(view_of(crop.image), request);
  ASSERT_TRUE(reference.has_value());
  for (const std::size_t allowed : {std::size_t(1), std::size_t(2)}) {
    if (cores.size() < allowed) continue;
    SCOPED_TRACE(std::to_string(allowed) + " core(s)");
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cores[i], &set);
      ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
      TesseractOptions options;
      options.line_workers = 3;
      TesseractTextRecognizer recognizer(options);
      const std::vector<std::string> names = thread_names();
      EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("quimbral-ocr-"); }),
                std::ptrdiff_t(allowed - 1));
      auto read = recognizer.recognize(view_of(crop.image), request);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->words(), reference->words());
    }).join();
  }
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

// The colours at the pointer cannot always be trusted: on large bold text the most frequent colour
// next to the pointer is the ink, and on a gradient or a picture the background's colour drifts
// away within a few letters. Each row is a screen where trusting them misread the pointer's word.
TEST(TesseractRecognizer, FallsBackWhenTheColoursAtThePointerMisleadIt) {
  struct Case {
    const char* description;
    const char* kind;
    int variant;
    FocusDoubt doubt;
  };
  const Case cases[] = {
      {"bold 20 px text on white", "bold text", 4, FocusDoubt::InkAsBackground},
      {"text on a horizontal gradient", "gradient background", 0, FocusDoubt::RegionCutShort},
      {"text on soft blobs of colour", "image background", 1, FocusDoubt::RegionCutShort},
      {"text on a photograph's grain", "image background", 2, FocusDoubt::RegionCutShort},
      {"bold 24 px text on a dark page", "bold text", 5, FocusDoubt::InkAsBackground},
      // Read both ways, the colours at the pointer read "a" of "at" as surely as the whole line.
      {"18 px text on grain, both reads sure of themselves", "image background", 8, FocusDoubt::RegionCutShort},
  };
  TesseractTextRecognizer recognizer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto crop = qm::ocr_corpus::render_desktop_crop(c.kind, c.variant);
    ASSERT_FALSE(crop.targets.empty());
    int doubted = 0, right = 0;
    for (const auto& target : crop.targets) {
      const QPointF p = target.box.center();
      doubted += doubt_at(crop.image, p) == c.doubt;
      RecognitionRequest request = unhurried();
      request.focus = std::pair{p.x(), p.y()};
      request.context_lines = 1;
      auto result = recognizer.recognize(view_of(crop.image), request);
      ASSERT_TRUE(result.has_value());
      const auto words = result->words();
      const VisionWord* w = word_at(words, target.box, 2.0);
      right += w && normalized(w->text) == normalized(target.text);
    }
    EXPECT_GT(doubted, 0) << "no pointer found the colours doubtful";
    EXPECT_EQ(right, int(crop.targets.size()));
  }
  // Where the colours at the pointer are right (white on blue), they are trusted.
  const auto selected = qm::ocr_corpus::render_desktop_crop("selected text", 0);
  for (const auto& target : selected.targets)
    EXPECT_EQ(doubt_at(selected.image, target.box.center()), FocusDoubt::None) << target.text;
}

// A chip's rounded corners leave the page showing inside the chip's box; that page is not this
// background's text and must not read as ink around the label ("docs" read "aocs").
TEST(TesseractRecognizer, ReadsChipLabelsByTheColoursAtThePointer) {
  TesseractTextRecognizer recognizer;
  for (int variant : {2, 3}) {
    const auto crop = qm::ocr_corpus::render_desktop_crop("chips", variant);
    SCOPED_TRACE(crop.name);
    ASSERT_FALSE(crop.targets.empty());
    for (const auto& target : crop.targets) {
      const QPointF p = target.box.center();
      EXPECT_EQ(doubt_at(crop.image, p), FocusDoubt::None) << target.text;
      RecognitionRequest request = unhurried();
      request.focus = std::pair{p.x(), p.y()};
      request.context_lines = 1;
      auto result = recognizer.recognize(view_of(crop.image), request);
      ASSERT_TRUE(result.has_value());
      const auto words = result->words();
      const VisionWord* w = word_at(words, target.box, 2.0);
      ASSERT_NE(w, nullptr) << target.text;
      EXPECT_EQ(w->text, target.text);
    }
  }
}

// The pointer's line is read from a strip of its own, so the strip must hold that line alone and
// all of it: a large word amid small text is read apart from it, and tightly set lines are split.
TEST(TesseractRecognizer, ReadsThePointersLineAloneOnMixedSizesAndTightLines) {
  struct Case {
    const char* description;
    const char* kind;
    int variant;
  };
  const Case cases[] = {
      {"a 24 px word on a baseline with 12 px text", "mixed sizes", 0},
      {"a 22 px word on a baseline with 13 px text", "mixed sizes", 1},
      {"lines set at 0.95 of their height", "tight lines", 0},
      // The layout broke these rows into pieces and drew one box over two rows ("Setting",
      // "ppearance", "Keeps" read from pieces).
      {"tight lines the layout broke at random words", "tight lines", 1},
      {"tight lines with a box over two rows", "tight lines", 4},
  };
  TesseractTextRecognizer recognizer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto crop = qm::ocr_corpus::render_desktop_crop(c.kind, c.variant);
    for (const auto& target : crop.targets) {
      const QPointF p = target.box.center();
      RecognitionRequest request = unhurried();
      request.focus = std::pair{p.x(), p.y()};
      request.context_lines = 1;
      auto result = recognizer.recognize(view_of(crop.image), request);
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->timings.path, "lines");
      const auto words = result->words();
      const VisionWord* w = word_at(words, target.box, 2.0);
      ASSERT_NE(w, nullptr) << target.text;
      EXPECT_EQ(normalized(w->text), normalized(target.text));
    }
  }
}

// A large word and small text on one baseline, and a label beside its icon: fixtures drawn here,
// each a case where the line's strip held more than its text.
TEST(TesseractRecognizer, ReadsALargeWordApartFromItsCaptionAndALabelApartFromItsIcon) {
  struct Case {
    const char* description;
    const char* large;  // drawn large and bold, then the small caption on its baseline
    const char* caption;
    int large_size;
    bool icon;  // a filled square before the large text, drawn at the caption's size instead
  };
  const Case cases[] = {
      // Two ink runs, the large word and the caption: the large one must not set the line's size.
      {"a 24 px bold heading before a 12 px caption", "Summary", "of the last three weeks", 24, false},
      {"a 26 px count before a 12 px caption", "42", "unread messages", 26, false},
      {"a sidebar label after a filled icon", "Inbox", "", 13, true},
  };
  TesseractTextRecognizer recognizer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    QImage image(320, 180, QImage::Format_RGBA8888);
    image.fill(c.icon ? QColor("#f0f0f0") : QColor("#ffffff"));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small("Liberation Serif");
    small.setPixelSize(12);
    QFont large(c.icon ? "Liberation Serif" : "Liberation Sans");
    large.setPixelSize(c.large_size);
    large.setBold(!c.icon);
    const QFontMetricsF ms(small), ml(large);
    painter.setPen(QColor("#202020"));
    painter.setFont(small);
    painter.drawText(QPointF(8, 30), "A line of small text above the heading.");
    const double baseline = 90, left = c.icon ? 30 : 8;
    if (c.icon) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor("#3584e4"));
      painter.drawRoundedRect(QRectF(8, baseline - ml.ascent() + 1, 14, 14), 3, 3);
      painter.setPen(QColor("#202020"));
    }
    painter.setFont(large);
    painter.drawText(QPointF(left, baseline), c.large);
    const double caption_x = left + ml.horizontalAdvance(c.large) + 8;
    painter.setFont(small);
    painter.drawText(QPointF(caption_x, baseline), c.caption);
    painter.drawText(QPointF(8, 140), "And another line of small text below it.");
    painter.end();

    std::vector<std::pair<std::string, QPointF>> pointers = {
        {c.large, QPointF(left + ml.horizontalAdvance(c.large) / 2, baseline - ml.ascent() / 3)}};
    if (*c.caption) {
      const QString caption = c.caption;
      const QString first = caption.section(' ', 0, 0);
      pointers.push_back({first.toStdString(), QPointF(caption_x + ms.horizontalAdvance(first) / 2, baseline - 3)});
    }
    for (const auto& [text, p] : pointers) {
      const WordAtPointer read = word_at_pointer(recognizer, image, p);
      ASSERT_TRUE(read.word.has_value()) << text;
      EXPECT_EQ(read.word->text, text);
    }
  }
}

// The pointer's line is handed on as soon as it is read, once, with the word under the pointer,
// whether it was found from the ink rows around the pointer (plain text) or from the layout
// (tight lines, whose rows touch); and not at all when no line is at the pointer.
// Where the rows around the pointer tell no line apart (a neighbour's ascenders reach into them),
// the line a layout of only those rows finds is read while a worker lays out the whole crop, and
// kept only where that layout gives the same strip: every line's words are those of laying the
// whole crop out first, over the corpus's crops and with the pointer at a line's start and middle.
TEST(TesseractRecognizer, ThePointersRowsReadTheWordsOfTheWholeCropsLayout) {
  TesseractOptions layout_first_options;
  layout_first_options.rows_first = false;
  TesseractTextRecognizer rows_first, layout_first(layout_first_options);
  struct Screen {
    std::string name;
    QImage image;
    std::vector<QPointF> points;
  };
  std::vector<Screen> screens;
  const auto corpus = qm::ocr_corpus::default_corpus();
  for (std::size_t k = 0; k < 12; ++k) {
    const CorpusCrop& crop = corpus[k * corpus.size() / 12];
    if (crop.words.empty()) continue;
    const auto& middle = crop.words[crop.words.size() / 2];
    std::vector<QPointF> points{middle.box.center()};
    for (const auto& w : crop.words)
      if (std::fabs(w.box.center().y() - middle.box.center().y()) < 2) {
        points.push_back(w.box.center());  // the line's first word
        break;
      }
    screens.push_back({crop.name, crop.image, points});
  }
  // Lines set close and sizes mixed on a line, where the layout of a few rows can differ from the
  // whole crop's.
  for (const auto& [kind, variant] :
       {std::pair{"tight lines", 1}, std::pair{"tight lines", 4}, std::pair{"mixed sizes", 0}}) {
    const auto crop = qm::ocr_corpus::render_desktop_crop(kind, variant);
    Screen screen{std::string(kind) + " " + std::to_string(variant), crop.image, {}};
    for (const auto& target : crop.targets) screen.points.push_back(target.box.center());
    screens.push_back(std::move(screen));
  }
  int laid_out = 0, from_rows = 0;
  for (const Screen& crop : screens) {
    const std::vector<QPointF>& points = crop.points;
    for (const QPointF p : points) {
      SCOPED_TRACE(crop.name + " at " + std::to_string(int(p.x())) + "," + std::to_string(int(p.y())));
      // A lookup's lines (its own and one each side), and every line at the line's middle.
      std::vector<std::optional<std::size_t>> contexts{1};
      if (p == points.front()) contexts.emplace_back();
      for (const std::optional<std::size_t> context : contexts) {
        RecognitionRequest request = unhurried();
        request.focus = std::pair{p.x(), p.y()};
        request.context_lines = context;
        auto ours = rows_first.recognize(view_of(crop.image), request);
        auto theirs = layout_first.recognize(view_of(crop.image), request);
        ASSERT_TRUE(ours.has_value());
        ASSERT_TRUE(theirs.has_value());
        EXPECT_FALSE(theirs->timings.rows_laid_out);
        laid_out += theirs->timings.laid_out;
        from_rows += ours->timings.rows_laid_out;
        EXPECT_EQ(ours->timings.path, theirs->timings.path);
        ASSERT_EQ(ours->lines.size(), theirs->lines.size());
        for (std::size_t i = 0; i < ours->lines.size(); ++i) {
          EXPECT_EQ(ours->lines[i].text, theirs->lines[i].text);
          EXPECT_EQ(ours->lines[i].words, theirs->lines[i].words);
        }
      }
    }
  }
  // The corpus has such crops, and with a worker beside this thread their lines come from the rows.
  EXPECT_GT(laid_out, 0);
  if (allowed_cores().size() > 1) EXPECT_GT(from_rows, 0);
  RecordProperty("laid_out", laid_out);
  RecordProperty("from_rows", from_rows);
}

TEST(TesseractRecognizer, HandsOnThePointersLineBeforeTheLinesAroundIt) {
  TesseractTextRecognizer recognizer;
  const auto crops = crops_with_lines_around();
  for (const auto& crop : crops) {
    SCOPED_TRACE(crop.name);
    ASSERT_FALSE(crop.targets.empty());
    const auto& target = crop.targets.front();
    RecognitionRequest request = request_with_lines_around(crop);
    std::vector<RecognizedLine> handed;
    request.on_focus_line = [&](const RecognizedLine& line) { handed.push_back(line); };
    auto result = recognizer.recognize(view_of(crop.image), request);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(handed.size(), 1u);
    const VisionWord* w = word_at(handed[0].words, target.box, 2.0);
    ASSERT_NE(w, nullptr) << target.text;
    EXPECT_EQ(normalized(w->text), normalized(target.text));
    EXPECT_NE(std::find_if(result->lines.begin(), result->lines.end(),
                           [&](const RecognizedLine& line) { return line.words == handed[0].words; }),
              result->lines.end());
  }
  QImage blank(320, 180, QImage::Format_RGBA8888);
  blank.fill(Qt::white);
  RecognitionRequest request = unhurried();
  request.focus = std::pair{160.0, 90.0};
  int calls = 0;
  request.on_focus_line = [&](const RecognizedLine&) { ++calls; };
  ASSERT_TRUE(recognizer.recognize(view_of(blank), request).has_value());
  EXPECT_EQ(calls, 0);
}

// The lines around the pointer's are held once it is handed on, for as long as the caller's hold
// lasts (here until another thread lets them go), on every path to that line and with workers
// beside the caller; then they are read as without a hold, to the same words.
TEST(TesseractRecognizer, HoldsTheLinesAroundThePointersUntilTheCallerLetsThemGo) {
  TesseractOptions options;
  options.line_workers = 2;
  TesseractTextRecognizer recognizer(options);
  const auto crops = crops_with_lines_around();
  for (const auto& crop : crops) {
    SCOPED_TRACE(crop.name);
    ASSERT_FALSE(crop.targets.empty());
    RecognitionRequest request = request_with_lines_around(crop);
    auto unheld = recognizer.recognize(view_of(crop.image), request);
    ASSERT_TRUE(unheld.has_value());

    std::vector<std::string> steps;
    std::mutex mutex;
    std::condition_variable changed;
    bool let_go = false;
    std::thread releaser;
    request.on_focus_line = [&](const RecognizedLine&) {
      steps.push_back("line handed on");
      releaser = std::thread([&] {
        std::lock_guard lock(mutex);
        let_go = true;
        changed.notify_all();
      });
    };
    request.hold_context_lines = [&] {
      steps.push_back("held");
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return let_go; });
    };
    auto held = recognizer.recognize(view_of(crop.image), request);
    if (releaser.joinable()) releaser.join();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(steps, (std::vector<std::string>{"line handed on", "held"}));
    EXPECT_EQ(held->words(), unheld->words());
  }
}

namespace {
// Whether the calling thread (0) or thread `tid` runs at the lowest priority: SCHED_IDLE, or nice
// 19 where that was refused.
bool at_lowest_priority(pid_t tid) {
  errno = 0;
  return sched_getscheduler(tid) == SCHED_IDLE || getpriority(PRIO_PROCESS, id_t(tid)) == 19;
}
bool at_normal_priority() {
  errno = 0;
  return sched_getscheduler(0) == SCHED_OTHER && getpriority(PRIO_PROCESS, 0) == 0 && errno == 0;
}
// The thread of this process named `name`.
std::optional<pid_t> thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    if (std::getline(comm, seen) && seen == name) return pid_t(std::stol(task.path().filename().string()));
  }
  return std::nullopt;
}

// A job that says it has begun and then holds its worker until the test lets it go.
struct HeldJob {
  std::mutex mutex;
  std::condition_variable changed;
  bool began = false, may_end = false;
  // Called from the job, holding `lock` on `mutex`.
  void begin_and_hold(std::unique_lock<std::mutex>& lock) {
    began = true;
    changed.notify_all();
    changed.wait(lock, [&] { return may_end; });
  }
  void wait_until_begun() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return began; });
  }
  void let_go() {
    {
      std::lock_guard lock(mutex);
      may_end = true;
    }
    changed.notify_all();
  }
};
}  // namespace

// A background pool's workers lower themselves once, at start, and keep an engine each like any
// worker; a caller that stops waiting for a batch returns at once, while a read is still under way.
TEST(EnginePool, BackgroundWorkersReadAtTheLowestPriorityAndAStoppedWaitEndsAtOnce) {
  HeldJob held;  // outlives the pool, whose workers it holds
  EnginePool pool(1, EnginePriority::Background);
  ASSERT_EQ(pool.size(), 1u);
  const auto tid = thread_named("quimbral-ctx-1");
  ASSERT_TRUE(tid.has_value());

  bool lowest = false, engine_made = false;
  auto batch = std::make_shared<EngineBatch>(
      2, TesseractModel{}, [&](std::size_t, const auto& engine) {
        std::unique_lock lock(held.mutex);
        lowest = at_lowest_priority(0);
        engine_made = engine.has_value();
        held.begin_and_hold(lock);
      });
  pool.share(batch);
  held.wait_until_begun();
  EXPECT_TRUE(lowest);
  EXPECT_TRUE(at_lowest_priority(*tid));
  EXPECT_TRUE(engine_made);
  EXPECT_TRUE(at_normal_priority()) << "the caller's own priority is left alone";

  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(batch->wait_for_all(stop.get_token(), std::chrono::steady_clock::now() + std::chrono::minutes(5)));
  stopper.join();
  batch->abandon();  // the second read is never begun
  held.let_go();
}

// At quit the pools are asked to stop and waited for with a limit. A worker still inside a job,
// as one making an engine at the lowest priority on a busy machine is, ends the wait at its
// deadline with false and is left running; once its job is done the workers end and are joined,
// and the pool goes at once.
TEST(EnginePool, AStopWaitsForABusyWorkerOnlyUntilItsDeadline) {
  for (const EnginePriority priority : {EnginePriority::Interactive, EnginePriority::Background}) {
    SCOPED_TRACE(priority == EnginePriority::Interactive ? "line workers" : "context workers");
    HeldJob held;  // outlives the pool, whose workers it holds
    EnginePool pool(2, priority);
    auto batch = std::make_shared<EngineBatch>(1, TesseractModel{}, [&](std::size_t, const auto&) {
      std::unique_lock lock(held.mutex);
      held.begin_and_hold(lock);
    });
    pool.share(batch);
    held.wait_until_begun();
    pool.request_stop();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.wait_stopped(asked + std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(50));
    held.let_go();
    EXPECT_TRUE(pool.wait_stopped(std::chrono::steady_clock::now() + std::chrono::minutes(5)));
    batch->wait_for_all();
    EXPECT_FALSE(thread_named(priority == EnginePriority::Interactive ? "quimbral-ocr-1" : "quimbral-ctx-1"))
        << "the workers were joined";
  }
}

// The pointer's line is read on the calling thread at its own priority; the lines around it go to
// the context worker, at the lowest, and read to the words the line workers and the caller read.
// Stopped while the line is handed on, the call returns with the pointer's line alone.
TEST(TesseractRecognizer, TheLinesAroundThePointersAreReadAtTheLowestPriority) {
  TesseractOptions options;
  options.line_workers = 1;
  options.context_workers = 1;
  TesseractTextRecognizer recognizer(options);
  TesseractOptions before = options;
  before.context_workers = 0;
  TesseractTextRecognizer reference_recognizer(before);
  const auto ctx = thread_named("quimbral-ctx-1");
  ASSERT_TRUE(ctx.has_value());
  EXPECT_TRUE(at_lowest_priority(*ctx));
  const auto crops = crops_with_lines_around();
  for (const auto& crop : crops) {
    SCOPED_TRACE(crop.name);
    ASSERT_FALSE(crop.targets.empty());
    RecognitionRequest request = request_with_lines_around(crop);
    auto reference = reference_recognizer.recognize(view_of(crop.image), request);
    ASSERT_TRUE(reference.has_value());
    ASSERT_GT(reference->lines.size(), 1u) << "the crop has lines around the pointer's";

    // Where other programs keep every core busy, the context worker gets none, and the calling
    // thread reads the lines after a grace: the words are the same either way.
    bool handed_at_normal = false;
    request.on_focus_line = [&](const RecognizedLine&) { handed_at_normal = at_normal_priority(); };
    auto read = recognizer.recognize(view_of(crop.image), request);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(handed_at_normal);
    EXPECT_EQ(read->words(), reference->words());

    std::stop_source stop;
    std::vector<RecognizedLine> handed;
    request.context_stop = stop.get_token();
    request.on_focus_line = [&](const RecognizedLine& line) { handed.push_back(line); };
    request.hold_context_lines = [&] { stop.request_stop(); };
    auto stopped = recognizer.recognize(view_of(crop.image), request);
    ASSERT_TRUE(stopped.has_value());
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_EQ(stopped->lines.size(), 1u);
    EXPECT_EQ(stopped->lines[0].words, handed[0].words);
  }
}

// Where the lines around the pointer's go to the context worker, none of them is begun before the
// pointer's line has been handed on, whichever way that line was found, even with an idle core
// beside the caller; they are read after it, to the words of a recognizer without that worker.
TEST(TesseractRecognizer, BeginsNoLineAroundThePointersBeforeItIsHandedOn) {
  for (const bool rows_first : {true, false}) {
    SCOPED_TRACE(rows_first ? "the rows around the pointer laid out first" : "the whole crop laid out first");
    TesseractOptions options;
    options.line_workers = 1;
    options.context_workers = 1;
    options.rows_first = rows_first;
    TesseractTextRecognizer recognizer(options);
    // Warm, as at Ready: a cold worker would spend the pointer's line making its engine.
    ASSERT_TRUE(recognizer.warm_up().has_value());
    TesseractOptions without = options;
    without.context_workers = 0;
    TesseractTextRecognizer reference_recognizer(without);
    for (const auto& crop : crops_with_lines_around()) {
      SCOPED_TRACE(crop.name);
      ASSERT_FALSE(crop.targets.empty());
      RecognitionRequest request = request_with_lines_around(crop);
      auto reference = reference_recognizer.recognize(view_of(crop.image), request);
      ASSERT_TRUE(reference.has_value());
      int handed = 0;
      request.on_focus_line = [&](const RecognizedLine&) { ++handed; };
      auto read = recognizer.recognize(view_of(crop.image), request);
      ASSERT_TRUE(read.has_value());
      ASSERT_EQ(handed, 1);
      EXPECT_EQ(read->timings.lines_begun_before_focus_handed_on, 0u) << read->timings.path;
      ASSERT_GT(read->lines.size(), 1u) << "the lines around are still read";
      EXPECT_EQ(read->words(), reference->words());
    }
  }
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // fonts for the rendered crops
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Running text of the tuning pages, read in its own language: the word under the pointer for the
// languages with spaces, the expected word's characters in the line read at the pointer for
// Chinese and Japanese. Read as English, "Straße" came back as "StraBe" and Cyrillic as Latin
// letters.
TEST(TesseractRecognizer, ReadsRunningTextInTheSourceLanguage) {
  TesseractTextRecognizer recognizer;
  const struct {
    const char* language;
    int size;
    bool dark;
    int first_line;
    const char* word;
    const char* label;
  } cases[] = {
      {"de", 15, false, 0, "Straße", "Tesseract OCR (German)"},
      {"de", 13, true, 0, "führt", "Tesseract OCR (German)"},
      {"fr", 14, false, 0, "église", "Tesseract OCR (French)"},
      {"ru", 14, false, 0, "улица", "Tesseract OCR (Russian)"},
      {"ru", 13, true, 0, "церкви", "Tesseract OCR (Russian)"},
      {"ko", 13, true, 1, "설정을", "Tesseract OCR (Korean)"},
      // The engine starts words inside Korean words and its symbol boxes are rough: split by the
      // gaps between them, these read as "차가", "이름으로저장을" and "가게를일찍".
      {"ko", 14, false, 0, "기차가", "Tesseract OCR (Korean)"},
      {"ko", 12, false, 0, "이름으로", "Tesseract OCR (Korean)"},
      {"ko", 12, true, 4, "일찍", "Tesseract OCR (Korean)"},
      {"ja", 15, false, 1, "設定", "Tesseract OCR (Japanese)"},
      // The layout's line ended inside a character: read as 紅訳 and 月いて.
      {"ja", 14, false, 0, "翻訳", "Tesseract OCR (Japanese)"},
      {"ja", 13, false, 0, "開いて", "Tesseract OCR (Japanese)"},
      {"zh-Hans", 15, true, 5, "词典", "Tesseract OCR (Chinese (Simplified))"},
      // Small characters read at their own size came back with strokes lost or gained: 二車, 隊,
      // 院点, 周未 and 教学.
      {"ja", 12, false, 0, "電車", "Tesseract OCR (Japanese)"},
      {"ja", 12, false, 0, "隣", "Tesseract OCR (Japanese)"},
      {"zh-Hans", 12, false, 0, "晚点", "Tesseract OCR (Chinese (Simplified))"},
      {"zh-Hans", 13, true, 12, "周末", "Tesseract OCR (Chinese (Simplified))"},
      {"zh-Hans", 13, true, 12, "教堂", "Tesseract OCR (Chinese (Simplified))"},
  };
  for (const auto& c : cases) {
    const auto page = qm::ocr_corpus::render_language_page(c.language, c.size, c.dark, 0, c.first_line, false);
    SCOPED_TRACE(page.crop.name);
    EXPECT_EQ(recognizer.labels_for(c.language).source_label, c.label);
    const auto truth = std::find_if(page.crop.words.begin(), page.crop.words.end(),
                                    [&](const auto& w) { return w.text == c.word; });
    ASSERT_NE(truth, page.crop.words.end()) << "the page holds " << c.word;
    RecognitionRequest request = unhurried();
    request.language = c.language;
    request.focus = std::pair{truth->box.center().x(), truth->box.center().y()};
    request.context_lines = 1;
    auto result = recognizer.recognize(view_of(page.crop.image), request);
    ASSERT_TRUE(result.has_value()) << result.error().display;
    if (page.unspaced) {
      const auto line = std::find_if(result->lines.begin(), result->lines.end(), [&](const RecognizedLine& l) {
        return word_at(l.words, truth->box, 2.0) != nullptr;
      });
      ASSERT_NE(line, result->lines.end());
      std::string text = line->text;
      text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
      EXPECT_NE(text.find(c.word), std::string::npos) << text;
    } else {
      const auto words = result->words();
      const VisionWord* w = word_at(words, truth->box, 2.0);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->text, c.word);
    }
  }
}

// A pointer on a dense Chinese character has its strokes all round it, so the colour there is
// taken for the ink. Where the whole crop's grey shows the same ink there, the pointer's line is
// read once, from the band around the pointer: before, these pages were laid out and the line read
// both ways for most of the words in doubt. (One word may still be read again where its band is
// not set apart from the lines around it.)
TEST(TesseractRecognizer, ReadsTheLineOnceWhereDenseCharactersSurroundThePointer) {
  TesseractTextRecognizer recognizer;
  for (const bool dark : {false, true}) {
    const auto page = qm::ocr_corpus::render_language_page("zh-Hant", 15, dark, 0, 4, false);
    SCOPED_TRACE(page.crop.name);
    int in_doubt = 0, read_again = 0;
    for (const auto& word : page.crop.words) {
      RecognitionRequest request = unhurried();
      request.language = "zh-Hant";
      request.focus = std::pair{word.box.center().x(), word.box.center().y()};
      request.context_lines = 1;
      auto result = recognizer.recognize(view_of(page.crop.image), request);
      ASSERT_TRUE(result.has_value()) << result.error().display;
      SCOPED_TRACE(word.text + ": " + result->timings.polarity);
      in_doubt += result->timings.polarity.find("ink as background") != std::string::npos;
      read_again += result->timings.focus_reads > 1 || result->timings.laid_out;
    }
    EXPECT_GE(in_doubt, 3) << "the page has pointers whose colours are in doubt";
    EXPECT_LE(read_again, 1);
  }
}

// A folder that holds only English: a Japanese read fails at once, loading nothing, with the
// sentence for the user; English still reads from it.
TEST(TesseractRecognizer, AMissingModelFailsAtOnceWithTheSentenceForTheUser) {
  const std::filesystem::path only_english = std::filesystem::temp_directory_path() / "quimbral-only-eng";
  std::filesystem::remove_all(only_english);
  std::filesystem::create_directories(only_english);
  std::filesystem::create_symlink(tesseract_data_folder({}) + "eng.traineddata", only_english / "eng.traineddata");
  std::thread([&] {
    TesseractOptions options;
    options.line_workers = 0;
    options.data_path = only_english.string();
    TesseractTextRecognizer recognizer(options);
    const CorpusCrop crop = qm::ocr_corpus::render_crop({"DejaVu Sans", 13, Qt::black, Qt::white}, 0);
    const std::string sentence =
        "Text recognition for Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn).";
    const std::uint64_t before = engines_made();
    RecognitionRequest japanese = unhurried();
    japanese.language = "ja";
    auto read = recognizer.recognize(view_of(crop.image), japanese);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().missing_model);
    EXPECT_EQ(read.error().message, sentence);
    EXPECT_EQ(read.error().display, sentence);
    auto checked = recognizer.check_model_for("ja");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, sentence);
    EXPECT_FALSE(recognizer.warm_language("ja", {}).has_value());
    EXPECT_EQ(engines_made(), before) << "nothing was loaded to find that out";
    EXPECT_TRUE(recognizer.recognize(view_of(crop.image), unhurried()).has_value());
  }).join();
  std::filesystem::remove_all(only_english);
}

// Japanese reads from a folder of our own holding jpn beside English alone.
TEST(TesseractRecognizer, JapaneseReadsFromAFolderWithItsModelAlone) {
  const struct {
    const char* what;
    const char* model;
  } folders[] = {
      {"tesseract-ocr-jpn alone", "jpn"},
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f.what);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quimbral-ja-" + std::string(f.model));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const std::string model : {"eng", f.model})
      std::filesystem::create_symlink(tesseract_data_folder({}) + model + ".traineddata",
                                      folder / (model + ".traineddata"));
    TesseractOptions options;
    options.data_path = folder.string();
    TesseractTextRecognizer recognizer(options);
    EXPECT_TRUE(recognizer.check_model_for("ja").has_value());
    for (const auto& [size, first_line, word] : {std::tuple{15, 1, "設定"}, std::tuple{12, 0, "電車"}}) {
      const auto page = qm::ocr_corpus::render_language_page("ja", size, false, 0, first_line, false);
      SCOPED_TRACE(page.crop.name);
      // clang 14 lets no lambda capture a structured binding: the word is copied for the search.
      const std::string wanted = word;
      const auto truth = std::find_if(page.crop.words.begin(), page.crop.words.end(),
                                      [&](const auto& w) { return w.text == wanted; });
      ASSERT_NE(truth, page.crop.words.end());
      RecognitionRequest request = unhurried();
      request.language = "ja";
      request.focus = std::pair{truth->box.center().x(), truth->box.center().y()};
      request.context_lines = 1;
      auto result = recognizer.recognize(view_of(page.crop.image), request);
      ASSERT_TRUE(result.has_value()) << result.error().display;
      const auto line = std::find_if(result->lines.begin(), result->lines.end(), [&](const RecognizedLine& l) {
        return word_at(l.words, truth->box, 2.0) != nullptr;
      });
      ASSERT_NE(line, result->lines.end());
      std::string text = line->text;
      text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
      EXPECT_NE(text.find(word), std::string::npos) << text;
    }
    std::filesystem::remove_all(folder);
  }
}

// Each thread keeps the engines of its last two languages: switching between them loads nothing,
// a third language replaces the one used longest ago.
TEST(TesseractRecognizer, EachThreadKeepsTheEnginesOfTwoLanguages) {
  std::thread([] {
    TesseractTextRecognizer recognizer(TesseractOptions{.line_workers = 0});
    const CorpusCrop crop = qm::ocr_corpus::render_crop({"DejaVu Sans", 13, Qt::black, Qt::white}, 0);
    const std::uint64_t start = engines_made();
    const struct {
      const char* language;
      std::uint64_t engines_made;  // since the start, after the read
    } steps[] = {{"en-US", 1}, {"de", 2}, {"en-US", 2}, {"de", 2}, {"ru", 3}, {"de", 3}, {"en-US", 4}, {"ru", 5}};
    for (const auto& step : steps) {
      RecognitionRequest request = unhurried();
      request.language = step.language;
      ASSERT_TRUE(recognizer.recognize(view_of(crop.image), request).has_value()) << step.language;
      EXPECT_EQ(engines_made() - start, step.engines_made) << "after reading " << step.language;
    }
  }).join();
}

// English is read as it always was, whichever way it is asked for: the same engine and every
// word, box and confidence the same.
TEST(TesseractRecognizer, EnglishReadsTheSameWhicheverWayItIsAskedFor) {
  TesseractTextRecognizer recognizer;
  ASSERT_TRUE(recognizer.warm_up().has_value());
  const std::uint64_t warm = engines_made();
  ASSERT_TRUE(recognizer.warm_language("en", {}).has_value());
  EXPECT_EQ(engines_made(), warm) << "English's warm-up is the English language's";
  const auto corpus = qm::ocr_corpus::default_corpus();
  for (std::size_t i = 0; i < corpus.size(); i += 12) {
    const CorpusCrop& crop = corpus[i];
    SCOPED_TRACE(crop.name);
    RecognitionRequest tagged = unhurried();
    const QPointF p = crop.words[crop.words.size() / 2].box.center();
    tagged.focus = std::pair{p.x(), p.y()};
    RecognitionRequest coded = tagged;
    coded.language = "en";
    auto a = recognizer.recognize(view_of(crop.image), tagged);
    auto b = recognizer.recognize(view_of(crop.image), coded);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->words(), b->words());
  }
}
