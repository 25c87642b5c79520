#pragma once
// The image steps before text recognition, on plain pixels: a grey image with dark text on a
// light background (for the whole crop, or for the colours around a point of interest), the text
// lines' boxes mended and split into bands, the solid icons beside labels blanked, and each
// line's strip with its neighbours kept out. No engine: the recognizer lays out and reads; these
// steps decide what it is given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::ocr_prep {

// RGBA pixels (4 bytes each, R first), rows `bytes_per_line` apart. Not owned.
struct RgbaView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_line = 0;
};

// A grey image, one byte per pixel, rows without padding.
struct GreyPlane {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  [[nodiscard]] const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * width; }
};

// Grey, dark text on a light background whatever the crop's polarity: the most frequent grey is
// taken as the background, and the image is inverted when the pixels that differ clearly from it
// are lighter.
[[nodiscard]] std::vector<std::uint8_t> normalized_grey(const RgbaView& image);

// Why the colours around a point of interest cannot be trusted to tell ink from background.
enum class FocusDoubt {
  None,
  // The colour taken as the background is the ink of large or bold text: the region it fills is
  // made of strokes, not of a surface around the text.
  InkAsBackground,
  // The background's region stops where its colour drifts (a gradient, a picture) or breaks up
  // (the grain of a photograph), not at an edge, so text beyond that point would be blanked.
  RegionCutShort,
};

struct FocusGrey {
  std::vector<std::uint8_t> grey;  // empty when the point lies outside the image
  FocusDoubt doubt = FocusDoubt::None;
};

// The same around a point of interest: the background is the colour found most often next to the
// point, every pixel becomes darker the further its colour is from that background, and what lies
// outside the background's connected region is blanked. This reads selected text (white on blue)
// and light text in dark side panels, which a rule for the whole crop gets wrong; `doubt` says
// when it is likely to be wrong itself.
[[nodiscard]] FocusGrey grey_around_point(const RgbaView& image, double x, double y);
// The same with the other background at the point: the most frequent colour over the word's box
// around the point that is clearly apart from the colour right next to it. Where that colour is
// the ink (a bold label, light on a filled button), this is the word's real background. Empty
// when there is no such colour.
[[nodiscard]] FocusGrey grey_of_word_background(const RgbaView& image, double x, double y);
// The same on the surface around small letters that fill the window next to the point, so that no
// colour repeats there ("Mute" at 12 px on a grey button, each pixel between the strokes a shade
// of its own, in colour fringes with subpixel antialiasing): the most frequent colour of the
// 25 x 25 window on the point, where it covers a quarter of it, and its region is a shape of its
// own, clear of the image's edges (a button, a chip), holding the letters as a background does.
// Empty where there is no such surface, or where a colour repeats next to the point.
[[nodiscard]] FocusGrey grey_of_surface_around_letters(const RgbaView& image, double x, double y);

// The grey images a crop is read from. The colours at the focus decide what is ink, unless
// there is no focus, or the colours there are in doubt (and `doubt_focus`); then the whole crop's
// rule decides (`primary`), and the focus's grey is kept as `alternate`, for a second reading of
// the focus's line (when the colour at the focus is the ink, the grey on the word's other
// background, if that one is not in doubt). `polarity` says which way was taken, for logs: "focus", "whole crop", or
// "whole crop and focus (ink as background)" / "(background cut short)".
struct CropGrey {
  std::vector<std::uint8_t> primary;
  std::vector<std::uint8_t> alternate;  // empty unless the focus was in doubt
  FocusDoubt doubt = FocusDoubt::None;  // the doubt about the colours at the focus
  // The alternate is the grey on the surface around small letters at the focus
  // (grey_of_surface_around_letters), where the focus's own region was cut short.
  bool alternate_on_surface = false;
  std::string polarity;
};
[[nodiscard]] CropGrey crop_grey(const RgbaView& image, const std::optional<std::pair<double, double>>& focus,
                                 bool doubt_focus);

// A text line's box (x, y, width, height) in pixels of a grey image.
struct LineBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LineBox&) const = default;
};

// The rows between blank rows of `box`, each band at least half as tall as the tallest, so that a
// box the layout drew over two tightly spaced lines becomes two, while accents, dots and
// underlines stay with their line. A band whose text changes size sharply (a large word, then
// small text on its baseline) is cut where the size changes.
[[nodiscard]] std::vector<LineBox> split_line_bands(const std::uint8_t* grey, int width, int height,
                                                    const LineBox& box);
// The layout's text-line boxes mended where the layout misjudged tightly set lines: a box drawn
// over two rows is cut between them, and pieces of one row (the layout breaks tight lines at
// random words) become one box again. Boxes of clearly different heights, or far apart sideways,
// are left apart.
[[nodiscard]] std::vector<LineBox> mend_line_boxes(const std::uint8_t* grey, int width, int height,
                                                   std::vector<LineBox> boxes);

// The layout's boxes (`found`, in pixels of `plane`) as the lines to read: mended, split into
// bands, each reaching on over the rest of a word its end cuts, scaled by `factor` (outwards) to
// the plane that is read, and sorted by their centre row, then from the left.
[[nodiscard]] std::vector<LineBox> text_lines(const GreyPlane& plane, std::vector<LineBox> found, double factor);

// How a line's characters are set: letters of their own widths, or characters filling square
// cells (Korean, Chinese, Japanese), whose dense ones a small size fills solid.
enum class LineScript { Letters, SquareCells };

// The solid blobs among a line's ink runs (filled icons beside a label), in pixels of `grey`;
// none when the line holds nothing else, so a line of only a blob is left for the engine. In
// square cells a blob is flat inside too: a dense character keeps its strokes' shades.
[[nodiscard]] std::vector<LineBox> solid_blobs(const std::uint8_t* grey, int width, int height, const LineBox& line,
                                               LineScript script = LineScript::Letters);

// Blanks the solid blobs of each line (icons beside sidebar and toolbar labels) in the plane and
// narrows the line's box to its text. A filled square beside a label makes the engine misjudge
// the line's text height (capitals read as small letters) and adds a stray symbol.
void clear_icons(GreyPlane& plane, std::vector<LineBox>& boxes, LineScript script = LineScript::Letters);

// Columns [first, end) of a plane.
struct ColumnSpan {
  int first = 0, end = 0;
  bool operator==(const ColumnSpan&) const = default;
};

// A line's strip: its box (`core`) and the rectangle copied for reading (`copy`): the box with
// `margin` above and below and three times that sideways, clipped to a plane of width x height,
// and never reaching past the near edge of a neighbouring line above or below it. Where `own` is
// set, the copy's columns outside it are read blank: there the sideways margin takes in larger
// text beside the line on its rows (the large word before a caption), whose edge the engine reads
// as a mark of its own, over a wider image. strip_for leaves it unset.
struct Strip {
  LineBox core;
  LineBox copy;
  std::optional<ColumnSpan> own;
  bool operator==(const Strip&) const = default;
};
[[nodiscard]] Strip strip_for(const std::vector<LineBox>& boxes, std::size_t index, int width, int height, int margin);

// Whether the first letter of the word in `word` (pixels of `grey`, the word alone in its rows)
// stands as tall as a capital beside the word's small letters. The first letter is the first run
// of inked columns (no wider than it is tall: else two letters ran together); the small letters'
// top is the first row where the rest of the word has two fifths of the ink of its fullest row.
// It stands tall when it rises above that by at least 22 % of the small letters' height, and 2 px
// or more: a capital stands about a third above the x-height in DejaVu, Liberation and Noto Sans,
// a small letter's overshoot is a pixel at most. It must also be two fifths of that height wide
// (a rule beside the word is no letter), and rise so high over two fifths of its columns (a small
// letter run together with the ascender after it rises at the stem only). False for a lone letter.
[[nodiscard]] bool first_letter_stands_tall(const std::uint8_t* grey, int width, int height, const LineBox& word);

// The text row of each box (boxes sorted by centre, as the layout gives them), grouped the way
// the OCR context groups words: centres within max(0.75 x the taller height, 8 px at the crop's
// own size), where the boxes are `factor` times that size.
[[nodiscard]] std::vector<int> text_rows(const std::vector<LineBox>& boxes, double factor);

// The order the lines other than `focus_line` are read in: every line without a focus line; else
// by rows (text_rows) nearest the focus's first, in layout order within a row, and with
// `context_rows` only the rows that near the focus's.
[[nodiscard]] std::vector<std::size_t> reading_order(const std::vector<LineBox>& boxes, double factor,
                                                     std::optional<std::size_t> focus_line,
                                                     std::optional<std::size_t> context_rows);

// The box at a point: among the boxes that hold it once grown by `grow` pixels, the one whose
// centre is nearest (vertical distance counting twice), leaving out a box inside another (a piece
// of that line); none when no box holds it.
[[nodiscard]] std::optional<std::size_t> line_at(const std::vector<LineBox>& boxes, double x, double y, double grow);

}  // namespace qm::ocr_prep

namespace qm::ocr_prep {

// What separate_line_text blanked.
struct StripClearing {
  int rules = 0;       // vertical rules
  int underlines = 0;  // runs of underlines and horizontal rules
  int icons = 0;
  bool operator==(const StripClearing&) const = default;
};

// Separates a line's text, in its strip (`grey`, w x h, dark on light; the line's own box at
// `core` within it), from what touches it and is not text: vertical rules crossing the whole strip
// (a table's column lines), underlines and rules running below the baseline or in the margins, and
// solid icons beside words. Each is blanked, so the first letters after a rule or an icon are not
// read as part of it ("survey" read "vey", "icons" read "Icons").
StripClearing separate_line_text(std::uint8_t* grey, int w, int h, const LineBox& core);

}  // namespace qm::ocr_prep
