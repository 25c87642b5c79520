#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <thread>

#include "log/log.h"
#include "log_capture.h"
#include "lookup/lookup_capture.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/scripted_text_recognizer.h"

using namespace qm::lookup;
using qm::platform::make_display;
using qm::platform::PointF;
using qm::platform::RecognizedLine;
using qm::platform::RecognizedText;
using qm::platform::RectF;
using qm::platform::ScriptedTextRecognizer;
using qm::platform::VisionWord;

namespace {
struct Fakes {
  qm::platform::FakeDisplaySource displays;
  qm::platform::FakeScreenGrabber grabber;
  qm::capture::ScreenCapture capture{displays, grabber};
  ScriptedTextRecognizer recognizer;
  explicit Fakes(double scale = 1.0) {
    displays.displays = std::vector{make_display(1, 0, 0, 1440, 900, scale)};
    displays.pointer = PointF{700, 400};
    EXPECT_TRUE(capture.init_early().has_value());
  }
};
RecognizedText words_on_one_line() {
  // Crop pixels: the crop starts at (540, 310), so the pointer (700, 400) is at (160, 90).
  return RecognizedText{{RecognizedLine{"alpha beta", 0.9f,
                                        {{"alpha", 100, 80, 50, 20, 0.9f}, {"beta", 155, 80, 40, 20, 0.9f}}}}};
}
const LookupNoWord& no_word(const LookupCaptureOutcome& o) { return std::get<LookupNoWord>(o.candidate); }
}  // namespace

TEST(LookupCapture, ChoosesTheWordUnderThePointerWithItsContext) {
  Fakes f;
  f.recognizer.answers.push_back(words_on_one_line());
  const auto out = capture_and_recognize_lookup(7, 700, 400, &f.capture, f.recognizer);
  EXPECT_EQ(out.snapshot_id, 7u);
  const auto& word = std::get<LookupWordFound>(out.candidate);
  EXPECT_EQ(word.term, "beta");
  EXPECT_EQ(word.source_label, "Apple Vision OCR (English)");
  EXPECT_EQ(word.ocr_context, "alpha [[beta]]");
  // Its box in crop pixels (155, 80, 40, 20), back in global points past the crop's origin.
  EXPECT_EQ(word.screen_box, (RectF{695, 390, 40, 20}));
  EXPECT_FALSE(out.permission_error.has_value());
  const auto& image = std::get<LookupCaptureImage>(out.capture);
  EXPECT_EQ(image.width_points, 320u);
  EXPECT_EQ(image.origin_x, 540);
  ASSERT_EQ(f.recognizer.requests.size(), 1u);
  EXPECT_EQ(f.recognizer.requests[0].language, "en-US");
  EXPECT_EQ(f.recognizer.requests[0].level, qm::platform::RecognitionLevel::Accurate);
  EXPECT_FALSE(f.recognizer.requests[0].language_correction);
  EXPECT_EQ(f.recognizer.image_sizes[0], (std::pair<std::uint32_t, std::uint32_t>{320, 180}));
  // Only the crop was grabbed, not the whole display, and the recogniser was told the OCR
  // context needs one line on each side of the pointer's.
  ASSERT_EQ(f.grabber.grabs.size(), 1u);
  EXPECT_EQ(f.grabber.grabs[0], (qm::platform::PixelRect{540, 310, 320, 180}));
  EXPECT_EQ(f.recognizer.requests[0].context_lines, std::optional<std::size_t>(1));
  // The crop's pixels are the screen's at the crop's place.
  const auto crop_pixels = image.crop.rgba_image();
  ASSERT_TRUE(crop_pixels.has_value());
  EXPECT_EQ(crop_pixels->bytes[0], 540 % 256);  // red = x
  EXPECT_EQ(crop_pixels->bytes[1], 310 % 256);  // green = y
  EXPECT_GE(out.timings.total_ms, out.timings.capture_ms);
}

TEST(LookupCapture, TurnsEveryFailureIntoItsOutcome) {
  {
    SCOPED_TRACE("service unavailable");
    ScriptedTextRecognizer recognizer;
    const auto out = capture_and_recognize_lookup(1, 5, 5, nullptr, recognizer, "no display server");
    EXPECT_EQ(no_word(out).reason, "Capture service unavailable: no display server");
    EXPECT_EQ(no_word(out).source_label, "Screen capture unavailable");
    EXPECT_EQ(no_word(out).display_text, "No word under cursor");
    EXPECT_EQ(out.permission_error, no_word(out).reason);
    EXPECT_EQ(std::get<LookupMockPreview>(out.capture).label, no_word(out).reason);
  }
  {
    SCOPED_TRACE("pointer outside every display");
    Fakes f;
    f.displays.pointer = PointF{-10, -10};
    const auto out = capture_and_recognize_lookup(1, -10, -10, &f.capture, f.recognizer);
    EXPECT_EQ(no_word(out).reason,
              "Screen capture failed: Failed to find monitor at cursor: No display found at cursor position");
    EXPECT_EQ(std::get<LookupMockPreview>(out.capture).width, 320u);
  }
  {
    SCOPED_TRACE("the pointer moved to another display after the capture read it");
    Fakes f;
    f.displays.displays = std::vector{make_display(1, 0, 0, 1440, 900), make_display(2, 1440, 0, 800, 600)};
    ASSERT_TRUE(f.capture.refresh_displays());
    const auto out = capture_and_recognize_lookup(1, 1500, 10, &f.capture, f.recognizer);
    EXPECT_EQ(no_word(out).reason, "No display found at cursor");
    EXPECT_TRUE(f.recognizer.requests.empty());
  }
  {
    SCOPED_TRACE("recognition failed");
    Fakes f;
    f.recognizer.answers.push_back(qm::Err{ScriptedTextRecognizer::error("boom")});
    const auto out = capture_and_recognize_lookup(1, 700, 400, &f.capture, f.recognizer);
    EXPECT_EQ(no_word(out).reason, "Vision recognition failed: Vision text recognition failed: boom");
    EXPECT_EQ(no_word(out).source_label, "Apple Vision OCR miss");
    EXPECT_FALSE(out.permission_error.has_value());
    EXPECT_TRUE(std::holds_alternative<LookupCaptureImage>(out.capture));
  }
  {
    SCOPED_TRACE("words, but none near the pointer");
    Fakes f;
    f.recognizer.answers.push_back(RecognizedText{{RecognizedLine{"far", 1, {{"far", 0, 0, 20, 10, 1}}}}});
    const auto out = capture_and_recognize_lookup(1, 700, 400, &f.capture, f.recognizer);
    EXPECT_EQ(no_word(out).reason, "No readable English word was found near the cursor.");
    EXPECT_TRUE(std::holds_alternative<LookupCaptureImage>(out.capture));
  }
}

TEST(LookupCrop, EncodesThePngOnceForEveryCopy) {
  Fakes f;
  auto shot = f.capture.capture_at_cursor();
  ASSERT_TRUE(shot.has_value());
  const LookupCrop crop(shot->image, 540, 310, 320, 180);
  const LookupCrop copy = crop;
  std::optional<SharedBytes> a, b;
  std::thread t([&] { a = crop.png_bytes(); });
  b = copy.png_bytes();
  t.join();
  ASSERT_TRUE(a.has_value() && *a);
  EXPECT_EQ(a->get(), b->get());  // one buffer: encoded once
  EXPECT_EQ((*a)->at(1), 'P');
  auto image = crop.rgba_image();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->bytes[0], 540 & 255);  // red = screen x in the fake
  EXPECT_EQ(image->bytes[1], 310 & 255);  // green = screen y
}

TEST(LookupCrop, CropPastTheImageHasNoPixelsButStillRecognises) {
  qm::platform::FakeDisplaySource displays;
  qm::platform::FakeScreenGrabber grabber;
  displays.displays = std::vector{make_display(1, 0, 0, 200, 100)};
  displays.pointer = PointF{50, 50};
  qm::capture::ScreenCapture capture(displays, grabber);
  ASSERT_TRUE(capture.init_early().has_value());
  ScriptedTextRecognizer recognizer;
  recognizer.answers.push_back(RecognizedText{{RecognizedLine{"x", 1, {{"word", 40, 40, 30, 20, 1}}}}});
  qm::testing::LogCapture logs;
  const auto out = capture_and_recognize_lookup(3, 50, 50, &capture, recognizer);
  EXPECT_EQ(std::get<LookupWordFound>(out.candidate).term, "word");
  // Recognition saw the pixels that exist, not a stretched nominal crop.
  EXPECT_EQ(recognizer.image_sizes[0], (std::pair<std::uint32_t, std::uint32_t>{200, 100}));
  const auto& crop = std::get<LookupCaptureImage>(out.capture).crop;
  EXPECT_FALSE(crop.rgba_image().has_value());
  EXPECT_FALSE(crop.png_bytes().has_value());
  EXPECT_FALSE(crop.png_bytes().has_value());  // the stored failure, not a second attempt
}

TEST(LookupCapture, LogsTheCropRecognitionAndWarmUp) {
  qm::testing::LogCapture logs;
  Fakes f;
  f.recognizer.answers.push_back(words_on_one_line());
  (void)capture_and_recognize_lookup(1, 700, 400, &f.capture, f.recognizer);
  const auto crop = logs.with_message("In-process region captured");
  ASSERT_EQ(crop.size(), 1u);
  EXPECT_EQ(crop[0].value("operation"), "lookup_capture");
  EXPECT_EQ(crop[0].value("image_width"), "1440");
  EXPECT_EQ(crop[0].value("region_px_w"), "320");
  const auto ocr = logs.with_message("Text recognition complete");
  ASSERT_EQ(ocr.size(), 1u);
  EXPECT_EQ(ocr[0].value("word_count"), "2");
  ASSERT_NE(ocr[0].field("selected_confidence"), nullptr);

  qm::platform::FakeDisplaySource broken;
  broken.displays = qm::Err{qm::platform::PlatformError{"no server"}};
  qm::platform::FakeScreenGrabber grabber;
  qm::capture::ScreenCapture capture(broken, grabber);
  warm_screen_capture(capture);
  const auto warm = logs.with_message("Screen capture warmup failed; first lookup may be slower");
  ASSERT_EQ(warm.size(), 1u);
  EXPECT_EQ(warm[0].value("error"), "Failed to capture screenshot: Failed to get the display list: no server");
  // While the display list still cannot be read, a lookup says why ...
  EXPECT_EQ(std::get<LookupNoWord>(capture_and_recognize_lookup(2, 5, 5, &capture, f.recognizer).candidate).reason,
            "Screen capture failed: Failed to capture screenshot: Failed to get the display list: no server");
  // ... and once it can, the next lookup fills the cache and captures: no restart needed.
  broken.displays = std::vector{make_display(1, 0, 0, 1440, 900)};
  broken.pointer = PointF{700, 400};
  f.recognizer.answers.push_back(words_on_one_line());
  const auto recovered = capture_and_recognize_lookup(3, 700, 400, &capture, f.recognizer);
  EXPECT_EQ(std::get<LookupWordFound>(recovered.candidate).term, "beta");
}

// The capture library logs nothing; the lookup writes what it returned, in step order, under the
// capture target.
TEST(LookupCapture, LogsTheCaptureLibrarysStepsAndDisplayCacheEvents) {
  qm::testing::LogCapture logs;
  qm::platform::FakeDisplaySource displays;
  qm::platform::FakeScreenGrabber grabber;
  displays.displays = std::vector{make_display(1, 0, 0, 1440, 900)};
  displays.pointer = PointF{700, 400};
  qm::capture::ScreenCapture capture{displays, grabber, log_display_refresh};
  warm_screen_capture(capture);
  EXPECT_TRUE(logs.contains("Display reconfiguration callback registered"));
  EXPECT_TRUE(logs.contains("Display cache initialized with 1 displays"));
  EXPECT_TRUE(logs.contains("Display cache warmed"));
  warm_screen_capture(capture);
  EXPECT_TRUE(logs.contains("Display cache already initialized"));

  displays.change_displays({make_display(1, 0, 0, 1440, 900), make_display(2, 1440, 0, 800, 600)});
  EXPECT_TRUE(logs.contains("Display config changed, cache refreshed (2 displays)"));
  displays.displays = qm::Err{qm::platform::PlatformError{"busy"}};
  (void)capture.refresh_displays();
  EXPECT_TRUE(logs.contains("Failed to refresh display cache: busy"));

  logs.clear();
  ScriptedTextRecognizer recognizer;
  recognizer.answers.push_back(words_on_one_line());
  (void)capture_and_recognize_lookup(1, 700, 400, &capture, recognizer);
  std::vector<std::string> steps;
  for (const auto& event : logs.events()) {
    if (event.target == "quimbral_desktop_vexa::capture") steps.push_back(event.message.substr(0, event.message.find(':')));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Cursor position", "Cursor screen pos", "Get displays from cache (2 displays)",
                                             "Find monitor 'Display 1'", "Monitor id=1, origin=(0.0, 0.0), size=(1440.0x900.0)",
                                             "Capture image", "Capture pipeline (1440x900)"}));
}

namespace {
// Three lines: the pointer (160, 90) on the middle one's "beta".
RecognizedText three_lines() {
  return RecognizedText{{RecognizedLine{"one two", 0.9f, {{"one", 100, 50, 40, 20, 0.9f}, {"two", 145, 50, 40, 20, 0.9f}}},
                         RecognizedLine{"alpha beta", 0.9f,
                                        {{"alpha", 100, 80, 50, 20, 0.9f}, {"beta", 155, 80, 40, 20, 0.9f}}},
                         RecognizedLine{"three four", 0.9f,
                                        {{"three", 100, 110, 50, 20, 0.9f}, {"four", 155, 110, 40, 20, 0.9f}}}}};
}

// Hands on a line at the focus, then fails: an engine that runs out of time on the other lines.
class FailsAfterTheFocusLine final : public qm::platform::TextRecognizer {
 public:
  qm::Result<RecognizedText, qm::platform::RecognitionError> recognize(
      const qm::platform::RgbaView&, const qm::platform::RecognitionRequest& request) override {
    if (request.on_focus_line) request.on_focus_line(three_lines().lines[1]);
    return qm::Err{ScriptedTextRecognizer::error("timed out")};
  }
  qm::platform::RecognizerLabels labels() const override { return ScriptedTextRecognizer{}.labels(); }
};
}  // namespace

// The word goes on from the pointer's line alone, before the lines around it are read; the
// whole outcome that follows holds the same word with the context it always had.
TEST(LookupCapture, HandsOnThePointersWordBeforeItsContext) {
  const struct {
    const char* description;
    RecognizedText answer;
    const char* term;
    std::optional<std::string> context;
  } cases[] = {
      {"the word's line between two others", three_lines(), "beta", "one  two\n\nalpha [[beta]]\n\nthree four"},
      {"a line of its own", words_on_one_line(), "beta", "alpha [[beta]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Fakes whole_only;
    whole_only.recognizer.answers.push_back(c.answer);
    const auto without = capture_and_recognize_lookup(4, 700, 400, &whole_only.capture, whole_only.recognizer);

    Fakes f;
    f.recognizer.answers.push_back(c.answer);
    std::vector<LookupCaptureOutcome> handed;
    const auto out = capture_and_recognize_lookup(4, 700, 400, &f.capture, f.recognizer, {}, {},
                                                  [&](LookupCaptureOutcome early) { handed.push_back(std::move(early)); });
    ASSERT_EQ(handed.size(), 1u);
    const auto& early = std::get<LookupWordFound>(handed[0].candidate);
    EXPECT_EQ(early.term, c.term);
    EXPECT_FALSE(early.ocr_context.has_value()) << "the context is not read yet";
    EXPECT_TRUE(handed[0].context_pending);
    EXPECT_EQ(handed[0].snapshot_id, 4u);
    EXPECT_GT(handed[0].timings.word_ms, 0);
    EXPECT_EQ(handed[0].timings.recognition_ms, 0);
    EXPECT_TRUE(std::get<LookupCaptureImage>(handed[0].capture).crop.same_as(std::get<LookupCaptureImage>(out.capture).crop));

    const auto& whole = std::get<LookupWordFound>(out.candidate);
    EXPECT_TRUE(early.screen_box.has_value());
    EXPECT_EQ(early.screen_box, whole.screen_box) << "the overlay opens clear of the same word";
    EXPECT_FALSE(out.context_pending);
    EXPECT_EQ(whole.term, c.term);
    EXPECT_EQ(whole.ocr_context, c.context);
    EXPECT_EQ(whole.ocr_context, std::get<LookupWordFound>(without.candidate).ocr_context)
        << "the context is the one a lookup without the hand-off gets";
  }
}

// Crop pixels are points times the display's scale: the word's box comes back in points, where
// the overlay is placed.
// A pointer between two points puts the crop's origin there too; the word's box is still one of
// whole points, grown outwards, so the overlay's frame stands on whole points.
TEST(LookupCapture, TheWordsBoxIsGrownToWholePoints) {
  Fakes f;
  f.recognizer.answers.push_back(words_on_one_line());
  const auto out = capture_and_recognize_lookup(5, 700.5, 400.5, &f.capture, f.recognizer);
  ASSERT_TRUE(std::holds_alternative<LookupWordFound>(out.candidate));
  const auto box = std::get<LookupWordFound>(out.candidate).screen_box;
  ASSERT_TRUE(box.has_value());
  for (const double v : {box->x, box->y, box->width, box->height}) EXPECT_EQ(v, std::floor(v)) << v;
}

TEST(LookupCapture, TheWordsBoxIsInPointsOnAScaledDisplay) {
  Fakes f(2.0);
  // The crop of 640 x 360 pixels starts at (540, 310) points; the pointer is at (320, 180) pixels.
  f.recognizer.answers.push_back(
      RecognizedText{{RecognizedLine{"tall", 0.9f, {{"tall", 280, 140, 120, 80, 0.9f}}}}});
  const auto out = capture_and_recognize_lookup(3, 700, 400, &f.capture, f.recognizer);
  const auto& word = std::get<LookupWordFound>(out.candidate);
  EXPECT_EQ(word.term, "tall");
  EXPECT_EQ(word.screen_box, (RectF{680, 380, 60, 40}));
}

TEST(LookupCapture, TheHandedOnWordStands) {
  {
    SCOPED_TRACE("the recognition fails after the pointer's line was read");
    Fakes f;
    FailsAfterTheFocusLine recognizer;
    int handed = 0;
    const auto out = capture_and_recognize_lookup(2, 700, 400, &f.capture, recognizer, {}, {},
                                                  [&](LookupCaptureOutcome) { ++handed; });
    EXPECT_EQ(handed, 1);
    const auto& word = std::get<LookupWordFound>(out.candidate);
    EXPECT_EQ(word.term, "beta");
    EXPECT_FALSE(word.ocr_context.has_value());
    ASSERT_TRUE(out.context_error.has_value());
    EXPECT_EQ(out.context_error->display, "Vision text recognition failed: timed out");
  }
  {
    SCOPED_TRACE("an engine that hands on no line: the whole outcome alone");
    Fakes f;
    f.recognizer.hands_on_focus_line = false;
    f.recognizer.answers.push_back(three_lines());
    int handed = 0;
    const auto out = capture_and_recognize_lookup(3, 700, 400, &f.capture, f.recognizer, {}, {},
                                                  [&](LookupCaptureOutcome) { ++handed; });
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(std::get<LookupWordFound>(out.candidate).ocr_context, std::string("one  two\n\nalpha [[beta]]\n\nthree four"));
  }
}

// Once the word has gone on, the lines around it wait for the hold, released from the main
// thread (or the task's stop); they are read then, and the context is the one it always was. Once
// nobody will take the context (the task stopped, the run dropped, even after it was shown), they
// are left unread, and the word comes without context.
TEST(LookupCapture, TheLinesAroundTheWordWaitForTheHold) {
  const std::optional<std::string> whole_context("one  two\n\nalpha [[beta]]\n\nthree four");
  const struct {
    const char* description;
    bool stop;                                        // the task's stop requested
    std::vector<ContextReadHold::Release> releases;   // else these, in order
    ContextReadHold::Release released_by;
    std::optional<std::string> context;
  } cases[] = {
      {"released from another thread", false, {ContextReadHold::Release::Shown}, ContextReadHold::Release::Shown,
       whole_context},
      {"the task's stop requested", true, {}, ContextReadHold::Release::Stopped, std::nullopt},
      {"the run dropped", false, {ContextReadHold::Release::Dropped}, ContextReadHold::Release::Dropped, std::nullopt},
      {"the run shown, then dropped", false,
       {ContextReadHold::Release::Shown, ContextReadHold::Release::Dropped}, ContextReadHold::Release::Shown,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Fakes f;
    f.recognizer.holds_context_lines = true;
    f.recognizer.answers.push_back(three_lines());
    // A limit far beyond any scheduling delay: the release or the stop comes first, however
    // slowly the releasing thread starts on a loaded machine.
    ContextReadHold hold{std::chrono::minutes(5)};
    std::stop_source stop;
    std::thread main_thread;
    qm::testing::LogCapture capture;
    // The last release reaches the engine while it holds the lines, as a drop may come late.
    f.recognizer.after_focus_line = [&] { main_thread.join(); };
    const auto out = capture_and_recognize_lookup(
        5, 700, 400, &f.capture, f.recognizer, {}, stop.get_token(),
        [&](LookupCaptureOutcome) {
          EXPECT_FALSE(hold.released());
          main_thread = std::thread([&] {
            if (c.stop) stop.request_stop();
            for (const auto why : c.releases) hold.release(why);
          });
        },
        &hold);
    EXPECT_EQ(f.recognizer.context_holds, 1);
    EXPECT_EQ(hold.released(), c.released_by);
    const auto held = capture.with_message("Lines around the pointer's word held");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].value("released_by"), std::string(context_hold_release_label(c.released_by)));
    const auto& word = std::get<LookupWordFound>(out.candidate);
    EXPECT_EQ(word.term, "beta");
    EXPECT_EQ(word.ocr_context, c.context);
    EXPECT_FALSE(out.context_error.has_value());
  }
}

// The crop is read in the lookup's source language, and every text of the outcome names it;
// English keeps the request and the texts it always had.
TEST(LookupCapture, ReadsInTheSourceLanguageAndNamesIt) {
  const struct {
    const char* what;
    const char* source;
    const char* request_language;
    const char* label;
    const char* no_word_reason;
  } cases[] = {
      {"English, as before", "en", "en-US", "Apple Vision OCR (English)",
       "No readable English word was found near the cursor."},
      {"German", "de", "de", "Apple Vision OCR (German)", "No readable German word was found near the cursor."},
      {"Simplified Chinese", "zh-Hans", "zh-Hans", "Apple Vision OCR (Chinese (Simplified))",
       "No readable Chinese (Simplified) word was found near the cursor."},
      {"a code outside the table reads English", "nl", "en-US", "Apple Vision OCR (English)",
       "No readable English word was found near the cursor."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes f;
    f.recognizer.answers.push_back(words_on_one_line());
    const auto found = capture_and_recognize_lookup(1, 700, 400, &f.capture, f.recognizer, {}, {}, {}, nullptr, {.source_language = c.source});
    ASSERT_EQ(f.recognizer.requests.size(), 1u);
    EXPECT_EQ(f.recognizer.requests[0].language, c.request_language);
    EXPECT_EQ(found.recognition_language, c.request_language);
    EXPECT_EQ(std::get<LookupWordFound>(found.candidate).source_label, c.label);

    f.recognizer.answers.push_back(RecognizedText{});
    const auto missed = capture_and_recognize_lookup(2, 700, 400, &f.capture, f.recognizer, {}, {}, {}, nullptr, {.source_language = c.source});
    EXPECT_EQ(no_word(missed).reason, c.no_word_reason);
    EXPECT_FALSE(no_word(missed).missing_model);
  }
}

// A language whose model is not installed: the lookup says so, with no word and without the
// failure prefix, and the overlay shows the sentence in place of its no-word text.
TEST(LookupCapture, AMissingModelIsSaidAsItIsWithNoWord) {
  Fakes f;
  const std::string sentence = "Text recognition for Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn).";
  f.recognizer.answers.push_back(qm::Err{qm::platform::RecognitionError{sentence, sentence, true}});
  bool handed_on = false;
  const auto out = capture_and_recognize_lookup(
      1, 700, 400, &f.capture, f.recognizer, {}, {}, [&](LookupCaptureOutcome) { handed_on = true; }, nullptr, {.source_language = "ja"});
  EXPECT_FALSE(handed_on);
  const LookupNoWord& missed = no_word(out);
  EXPECT_EQ(missed.reason, sentence);
  EXPECT_TRUE(missed.missing_model);
  EXPECT_EQ(missed.source_label, "Apple Vision OCR miss");
  EXPECT_FALSE(out.permission_error.has_value());
  EXPECT_TRUE(std::holds_alternative<LookupCaptureImage>(out.capture)) << "the crop is kept for Ask AI about screen";

  // Any other failure keeps its prefix.
  f.recognizer.answers.push_back(qm::Err{ScriptedTextRecognizer::error("timed out")});
  const auto failed = capture_and_recognize_lookup(2, 700, 400, &f.capture, f.recognizer, {}, {}, {}, nullptr, {.source_language = "ja"});
  EXPECT_EQ(no_word(failed).reason, "Vision recognition failed: Vision text recognition failed: timed out");
  EXPECT_FALSE(no_word(failed).missing_model);
}

namespace {
// Records the language of each check in one; fails those with `language_model_error` when set.
class LanguageCheckRecorder final : public qm::platform::TextRecognizer {
 public:
  ScriptedTextRecognizer english;  // check_model's answer and count
  std::optional<qm::platform::RecognitionError> language_model_error;
  std::vector<std::string> checked_languages;

  qm::Result<RecognizedText, qm::platform::RecognitionError> recognize(
      const qm::platform::RgbaView& image, const qm::platform::RecognitionRequest& request) override {
    return english.recognize(image, request);
  }
  qm::platform::RecognizerLabels labels() const override { return english.labels(); }
  qm::Result<void, qm::platform::RecognitionError> check_model() override { return english.check_model(); }
  qm::Result<void, qm::platform::RecognitionError> check_model_for(std::string_view language) override {
    checked_languages.emplace_back(language);
    if (language_model_error) return qm::Err{*language_model_error};
    return {};
  }
};
}  // namespace

// The start-up checks text recognition with the engine of the saved reading language, so that the
// warm-up at Ready keeps it rather than making one more; English's own check (and so its sentence
// for the user) wherever English is read, its data is missing, or the language's model is missing
// or does not load.
TEST(LookupCapture, TheStartUpChecksTheModelOfTheSavedReadingLanguage) {
  const std::string english_missing = "Text recognition needs Tesseract's English data (Debian: tesseract-ocr-eng).";
  const auto no_tessdata = std::filesystem::temp_directory_path() / "quimbral-check-no-tessdata";
  std::filesystem::create_directories(no_tessdata);
  const struct {
    const char* what;
    const char* source;
    bool data_folder_empty;
    bool language_loads;
    std::vector<std::string> checked_languages;
    int english_checks;
  } cases[] = {
      {"English", "en", false, true, {}, 1},
      {"German", "de", false, true, {"de"}, 0},
      {"Japanese, read without English", "ja", false, true, {"ja"}, 0},
      {"a code outside the table reads English", "nl", false, true, {}, 1},
      {"a German model that does not load", "de", false, false, {"de"}, 1},
      {"no English data: English's sentence", "ja", true, true, {}, 1},
  };
  const char* saved = std::getenv("TESSDATA_PREFIX");
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.data_folder_empty) ::setenv("TESSDATA_PREFIX", no_tessdata.c_str(), 1);
    LanguageCheckRecorder recognizer;
    if (c.data_folder_empty) recognizer.english.model_error = qm::platform::RecognitionError{english_missing, english_missing};
    if (!c.language_loads) recognizer.language_model_error = ScriptedTextRecognizer::error("could not load");
    const auto checked = check_recognition_model(recognizer, c.source);
    EXPECT_EQ(recognizer.checked_languages, c.checked_languages);
    EXPECT_EQ(recognizer.english.model_checks, c.english_checks);
    EXPECT_EQ(checked.has_value(), !c.data_folder_empty);
    if (!checked) {
      EXPECT_EQ(checked.error().message, english_missing);
    }
    if (restore) {
      ::setenv("TESSDATA_PREFIX", restore->c_str(), 1);
    } else {
      ::unsetenv("TESSDATA_PREFIX");
    }
  }
  std::filesystem::remove_all(no_tessdata);
}
