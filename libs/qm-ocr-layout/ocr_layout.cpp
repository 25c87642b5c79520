/*
 * Rebuilds the look of recognised words in plain text. render_ocr_layout_text drops blank words,
 * sorts the rest by vertical centre, and has group_layout_lines gather them into lines ordered
 * from left to right. It then picks the window of lines around the target and measures one
 * character width and one left edge for that window, which render_line uses to turn pixel
 * positions into columns. Each step relies on the order left by the one before it, and coordinates
 * that are not finite are filtered out or mapped to zero where counts are computed.
 */
#include "qm/ocr_layout.h"

#include <algorithm>
#include <cmath>

#include "qm/text.h"

namespace qm::ocr_layout {
namespace {

double center_of(const OcrLayoutWord& w) { return w.y + w.height / 2.0; }

// Strict "less" that treats NaN as equal to everything, as the sorts require.
bool less(double a, double b) { return a < b; }

std::size_t column_for(double x, double min_x, double char_width) {
  const double quotient = (x - min_x) / char_width;
  // Settles NaN, infinite and negative quotients before the cast to an unsigned type. With min_x
  // 10 and a character width of 8, x = 50 gives column 5.
  if (!std::isfinite(quotient) || quotient <= 0) return 0;
  const double rounded = std::round(quotient);  // half away from zero
  return rounded >= static_cast<double>(kColumnCap) ? kColumnCap : static_cast<std::size_t>(rounded);
}

std::optional<double> median_char_width(const std::vector<LayoutLine>& lines, std::size_t first, std::size_t last) {
  std::vector<double> widths;
  for (std::size_t i = first; i <= last; ++i) {
    for (const auto& w : lines[i].words) {
      // Counts characters rather than bytes, so accented or CJK text does not appear narrower than
      // it is: 40 px over 5 characters is 8.
      const std::size_t chars = text::count_code_points(w.word.text);
      if (chars == 0) continue;
      const double q = w.word.width / static_cast<double>(chars);
      if (std::isfinite(q) && q > 0) widths.push_back(q);
    }
  }
  if (widths.empty()) return std::nullopt;
  std::sort(widths.begin(), widths.end());
  return widths[widths.size() / 2];  // the upper middle value for an even count
}

std::size_t blank_lines_between(const LayoutLine& previous, const LayoutLine& current) {
  // fmin and fmax ignore a NaN operand, so the first real coordinate replaces this start value. If
  // none is real, the gap stays NaN and becomes 0 below.
  double top = NAN;
  for (const auto& w : current.words) top = std::fmin(top, w.word.y);
  double bottom = NAN;
  for (const auto& w : previous.words) bottom = std::fmax(bottom, w.word.y + w.word.height);
  double gap = top - bottom;
  if (!(gap > 0)) gap = 0;  // negative overlap and NaN alike
  const double divisor = std::fmax(std::fmax(previous.height, current.height), kMinimumGapDivisor);
  const double quotient = std::round(gap / divisor);
  if (!std::isfinite(quotient) || quotient <= 0) return 0;
  return quotient >= static_cast<double>(kBlankLineCap) ? kBlankLineCap : static_cast<std::size_t>(quotient);
}

std::string render_line(const LayoutLine& line, double min_x, double char_width) {
  std::string out;
  std::size_t position = 0;
  const auto& words = line.words;
  for (std::size_t i = 0; i < words.size();) {
    const std::size_t column = column_for(words[i].word.x, min_x, char_width);
    if (i == 0) {
      out.append(column, ' ');
      position = column;
    } else {
      // A word whose column is already taken still gets one space, so words never run together.
      // After "Hello" at column 0 the position is 5, and a next word at column 5 starts at 6.
      const std::size_t spaces = column > position ? column - position : 1;
      out.append(spaces, ' ');
      position += spaces;
    }
    if (words[i].word.is_target) {
      std::string joined(words[i].word.text);
      std::size_t j = i + 1;
      // Neighbouring target words share one pair of markers, as in "[[New York]]", with single
      // spaces whatever their distance.
      for (; j < words.size() && words[j].word.is_target; ++j) {
        joined += ' ';
        joined += words[j].word.text;
      }
      out += kTargetOpen;
      out += joined;
      out += kTargetClose;
      position += text::count_code_points(joined);  // the markers take no columns
      i = j;
    } else {
      out += words[i].word.text;
      position += text::count_code_points(words[i].word.text);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::vector<LayoutLine> group_layout_lines(const std::vector<IndexedLayoutWord>& sorted_words) {
  std::vector<LayoutLine> lines;
  for (const auto& w : sorted_words) {
    const double center = center_of(w.word);
    if (!lines.empty()) {
      LayoutLine& line = lines.back();  // only the most recent line is ever compared
      // Heights of 12 and 20 allow 15 px between centres; two words 10 px tall would allow 7.5, so
      // the minimum of 8 applies.
      const double tolerance =
          std::fmax(kLineToleranceFactor * std::fmax(line.height, w.word.height), kMinimumLineTolerance);
      if (std::fabs(center - line.center_y) <= tolerance) {
        const double n = static_cast<double>(line.words.size());
        // The mean moves with each word: centres 100 and 110 give 105, and the next word is
        // measured against that.
        line.center_y = (line.center_y * n + center) / (n + 1.0);
        line.height = std::fmax(line.height, w.word.height);
        line.words.push_back(w);
        continue;
      }
    }
    lines.push_back(LayoutLine{{w}, center, w.word.height});
  }
  // Words arrived in order of centre, so a line is put in reading order only once it is complete;
  // render_line needs this for its columns and for joining targets.
  for (auto& line : lines) {
    std::stable_sort(line.words.begin(), line.words.end(), [](const auto& a, const auto& b) {
      if (less(a.word.x, b.word.x)) return true;
      if (less(b.word.x, a.word.x)) return false;
      return a.index < b.index;
    });
  }
  return lines;
}

std::optional<std::string> render_ocr_layout_text(const std::vector<OcrLayoutWord>& words,
                                                  std::size_t context_lines) {
  std::vector<IndexedLayoutWord> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view trimmed = text::trim(words[i].text);
    if (trimmed.empty()) continue;
    OcrLayoutWord w = words[i];
    w.text = trimmed;
    // Keeps the position in the caller's list, not in the filtered one, for breaking ties.
    kept.push_back({w, i});
  }
  // Past this point there is at least one line, which keeps lines.size() - 1 below from wrapping.
  if (kept.empty()) return std::nullopt;

  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    const double ca = center_of(a.word), cb = center_of(b.word);
    if (less(ca, cb)) return true;
    if (less(cb, ca)) return false;
    if (less(a.word.x, b.word.x)) return true;
    if (less(b.word.x, a.word.x)) return false;
    return a.index < b.index;
  });
  const std::vector<LayoutLine> lines = group_layout_lines(kept);

  std::size_t first = 0, last = lines.size() - 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool has_target =
        std::any_of(lines[i].words.begin(), lines[i].words.end(), [](const auto& w) { return w.word.is_target; });
    // The first line holding a target fixes the window; targets on other lines are marked only if
    // they fall inside it.
    if (has_target) {
      first = i > context_lines ? i - context_lines : 0;
      last = std::min(lines.size() - 1, i + context_lines);
      break;
    }
  }

  // Measured over the window alone, so text of another size elsewhere does not change the
  // indentation.
  const std::optional<double> char_width = median_char_width(lines, first, last);
  if (!char_width) return std::nullopt;
  double min_x = NAN;
  for (std::size_t i = first; i <= last; ++i)
    for (const auto& w : lines[i].words) min_x = std::fmin(min_x, w.word.x);

  std::vector<std::string> output;
  for (std::size_t i = first; i <= last; ++i) {
    // Each empty string becomes one blank line when the output is joined with newlines.
    if (i > first) output.insert(output.end(), blank_lines_between(lines[i - 1], lines[i]), std::string());
    output.push_back(render_line(lines[i], min_x, *char_width));
  }
  if (output.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i) joined += '\n';
    joined += output[i];
  }
  return joined;
}

}  // namespace qm::ocr_layout
