// The whole lookup capture against a real (Xvfb) display: text drawn in an X window, the pointer
// warped onto a word, then capture, crop, recognition and word choice. Runs only when
// $QUIMBRAL_TEST_DISPLAY names a display.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPainter>
#include <cstdlib>

#include "lookup/lookup_capture.h"
#include "language_pages.h"
#include "ocr_corpus.h"
#include "platform/linux/tesseract_recognizer.h"
#include "platform/linux/xcb_screen.h"
#include "x11_display.h"

using namespace qm;

namespace {
// An override-redirect window showing `image` (kept as its background pixmap, so it survives
// exposures) at (x, y).
struct ImageWindow {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  ImageWindow(const char* display, const QImage& rgba, int x, int y) {
    c = xcb_connect(display, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root = screen->root;
    const int w = rgba.width(), h = rgba.height();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, root, std::uint16_t(w), std::uint16_t(h));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    std::vector<std::uint8_t> bgrx(std::size_t(w) * 4);
    for (int row0 = 0; row0 < h; row0 += 32) {  // stay well under the maximum request size
      const int rows = std::min(32, h - row0);
      std::vector<std::uint8_t> chunk;
      for (int r = row0; r < row0 + rows; ++r) {
        const std::uint8_t* p = rgba.constScanLine(r);
        for (int i = 0; i < w; ++i) {
          bgrx[i * 4] = p[i * 4 + 2], bgrx[i * 4 + 1] = p[i * 4 + 1], bgrx[i * 4 + 2] = p[i * 4], bgrx[i * 4 + 3] = 0;
        }
        chunk.insert(chunk.end(), bgrx.begin(), bgrx.end());
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(w), std::uint16_t(rows), 0,
                    std::int16_t(row0), 0, screen->root_depth, std::uint32_t(chunk.size()), chunk.data());
    }
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {pixmap, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                      std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    xcb_clear_area(c, 0, window, 0, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  void warp(int x, int y) {
    xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  ~ImageWindow() { xcb_disconnect(c); }
};
}  // namespace

TEST(LookupCaptureX11, RecognisesTheWordUnderThePointerOnScreen) {
  const std::string display_name = qm::testing::test_display();
  if (display_name.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  const char* display = display_name.c_str();
  const auto page = ocr_corpus::render_crop({"DejaVu Sans", 15, QColor("#1e1e1e"), QColor("#ffffff")}, 0, 460, 220);
  const int left = 300, top = 200;
  ImageWindow window(display, page.image, left, top);

  platform::XcbDisplaySource displays(display);
  platform::XcbScreenGrabber grabber(display);
  capture::ScreenCapture capture(displays, grabber);
  lookup::warm_screen_capture(capture);
  platform::TesseractTextRecognizer recognizer;

  for (const char* target : {"brown", "menu", "upload"}) {
    SCOPED_TRACE(target);
    const auto truth = std::find_if(page.words.begin(), page.words.end(), [&](const auto& w) { return w.text == target; });
    ASSERT_NE(truth, page.words.end());
    // On the word's last letter, where the engine's boxes are weakest.
    const int x = left + int(truth->box.right() - 3), y = top + int(truth->box.center().y());
    window.warp(x, y);
    const auto out = lookup::capture_and_recognize_lookup(1, x, y, &capture, recognizer);
    ASSERT_TRUE(std::holds_alternative<lookup::LookupWordFound>(out.candidate))
        << std::get<lookup::LookupNoWord>(out.candidate).reason;
    const auto& word = std::get<lookup::LookupWordFound>(out.candidate);
    EXPECT_EQ(word.term, target);
    EXPECT_EQ(word.source_label, "Tesseract OCR (English)");
    ASSERT_TRUE(word.ocr_context.has_value());
    EXPECT_NE(word.ocr_context->find(std::string("[[") + target + "]]"), std::string::npos) << *word.ocr_context;
    const auto& image = std::get<lookup::LookupCaptureImage>(out.capture);
    EXPECT_EQ(image.width_points, 320u);
    EXPECT_EQ(image.origin_x, x - 160);
    EXPECT_TRUE(image.crop.png_bytes().has_value());
  }
}

// "I'm reading: German": a German page on screen, the pointer on "Straße" and "führt", read with
// the German model (read as English they came back as "StraBe" and "fuhrt").
TEST(LookupCaptureX11, RecognisesGermanWordsWhenReadingGerman) {
  const std::string display_name = qm::testing::test_display();
  if (display_name.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  const char* display = display_name.c_str();
  const auto page = ocr_corpus::render_language_page("de", 15, false, 0, 0, false, 460, 220).crop;
  const int left = 320, top = 240;
  ImageWindow window(display, page.image, left, top);

  platform::XcbDisplaySource displays(display);
  platform::XcbScreenGrabber grabber(display);
  capture::ScreenCapture capture(displays, grabber);
  lookup::warm_screen_capture(capture);
  platform::TesseractTextRecognizer recognizer;
  ASSERT_TRUE(recognizer.warm_language("de", {}).has_value());

  for (const char* target : {"Straße", "führt", "Einstellungen"}) {
    SCOPED_TRACE(target);
    const auto truth = std::find_if(page.words.begin(), page.words.end(), [&](const auto& w) { return w.text == target; });
    ASSERT_NE(truth, page.words.end());
    const int x = left + int(truth->box.center().x()), y = top + int(truth->box.center().y());
    window.warp(x, y);
    const auto out = lookup::capture_and_recognize_lookup(1, x, y, &capture, recognizer, {}, {}, {}, nullptr, {.source_language = "de"});
    ASSERT_TRUE(std::holds_alternative<lookup::LookupWordFound>(out.candidate))
        << std::get<lookup::LookupNoWord>(out.candidate).reason;
    const auto& word = std::get<lookup::LookupWordFound>(out.candidate);
    EXPECT_EQ(word.term, target);
    EXPECT_EQ(word.source_label, "Tesseract OCR (German)");
    EXPECT_EQ(out.recognition_language, "de");
  }
}

// "I'm reading: Japanese": a Japanese line on screen, the pointer on 書 of 図書館, and packs that
// hold both 図書 and 図書館. The term is the longest headword the packs hold over the pointer's
// character, which needs the pointer's line read in Japanese with a box per character.
TEST(LookupCaptureX11, ChoosesTheLongestHeadwordOnAJapaneseLine) {
  const std::string display_name = qm::testing::test_display();
  if (display_name.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  const char* display = display_name.c_str();
  platform::XcbDisplaySource displays(display);
  platform::XcbScreenGrabber grabber(display);
  capture::ScreenCapture capture(displays, grabber);
  lookup::warm_screen_capture(capture);
  platform::TesseractTextRecognizer recognizer;
  ASSERT_TRUE(recognizer.warm_language("ja", {}).has_value());
  const lookup::KnownHeadwords packs = [](const std::vector<std::string>& candidates) {
    std::vector<std::string> known;
    for (const auto& c : candidates)
      if (c == "図書" || c == "図書館") known.push_back(c);
    return known;
  };
  const std::vector<const char*> lines = {"|駅|の|近く|に|新しい|図書館|が|あります|。",
                                          "|週末|は|図書館|で|本|を|読みます|。"};
  for (const bool dark : {false, true}) {
    for (const int size : {13, 15}) {
      const auto page = ocr_corpus::render_marked_page("ja", lines, size, dark, 0, 0, false, 460, 220).crop;
      SCOPED_TRACE(page.name);
      const int left = 320, top = 240;
      ImageWindow window(display, page.image, left, top);
      const auto truth =
          std::find_if(page.words.begin(), page.words.end(), [&](const auto& w) { return w.text == "図書館"; });
      ASSERT_NE(truth, page.words.end());
      // On 書, the middle one of the three characters.
      const int x = left + int(truth->box.center().x()), y = top + int(truth->box.center().y());
      window.warp(x, y);
      const auto out = lookup::capture_and_recognize_lookup(1, x, y, &capture, recognizer, {}, {}, {}, nullptr,
                                                            {.source_language = "ja", .known_headwords = packs});
      ASSERT_TRUE(std::holds_alternative<lookup::LookupWordFound>(out.candidate))
          << std::get<lookup::LookupNoWord>(out.candidate).reason;
      const auto& word = std::get<lookup::LookupWordFound>(out.candidate);
      EXPECT_EQ(word.term, "図書館");
      EXPECT_EQ(word.source_label, "Tesseract OCR (Japanese)");
    }
  }
}

// "I'm reading: Japanese" with a pack holding 今日 and 美術館: the term is the headword whichever
// of its characters the pointer is on, and on the edge between two of them: at a line's start
// (今日 opens the line), on the dense last character (館), in Noto and in IPA Gothic. The
// engine's columns for these characters strayed by up to a character (the pointer on 日 of a
// line's first word fell short of the word's box, a pointer on 術 came to lie in 館's), and the
// engine's spaces inside words cut them apart.
TEST(LookupCaptureX11, TheHeadwordUnderThePointerAtALinesStartAndOnEveryCharacter) {
  const std::string display_name = qm::testing::test_display();
  if (display_name.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  const char* display = display_name.c_str();
  platform::XcbDisplaySource displays(display);
  platform::XcbScreenGrabber grabber(display);
  capture::ScreenCapture capture(displays, grabber);
  lookup::warm_screen_capture(capture);
  platform::TesseractTextRecognizer recognizer;
  ASSERT_TRUE(recognizer.warm_language("ja", {}).has_value());
  const lookup::KnownHeadwords packs = [](const std::vector<std::string>& candidates) {
    std::vector<std::string> known;
    for (const auto& c : candidates)
      if (c == "今日" || c == "美術館") known.push_back(c);
    return known;
  };
  const std::vector<const char*> lines = {"|今日|は|美術館|へ|行き|ます|。", "|駅|の|近く|に|新しい|美術館|が|あります|。"};
  const struct {
    const char* font;  // as ocr_corpus::page_fonts("ja") names it
    int size;
    bool dark;
  } pages[] = {{"Noto Sans CJK JP", 13, false}, {"Noto Sans CJK JP", 15, true}, {"IPAGothic", 13, true},
               {"IPAGothic", 15, false}};
  const std::vector<QString> fonts = ocr_corpus::page_fonts("ja");
  for (const auto& page_case : pages) {
    const auto font = std::find(fonts.begin(), fonts.end(), QString(page_case.font));
    ASSERT_NE(font, fonts.end());
    ASSERT_TRUE(ocr_corpus::font_installed(*font)) << page_case.font << " (fonts-ipafont)";
    const auto page = ocr_corpus::render_marked_page("ja", lines, page_case.size, page_case.dark,
                                                     int(font - fonts.begin()), 0, false, 460, 220);
    SCOPED_TRACE(page.crop.name);
    // The page with the rest of its window's margin to the left of its lines, as a document shows
    // them: the crop round a word at a line's start holds no other window.
    constexpr int kMargin = 160;
    QImage shown(page.crop.image.width() + kMargin, page.crop.image.height(), page.crop.image.format());
    shown.fill(page.crop.style.background);
    QPainter(&shown).drawImage(kMargin, 0, page.crop.image);
    const int left = 320 - kMargin, top = 240;
    ImageWindow window(display, shown, left, top);
    for (std::size_t i = 0; i < page.crop.words.size(); ++i) {
      const auto& word = page.crop.words[i];
      if (word.text != "今日" && word.text != "美術館") continue;
      // The middle of each character, and each edge between two.
      std::vector<std::pair<double, std::string>> xs;
      std::vector<double> edges = {word.box.left()};
      edges.insert(edges.end(), page.character_edges[i].begin(), page.character_edges[i].end());
      edges.push_back(word.box.right());
      for (std::size_t k = 0; k + 1 < edges.size(); ++k) xs.push_back({(edges[k] + edges[k + 1]) / 2, "middle"});
      for (const double edge : page.character_edges[i]) xs.push_back({edge, "edge"});
      for (const auto& [px, where] : xs) {
        SCOPED_TRACE(word.text + " " + where + " at " + std::to_string(px) + (page.line_start[i] ? ", line start" : ""));
        const int x = left + kMargin + int(std::lround(px)), y = top + int(word.box.center().y());
        window.warp(x, y);
        const auto out = lookup::capture_and_recognize_lookup(1, x, y, &capture, recognizer, {}, {}, {}, nullptr,
                                                              {.source_language = "ja", .known_headwords = packs});
        ASSERT_TRUE(std::holds_alternative<lookup::LookupWordFound>(out.candidate))
            << std::get<lookup::LookupNoWord>(out.candidate).reason;
        EXPECT_EQ(std::get<lookup::LookupWordFound>(out.candidate).term, word.text);
      }
    }
  }
}

// "I'm reading: Korean", running text in UnDotum at 12 px: 를 closing a word is one of the dense
// syllables that the line's doubled pixels blur into a solid square. It was taken for an icon
// beside a label and blanked before the read ("가게를" read "가게", "파티를" "파티").
TEST(LookupCaptureX11, ADenseKoreanSyllableAtASmallSizeIsReadNotBlanked) {
  const std::string display_name = qm::testing::test_display();
  if (display_name.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  const char* display = display_name.c_str();
  platform::XcbDisplaySource displays(display);
  platform::XcbScreenGrabber grabber(display);
  capture::ScreenCapture capture(displays, grabber);
  lookup::warm_screen_capture(capture);
  platform::TesseractTextRecognizer recognizer;
  ASSERT_TRUE(recognizer.warm_language("ko", {}).has_value());
  const std::vector<const char*> lines = {"오늘은 가게를 일찍 닫습니다.", "학생들이 생일 파티를 준비합니다."};
  const std::vector<QString> fonts = ocr_corpus::page_fonts("ko");
  const auto font = std::find(fonts.begin(), fonts.end(), QString("UnDotum"));
  ASSERT_NE(font, fonts.end());
  ASSERT_TRUE(ocr_corpus::font_installed(*font)) << "UnDotum (fonts-unfonts-core)";
  for (const bool dark : {false, true}) {
    const auto page = ocr_corpus::render_marked_page("ko", lines, 12, dark, int(font - fonts.begin()), 0, false, 320, 60);
    SCOPED_TRACE(page.crop.name);
    const int left = 320, top = 240;
    ImageWindow window(display, page.crop.image, left, top);
    for (const auto& word : page.crop.words) {
      if (word.text != "가게를" && word.text != "파티를") continue;
      const int x = left + int(std::lround(word.box.center().x())), y = top + int(word.box.center().y());
      window.warp(x, y);
      const auto out = lookup::capture_and_recognize_lookup(1, x, y, &capture, recognizer, {}, {}, {}, nullptr,
                                                            {.source_language = "ko"});
      ASSERT_TRUE(std::holds_alternative<lookup::LookupWordFound>(out.candidate))
          << std::get<lookup::LookupNoWord>(out.candidate).reason;
      EXPECT_EQ(std::get<lookup::LookupWordFound>(out.candidate).term, word.text);
    }
  }
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
