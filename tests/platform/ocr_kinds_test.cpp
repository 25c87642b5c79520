// The word under the pointer on each kind of desktop screen the recognizer finds hard, at each
// screen size: filled buttons, tinted panels, links, table cells beside rules and icons, a large
// word on a line of small text and bold headers, at 1x, at device pixel ratio 2 and at 0.85x.
// Each row is the share of pointers read right that the recognizer reaches today: it must not drop.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cmath>
#include <string>

#include "ocr_corpus.h"
#include "ocr_pointer_word.h"
#include "platform/linux/tesseract_recognizer.h"

using namespace qm::platform;
using qm::testing::normalized;
using qm::testing::view_of;
using qm::testing::word_at;

namespace {
constexpr int kScreensPerKind = 4;
}  // namespace

TEST(OcrKinds, ThePointersWordOnEveryKindAndSizeOfScreen) {
  struct Floor {
    const char* kind;
    const char* size;
    double percent;  // pointers read right, at least
  };
  const Floor floors[] = {
      {"filled buttons", "1x", 100.0},
      {"tinted panels", "1x", 100.0},
      {"links", "1x", 100.0},
      {"table cells", "1x", 98.7},
      {"large and small", "1x", 100.0},
      {"bold headers", "1x", 100.0},
      {"filled buttons", "dpr 2", 100.0},
      {"tinted panels", "dpr 2", 100.0},
      {"links", "dpr 2", 100.0},
      {"table cells", "dpr 2", 100.0},
      {"large and small", "dpr 2", 100.0},
      {"bold headers", "dpr 2", 100.0},
      {"filled buttons", "0.85x", 100.0},
      {"tinted panels", "0.85x", 100.0},
      {"links", "0.85x", 100.0},
      {"table cells", "0.85x", 100.0},
      {"large and small", "0.85x", 100.0},
      {"bold headers", "0.85x", 100.0},
  };
  TesseractTextRecognizer recognizer;
  ASSERT_TRUE(recognizer.warm_up().has_value());
  for (const auto& size : qm::ocr_corpus::screen_sizes()) {
    for (const auto& kind : qm::ocr_corpus::screen_kinds()) {
      const Floor* floor = nullptr;
      for (const auto& f : floors)
        if (kind == f.kind && size.name == f.size) floor = &f;
      ASSERT_NE(floor, nullptr) << kind << " at " << size.name << " has no row";
      SCOPED_TRACE(kind + " at " + size.name);
      int right = 0, total = 0;
      std::string misses;
      for (int variant = 0; variant < kScreensPerKind; ++variant) {
        const auto crop = qm::ocr_corpus::render_kind_screen(kind, variant, size);
        ASSERT_FALSE(crop.targets.empty()) << crop.name;
        for (const auto& target : crop.targets) {
          const QPointF p = target.box.center();
          RecognitionRequest request;
          request.timeout = std::chrono::minutes(5);  // the deadline must not decide the reading here
          request.focus = std::pair{p.x(), p.y()};
          request.context_lines = 1;
          auto result = recognizer.recognize(view_of(crop.image), request);
          ASSERT_TRUE(result.has_value()) << crop.name;
          const auto words = result->words();
          const VisionWord* w = word_at(words, p.x(), p.y());
          const bool ok = w && normalized(w->text) == normalized(target.text);
          right += ok, ++total;
          if (!ok) misses += " " + crop.name + ": \"" + target.text + "\" read \"" + (w ? w->text : "-") + "\";";
        }
      }
      const double percent = 100.0 * right / total;
      std::printf("  %-16s %-6s %6.1f %%  (%d of %d)\n", kind.c_str(), size.name.c_str(), percent, right, total);
      EXPECT_GE(percent, floor->percent) << misses;
    }
  }
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // fonts for the rendered screens
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
