// The word under the pointer on desktop screens that Chromium rendered (the browser_corpus target
// renders them once per build tree): filled buttons, banners, mixed sizes, hyphenated and
// apostrophe words, bold words, tables, sidebars, cards, links and dashboards, in three fonts,
// light and dark, grey and subpixel antialiasing, at device pixel ratio 1 and 2. Each row is the
// share of pointers read right that the recognizer reaches today, on the tuned pages and on the
// held-out ones apart: it must not drop. A sample of the pointers keeps the test short; bench_ocr
// --browser reads them all.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cmath>
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "browser_corpus.h"
#include "ocr_pointer_word.h"
#include "platform/linux/tesseract_recognizer.h"

using namespace qm::platform;
using qm::testing::normalized;
using qm::testing::view_of;
using qm::testing::word_at;
using qm::browser_corpus::BrowserCorpus;

namespace {
constexpr int kEveryTarget = 9;  // the sample: every 9th target word of each split

const BrowserCorpus& corpus() {
  static const BrowserCorpus loaded = qm::browser_corpus::load_browser_corpus(QM_BROWSER_CORPUS_DIR);
  return loaded;
}
}  // namespace

// The truth must be the renderer's: words wholly inside their page, of every kind on both splits;
// and no word of the held-out pages may be one the tuned pages show (numbers aside), or it would
// not be unseen.
TEST(OcrBrowser, TheRenderedCorpusIsWholeAndItsHeldOutPartUnseen) {
  ASSERT_TRUE(corpus().ok()) << corpus().error;
  std::map<std::string, std::map<std::string, int>> targets;  // split -> kind -> targets
  std::map<std::string, std::set<std::string>> texts;         // split -> lower-cased words
  for (const auto& page : corpus().pages) {
    SCOPED_TRACE(page.file);
    const QImage image(QString::fromStdString(corpus().folder + "/" + page.file));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 960 * page.ratio);
    for (const auto& w : page.words) {
      EXPECT_TRUE(QRectF(image.rect()).contains(w.word.box)) << w.word.text;
      if (w.target) {
        ++targets[page.split][w.kind];
        // The screenshot shows the word the page laid out: a frame the browser took before it had
        // painted everything holds blank boxes where the layout put words.
        const QRect box = w.word.box.toAlignedRect() & image.rect();
        int darkest = 255, lightest = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
          for (int x = box.left(); x <= box.right(); ++x) {
            const int grey = qGray(image.pixel(x, y));
            darkest = std::min(darkest, grey), lightest = std::max(lightest, grey);
          }
        EXPECT_GE(lightest - darkest, 64) << "no ink where \"" << w.word.text << "\" was laid out";
      }
      const QString text = QString::fromStdString(normalized(w.word.text)).toLower();
      bool number = false;
      text.toLongLong(&number);
      if (!number) texts[page.split].insert(text.toStdString());
    }
  }
  for (const std::string split : {"tuned", "held-out"})
    for (const auto& kind : qm::browser_corpus::browser_kinds()) EXPECT_GT(targets[split][kind], 0) << split << ": " << kind;
  for (const auto& text : texts["held-out"]) EXPECT_EQ(texts["tuned"].count(text), 0u) << text;
}

TEST(OcrBrowser, ThePointersWordOnEveryKindOfRenderedScreen) {
  ASSERT_TRUE(corpus().ok()) << corpus().error;
  struct Floor {
    const char* kind;
    double tuned, held_out;  // pointers read right, at least, in per cent
  };
  const Floor floors[] = {
      {"filled button", 100.0, 95.6}, {"banner", 100.0, 100.0}, {"mixed sizes", 96.2, 100.0},
      {"hyphen or apostrophe", 100.0, 100.0}, {"bold", 100.0, 100.0}, {"table", 100.0, 97.6},
      {"sidebar", 100.0, 100.0}, {"card", 100.0, 100.0}, {"link", 100.0, 100.0}, {"dashboard", 100.0, 100.0},
      {"chip label", 100.0, 100.0}, {"beside a number", 84.6, 83.3}, {"italic serif", 83.3, 93.3},
      {"small bold", 100.0, 100.0}, {"grey apostrophe", 100.0, 100.0},
  };
  TesseractTextRecognizer recognizer;
  ASSERT_TRUE(recognizer.warm_up().has_value());
  for (const std::string split : {"tuned", "held-out"}) {
    std::vector<std::string> missing;
    const auto crops = qm::browser_corpus::crops_of(corpus(), split, kEveryTarget, &missing);
    EXPECT_TRUE(missing.empty()) << missing.front();
    struct Row {
      int right = 0, total = 0;
      std::string misses;
    };
    std::map<std::string, Row> rows;
    for (const auto& crop : crops) {
      const QPointF p = crop.target.box.center();
      RecognitionRequest request;
      request.timeout = std::chrono::minutes(5);  // the deadline must not decide the reading here
      request.focus = std::pair{p.x(), p.y()};
      request.context_lines = 1;
      auto result = recognizer.recognize(view_of(crop.image), request);
      ASSERT_TRUE(result.has_value()) << crop.name;
      const auto words = result->words();
      const VisionWord* w = word_at(words, p.x(), p.y());
      const bool ok = w && normalized(w->text) == normalized(crop.target.text);
      Row& row = rows[crop.kind];
      row.right += ok, ++row.total;
      if (!ok) row.misses += " " + crop.name + " read \"" + (w ? w->text : "-") + "\";";
    }
    for (const auto& floor : floors) {
      SCOPED_TRACE(split + ": " + floor.kind);
      const Row& row = rows[floor.kind];
      ASSERT_GT(row.total, 0);
      const double percent = 100.0 * row.right / row.total;
      std::printf("  %-8s %-22s %6.1f %%  (%d of %d)\n", split.c_str(), floor.kind, percent, row.right, row.total);
      EXPECT_GE(percent, split == "tuned" ? floor.tuned : floor.held_out) << row.misses;
    }
  }
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // the PNG reader
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
