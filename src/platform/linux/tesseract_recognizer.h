#pragma once
// Text recognition with Tesseract 5 (LSTM engine, English model). Each worker thread keeps one warm
// engine of its own: an engine must never be used by two threads at once, and making one costs
// about 100 ms plus a slow first recognition.
#include "platform/text_recognizer.h"

namespace qm::platform {

// Defaults measured with bench_ocr on the rendered corpus (96 crops of 320 x 180: DejaVu Sans,
// Liberation Sans and Serif at 11/13/15/18 px, two light and two dark schemes; 5824 words; one
// thread, OMP_THREAD_LIMIT=1; median / p90 time per crop, words read exactly):
//   1x                     89 / 139 ms   97.58 %
//   1.5x bilinear         124 / 158 ms   99.21 %
//   2x bilinear           159 / 204 ms   99.59 %   <- chosen
//   2x nearest            155 / 202 ms   99.14 %
//   3x bilinear           185 / 247 ms   99.69 %
//   2x bilinear, PSM 3    172 / 233 ms   99.59 %;  PSM 11: 175 / 219 ms, 99.59 %
// 3x buys 0.1 point for 16 % more time; nearest-neighbour scaling loses half a point. With a
// focus point (the lookup's pointer) the colour-distance grey reads the same 99.59 % at about the
// same time, and also reads selected text, which the whole-crop rule turns into noise.
struct TesseractOptions {
  // Crops narrower than this many pixels are scaled up by `upscale` before recognition (small UI
  // text reads markedly better at twice its size); wider ones (high-density displays) as they are.
  std::uint32_t upscale_below_width = 480;
  double upscale = 2.0;
  bool smooth_upscale = true;  // bilinear; nearest-neighbour when false
  int page_segmentation_mode = 6;  // a single uniform block of text
  std::string data_path;           // empty: the library's default tessdata folder
};

class TesseractTextRecognizer final : public TextRecognizer {
 public:
  explicit TesseractTextRecognizer(TesseractOptions options = {});
  Result<RecognizedText, RecognitionError> recognize(const RgbaView& image, const RecognitionRequest& request) override;
  RecognizerLabels labels() const override;
  // Makes this thread's engine and runs one small recognition, so the first real one is not slow.
  [[nodiscard]] Result<void, RecognitionError> warm_up();

  [[nodiscard]] const TesseractOptions& options() const { return options_; }

 private:
  TesseractOptions options_;
};

// Grey, dark text on a light background whatever the crop's polarity: the most frequent grey is
// taken as the background, and the image is inverted when the pixels that differ clearly from it
// are lighter. Exposed for tests and the benchmark.
[[nodiscard]] std::vector<std::uint8_t> normalized_grey(const RgbaView& image);

// The same around a point of interest: the background is the colour found most often next to the
// point, every pixel becomes darker the further its colour is from that background, and what lies
// outside the background's connected region is blanked. This reads selected text (white on blue)
// and light text in dark side panels, which a rule for the whole crop gets wrong. Empty when the
// point lies outside the image.
[[nodiscard]] std::vector<std::uint8_t> grey_around_point(const RgbaView& image, double x, double y);

}  // namespace qm::platform
