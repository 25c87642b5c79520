#pragma once
// Text recognition with Tesseract 5 (LSTM engine, English model). Each worker thread keeps one warm
// engine of its own: an engine must never be used by two threads at once, and making one costs
// about 100 ms plus a slow first recognition.
#include "platform/text_recognizer.h"

namespace qm::platform {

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

}  // namespace qm::platform
