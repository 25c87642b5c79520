#pragma once
// Text recognition with Tesseract 5 (LSTM engine, English model). Each thread keeps one warm engine
// of its own: an engine must never be used by two threads at once, and making one costs about
// 100 ms plus a slow first recognition.
//
// A crop is read line by line: each text line is copied into a strip of its own and read as a
// single line. The line at the focus (the pointer) is found from the ink rows around it, with no
// layout pass, and read first on the calling thread while a context worker at the lowest priority,
// with its own engine, reads the lines around it (only on a core nothing else wants, and, when
// the caller holds them, once it lets them go); a request for every line lays the crop out on a
// line worker alongside. Where the rows cannot tell the focus's line apart, a worker lays
// the whole crop out while the calling thread lays out only the rows around the focus and reads the
// line it finds there; that read is kept where the whole crop's layout gives the same strip of the
// same pixels (so the words are those of laying the crop out first), else the layout's strip is
// read. Reading whole lines is what makes this fast: a dense crop costs about one line's
// time, where reading the whole crop in one pass costs six to eight times that.
//
// The grey images, line boxes, strips and the reading order come from qm-ocr-prep
// (qm/ocr_prep.h, qm/ocr_band.h), the engines and their worker threads from tesseract_engines.h, the
// reads of single lines and their batches from tesseract_line_reads.h; this class orders the reads.
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "platform/text_recognizer.h"

namespace qm::platform {

class EnginePool;      // platform/linux/tesseract_engines.h
struct TesseractModel;  // platform/linux/tesseract_engines.h

// Defaults measured with bench_ocr on the rendered corpus (96 crops of 320 x 180: DejaVu Sans,
// Liberation Sans and Serif at 11/13/15/18 px, two light and two dark schemes; 5824 words; one
// thread, OMP_THREAD_LIMIT=1; median / p90 time per crop, words read exactly), whole-crop reads:
//   1x                     89 / 139 ms   97.58 %
//   1.5x bilinear         124 / 158 ms   99.21 %
//   2x bilinear           159 / 204 ms   99.59 %   <- chosen
//   2x nearest            155 / 202 ms   99.14 %
//   3x bilinear           185 / 247 ms   99.69 %
//   2x bilinear, PSM 3    172 / 233 ms   99.59 %;  PSM 11: 175 / 219 ms, 99.59 %
// 3x buys 0.1 point for 16 % more time; nearest-neighbour scaling loses half a point.
struct TesseractOptions {
  // Crops narrower than this many pixels are scaled up by `upscale` before recognition (small UI
  // text reads markedly better at twice its size); wider ones (high-density displays) as they are.
  std::uint32_t upscale_below_width = 480;
  double upscale = 2.0;
  bool smooth_upscale = true;      // bilinear; nearest-neighbour when false
  int page_segmentation_mode = 6;  // the whole-crop read: a single uniform block of text
  // Line reads; false reads every crop whole, as one block (the benchmark's comparison).
  bool line_first = true;
  // Worker threads that read the other lines, each with its own engine (about 25 MB each); at most
  // one fewer than the cores the process may run on, so the line at the focus keeps a core.
  std::size_t line_workers = 3;
  // Worker threads at the lowest priority (EnginePriority::Background), each with its own engine,
  // that alone read the lines around the focus: only the OCR context wants those, so they take
  // no core that the user's programs or the pointer's line want, and the calling thread waits for
  // them (for 150 ms at most, then it reads what is left itself). One by default: a
  // lookup reads one line above and one below its own, and each engine holds 15 to 40 MB. 0: the
  // line workers and the calling thread read them, as before (the benchmark's comparison).
  std::size_t context_workers = 1;
  // Where the rows around the focus tell no line apart: the rows within a sixth of the crop's
  // height of it are laid out and their line at the focus read while a worker lays out the whole
  // crop, and that read is kept where the whole crop's layout gives the same strip. False lays the
  // whole crop out first (the benchmark's comparison).
  bool rows_first = true;
  // When the colours at the focus look wrong (see FocusDoubt), read the whole crop's way as well
  // and keep the better line. False trusts the focus always (the benchmark's comparison).
  bool doubt_focus = true;
  // Pixels (at the scaled size) kept around a line's box when it is copied into its strip: none
  // cuts off ascenders and descenders, much more takes in the neighbouring lines.
  int strip_margin = 6;
  std::string data_path;  // empty: the library's default tessdata folder
};

class TesseractTextRecognizer final : public TextRecognizer {
 public:
  explicit TesseractTextRecognizer(TesseractOptions options = {});
  ~TesseractTextRecognizer() override;
  // Reads in the request's language (a source language code, or "en-US"), with its models (see
  // recognition_languages.h); a language whose model file is missing fails at once with the
  // user's sentence, `missing_model` set.
  Result<RecognizedText, RecognitionError> recognize(const RgbaView& image, const RecognitionRequest& request) override;
  RecognizerLabels labels() const override;
  RecognizerLabels labels_for(std::string_view language) const override;
  // Opens the English model's files without making an engine (see check_model_loads).
  Result<void, RecognitionError> check_model() override;
  Result<void, RecognitionError> check_model_for(std::string_view language) override;
  // Makes this thread's engine and every line worker's for the language, at the same time, and
  // runs one small recognition on each, so the first real lookup in it is not slow (the context
  // workers warm theirs meanwhile, unwaited: at their priority a busy machine would hold them up).
  // Blocks until all are warm, or returns early (with success) once `stop` is requested. This
  // thread keeps its engines of the last two languages, each worker its engine of the last
  // (kEnginesPerThread).
  Result<void, RecognitionError> warm_language(std::string_view language, std::stop_token stop) override;
  // Both pools at once: the line workers and the context workers.
  bool stop_workers(std::chrono::milliseconds limit) override;
  // warm_language for English.
  [[nodiscard]] Result<void, RecognitionError> warm_up(std::stop_token stop = {});

  [[nodiscard]] const TesseractOptions& options() const { return options_; }

 private:
  [[nodiscard]] Result<TesseractModel, RecognitionError> model_for(std::string_view language) const;

  TesseractOptions options_;
  std::unique_ptr<EnginePool> engines_;  // the line workers; none with whole-crop reads
  std::unique_ptr<EnginePool> context_engines_;  // the context workers; none with whole-crop reads
};

}  // namespace qm::platform
