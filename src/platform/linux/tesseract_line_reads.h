#pragma once
// Lines read with Tesseract: one strip or a whole image read into lines, the layout pass that
// finds the lines, the batches of reads the pool's workers share with the calling thread, and the
// scaled plane and boxes they are read in. Internal to the recognizer.
#include <tesseract/publictypes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <string>
#include <vector>

#include "platform/linux/tesseract_engines.h"
#include "platform/text_recognizer.h"
#include "platform/word_split.h"
#include "qm/ocr_prep.h"

namespace qm::platform {

// The rows from `first_row` up to `end_row` of the grey image (width x height) doubled smoothly,
// written into `out` (2 width x 2 height): the very pixels QImage::scaled gives with
// Qt::SmoothTransformation at twice the size, made without its trips to and from 32-bit colour.
void smooth_double_rows(const std::uint8_t* grey, int width, int height, std::uint8_t* out, int first_row,
                        int end_row);
// The grey image (width x height) scaled by `factor` when above 1, smoothly or not.
ocr_prep::GreyPlane scaled_plane(const std::vector<std::uint8_t>& grey, int width, int height, double factor,
                                 bool smooth);
// A side of `length` pixels at the reading size, as scaled_plane scales it.
int scaled_length(int length, double factor);
// The plane scaled_plane makes, with only the rows of the scaled plane from `first_row` up to
// `end_row` filled (the rest white), scaled from those source rows and a few on either side: at
// a whole-number factor they are the same pixels as the whole plane's. At another factor the
// sampling depends on where the rows start, and the whole plane is made.
ocr_prep::GreyPlane scaled_rows(const std::vector<std::uint8_t>& grey, int width, int height, double factor,
                                bool smooth, int first_row, int end_row);
// A crop's box in the pixels of a plane scaled by `factor`, widened to whole pixels.
ocr_prep::LineBox scaled_box(const ocr_prep::LineBox& b, double factor);
// 1 when one of the words lies at (fx, fy), within 3 pixels; else 0.
float fit_to_focus(const std::vector<VisionWord>& words, double fx, double fy);

// How the characters of a model's text are set: Korean, Chinese and Japanese fill square cells.
[[nodiscard]] ocr_prep::LineScript line_script(std::string_view models);

// One line as the engine read it, symbols in pixels of the plane.
struct ReadLine {
  std::string text;
  float confidence = 0;
  std::vector<RecognizedSymbol> symbols;
  ocr_prep::LineBox box;  // where it was read from
  double strip_ms = 0;     // cutting and cleaning its strip
  double engine_ms = 0;    // the engine's read of it
};

// Runs the engine on `pixels` (a grey image of w x h with its own stride) and collects its lines,
// moving every box by (dx, dy) into plane pixels. Symbols whose centre lies outside [keep_top,
// keep_bottom) are dropped: they belong to a neighbouring line that reached into a strip.
Result<std::vector<ReadLine>, RecognitionError> read_pixels(tesseract::TessBaseAPI& api, const std::uint8_t* pixels,
                                                           int w, int h, int stride, tesseract::PageSegMode mode,
                                                           std::chrono::steady_clock::time_point deadline,
                                                           std::chrono::milliseconds timeout, int dx, int dy,
                                                           double keep_top, double keep_bottom);

// The text lines of a plane as the engine's layout analysis finds them (sparse text: UI text runs
// come out as lines of their own), then mended and split into bands (ocr_prep::text_lines). The layout
// runs at the crop's own size, four times cheaper than at twice the size and as good at finding
// lines; the boxes are then scaled by `factor` to the plane that is read.
std::vector<ocr_prep::LineBox> layout_lines(tesseract::TessBaseAPI& api, const ocr_prep::GreyPlane& plane,
                                            double factor);

// How a strip is read. WholeRow is for Japanese: the layout ends its lines inside a character
// often enough ("一日中" read as "一日", "開いて" as "月いて"), so the strip takes in the row's ink
// across the plane's whole width and is read as one raw line, without the engine's own line
// finding. (bench_ocr --language
// ja, tuning pages, the word under the pointer right: 96.4 % as laid out, 97.6 % whole row read
// as a line, 100 % whole row read raw; plain Tesseract on the whole crop 98.8 %.)
enum class StripRead { AsLaidOut, WholeRow };

// The columns of a strip's line (its rows `core`; `pixels` w wide, dark ink on light) that
// hold ink no symbol of a read covers, in runs at least a narrow letter wide, near the word at
// column `x`: the ink of letters the engine left out of its read. The word at `x` is the run of symbols from
// one word start to the next that holds it, else the nearest; near it is within about half the
// line's height of that word or of `x`. Symbols are in strip pixels. 0: the read left nothing out.
int unread_ink_near(const std::vector<std::uint8_t>& pixels, int w, const ocr_prep::LineBox& core,
                    const std::vector<RecognizedSymbol>& symbols, double x);

// One strip of the plane read as a single line, its pieces merged into one. With `scale` above 1
// the strip alone is scaled up smoothly for the engine (its margins kept as wide as they were in
// the pixels read), and the boxes come back in the plane's pixels. With `mend_near_x`
// (a column of the plane), a read that leaves ink near the word at that column unread (letters
// the engine dropped) is read again at other sizes, and the most complete read kept.
Result<ReadLine, RecognitionError> read_strip(tesseract::TessBaseAPI& api, const ocr_prep::GreyPlane& plane,
                                               const ocr_prep::Strip& strip,
                                               std::chrono::steady_clock::time_point deadline,
                                               std::chrono::milliseconds timeout,
                                               StripRead how = StripRead::AsLaidOut, double scale = 1.0,
                                               std::optional<double> mend_near_x = std::nullopt);

// While held, a read that has not begun waits before it begins (one under way goes on). Any thread.
class ReadHold {
 public:
  void hold();
  void release();
  void wait_while_held();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// The lines the workers read: each strip's reading lands at its index, written once by the
// thread that read it and looked at only after the batch's wait.
struct LineReads {
  std::shared_ptr<const ocr_prep::GreyPlane> plane;
  std::vector<ocr_prep::Strip> strips;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds timeout{0};
  std::vector<std::optional<Result<ReadLine, RecognitionError>>> results;
  ReadHold hold;  // the caller's, while it hands on the line at the focus
  std::stop_token stop;  // once requested, a read not yet begun is left unread
  std::atomic<std::size_t> begun{0};  // reads begun so far, on any thread
  // Set (after its result) once a strip's read has finished; made by line_batch, one per strip.
  // A caller that stops waiting looks only at the results of finished reads.
  std::unique_ptr<std::atomic<bool>[]> done;
};

// A batch reading every strip of `reads` (which must have its strips and results by then).
std::shared_ptr<EngineBatch> line_batch(const std::shared_ptr<LineReads>& reads, const TesseractModel& model);

// Whether a layout line lies in the band's rows (its centre row within them) and overlaps it
// sideways; and whether it lies wholly within the band's columns (with `slack`): such a line is
// already read. One that reaches further is read too, and its symbols within the band left out.
bool meets_band(const ocr_prep::LineBox& line, const ocr_prep::LineBox& band);
bool covered_by(const ocr_prep::LineBox& line, const ocr_prep::LineBox& band, int slack);

// The layout pass for the lines other than the pointer's, on a worker while the caller reads the
// pointer's line: it lays out the crop, leaves out the lines the pointer's band covers, and hands
// the others to the workers (`lines`), nearest rows first. Written by the worker that runs it,
// looked at by the caller only after the layout batch's wait.
struct LayoutForOthers {
  std::vector<std::uint8_t> grey;  // the crop's own size, as the layout reads it
  int width = 0, height = 0;
  double factor = 1.0;
  double upscale = 1.0;    // the plane is scaled_plane's of `grey` by this, smoothly or not
  bool smooth = true;
  ocr_prep::LineBox band;  // the pointer's line, in plane pixels
  int strip_margin = 0;
  TesseractModel model;
  std::shared_ptr<LineReads> reads;  // its plane is made by the worker, scaled from `grey`
  std::shared_ptr<EngineBatch> lines;
  std::atomic<bool> abandoned{false};
};

// A batch of one: the layout pass of `job`, which then shares its line batch with `engines`.
std::shared_ptr<EngineBatch> layout_batch(const std::shared_ptr<LayoutForOthers>& job, EnginePool& engines);

// The whole crop's layout on a worker while the caller reads the pointer's line as a layout of
// only the rows around the pointer finds it: the layout's lines with their icons cleared from the
// plane, the line at the focus, and the other lines handed to the workers nearest first, as the
// caller hands them on after a layout of its own. Written by the worker that runs it, looked at
// by the caller only after the batch's wait.
struct LayoutAtFocus {
  std::vector<std::uint8_t> grey;  // the crop's own size, as the layout reads it
  int width = 0, height = 0;
  double factor = 1.0;   // the layout's boxes to plane pixels
  double upscale = 1.0;  // the plane is scaled_plane's of `grey` by this, smoothly or not
  bool smooth = true;
  double focus_x = 0, focus_y = 0, grow = 0;  // in plane pixels, as ocr_prep::line_at takes them
  std::optional<std::size_t> context_lines;
  int strip_margin = 0;
  TesseractModel model;
  std::shared_ptr<LineReads> reads;  // the other lines, read in `plane`
  std::shared_ptr<EngineBatch> lines;
  bool read_lines = true;  // the worker shares `lines` once laid out; else the caller, later
  std::shared_ptr<ocr_prep::GreyPlane> plane;  // the whole crop's at the reading size, icons cleared
  std::vector<ocr_prep::LineBox> boxes;
  std::optional<std::size_t> focus_line;
  std::atomic<bool> abandoned{false};
};

// A batch of one: the layout pass of `job`, which then makes the other lines' batch and, with
// `read_lines`, shares it with `engines` (the pool that reads the other lines).
std::shared_ptr<EngineBatch> focus_layout_batch(const std::shared_ptr<LayoutAtFocus>& job, EnginePool& engines);

}  // namespace qm::platform
