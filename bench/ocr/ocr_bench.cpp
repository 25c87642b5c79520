// Usage: bench_ocr [--scale F] [--below W] [--nearest] [--psm N] [--workers N] [--quick] [--trust-focus]
//                  [--layout-first] [--misses] [--miss-dir DIR] [--accuracy] [--desktop] [--kinds] [--speed]
//                  [--screens N] [--languages] [--language LANG] [--every-word] [--memory LANG] [--switch ROUNDS]
//                  [--browser] [--browser-dir DIR] [--every N] [--page NAME] [--split PART] [--widgets] [--prep]
//                  [--words] [--script-models]
// --languages prints only the table of the running-text languages, English among them (7.), --language LANG only its rows
// for LANG, with --every-word a pointer on every word of each page rather than eight, with
// --script-models the line floor read with Debian's script models too (Japanese, HanS, HanT); --memory LANG
// only the memory of
// the recognizer with English warm, with LANG warm beside it, and with English read again, beside
// LANG warm alone (--memory-alone LANG, in a fresh process) and plain Tesseract's two engines
// (--memory-plain LANG, in a fresh process); --switch ROUNDS only the first and
// the tenth lookup after each change of language, warmed as the lookup flow warms it, each read
// after the same pause.
// --trust-focus reads every screen by the colours at the pointer alone, as before the fallbacks;
// --layout-first lays the whole crop out before the pointer's line wherever its band is not found;
// --misses prints every word read wrong; --miss-dir also writes each missed screen there as a PNG
// with the pointer marked in red; --accuracy stops after the project corpus; --desktop
// runs only the desktop screens; --kinds only the screen kinds at each size; --speed only the
// dense corpus's times (2.); --screens sets the desktop screens per kind (6, or 3 with --quick);
// --browser runs only the browser-rendered screens (5.), from --browser-dir (the build tree's
// rendered corpus by default), every --every-th pointer (all by default, 4 with --quick), only on
// the page --page names (e.g. page-006) when given; --prep times only the preparation steps on
// the browser screens, without the engine; --words prints the word read at every pointer (and every
// word of the project corpus's crops) with its box and confidence, one a line, to compare two
// builds word by word.
// Recognition speed and accuracy, each figure next to plain Tesseract measured in the same run:
//  1. The project's corpus at every size from 11 to 18 px (its fonts and schemes, 192 crops): words
//     read exactly, per size, for our reading
//     (lines first, the pointer on the crop's middle word) and for one plain whole-crop pass.
//  2. Speed over a dense 50-crop corpus: the floor is plain Tesseract reading the pointer's line
//     alone (its true box, grey, scaled 2x, single-line mode); ours is timed to the pointer's word,
//     to the lines a lookup waits for (its line and one on each side) and to every line; and the
//     steps to the pointer's word, with how many crops had to be laid out first.
//  3. Desktop screens of several kinds (bold text, gradients, pictures, sidebars, mixed sizes,
//     tight lines, selections, buttons, menus): the word under the pointer, one row per kind.
//  4. Screen kinds (filled buttons, tinted panels, links, table cells, a large word on small text,
//     bold headers) at 1x, at device pixel ratio 2 and at 0.85x: the word under the pointer, one
//     table per size with a row per kind, ours against plain Tesseract on the same crops: the whole
//     crop for accuracy, the pointer's true line alone (as in 2.) for the time floor.
//  5. Screens rendered by Chromium (buttons, banners, cards, dashboards, tables, sidebars, mixed
//     sizes, links, bold words, hyphenated and apostrophe words, and on focus pages chip labels, a
//     word beside a large number, italic serif, small bold and grey apostrophe words; three fonts
//     at 10-16 px, light and dark, grey and subpixel antialiasing, device pixel ratio 1 and 2), the
//     word under the pointer for every target word: the tuned pages and the held-out ones (nothing
//     is tuned on these)
//     apart, one table per kind, page text size, font and antialiasing, theme and ratio, ours
//     against plain Tesseract's whole crop, and the time to the pointer's word against the floor;
//     then per kind the mean time of each step to that word (as in 2.), over every lookup that read.
//  6. Real Qt widgets drawn with Fusion in four palettes (buttons, a line edit, tabs, a group box,
//     check boxes, a table, a menu): the word under the pointer on every word, tuned and held-out
//     screens apart, one row per kind and per palette (--widgets runs only these).
// CPU time per lookup is printed too: run once as is and once with OMP_THREAD_LIMIT=1 to compare
// the recognizer's own OpenMP limit with the environment's.
#include <sys/resource.h>
#include <tesseract/baseapi.h>

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "language_table.h"
#include "browser_corpus.h"
#include "widget_corpus.h"
#include "ocr_corpus.h"
#include "platform/linux/tesseract_recognizer.h"
#include "qm/ocr_band.h"
#include "qm/ocr_prep.h"

namespace {
using qm::platform::RecognitionRequest;
using qm::platform::RgbaView;
using qm::platform::VisionWord;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}
std::string normalized(std::string s) {
  for (std::size_t p; (p = s.find("\u2019")) != std::string::npos;) s.replace(p, 3, "'");
  return s;
}
double overlap(const QRectF& a, const VisionWord& w) {
  const QRectF r = a.intersected(QRectF(w.x, w.y, w.width, w.height));
  return r.isEmpty() ? 0 : r.width() * r.height();
}
RgbaView view_of(const QImage& img) {
  return {img.constBits(), std::uint32_t(img.width()), std::uint32_t(img.height()), std::uint32_t(img.bytesPerLine())};
}
// The lookup's word choice: the first box holding the point, else the nearest centre among the
// boxes that hold it once grown by 3 px.
const VisionWord* word_at(const std::vector<VisionWord>& words, QPointF p) {
  for (const auto& w : words)
    if (p.x() >= w.x && p.x() <= w.x + w.width && p.y() >= w.y && p.y() <= w.y + w.height) return &w;
  const VisionWord* best = nullptr;
  double best_d = 0;
  for (const auto& w : words) {
    if (p.x() < w.x - 3 || p.x() > w.x + w.width + 3 || p.y() < w.y - 3 || p.y() > w.y + w.height + 3) continue;
    const double d = std::hypot(p.x() - (w.x + w.width / 2), p.y() - (w.y + w.height / 2));
    if (!best || d < best_d) best = &w, best_d = d;
  }
  return best;
}
struct Stats {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double at(double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * v.size()))];
  }
  double median() { return at(0.5); }
  double mean() const {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
  }
  double p90() { return at(0.9); }
};

// Where --miss-dir writes the missed screens; empty: nowhere.
std::string miss_dir;
bool print_words = false;  // --words
// With `timings`, also how the pointer's line was found (from the band around the pointer, from
// the rows around it, from the whole crop's layout) and how many times it was read.
void print_word(const std::string& crop_name, QPointF p, const VisionWord* w,
                const qm::platform::RecognitionTimings* timings = nullptr) {
  if (!print_words) return;
  std::string how;
  if (timings)
    how = std::string(" (") + (timings->laid_out ? "layout" : timings->rows_laid_out ? "rows" : "band") + ", " +
          std::to_string(timings->focus_reads) + " reads)";
  if (!w) std::printf("    word: %s at %.1f,%.1f: -%s\n", crop_name.c_str(), p.x(), p.y(), how.c_str());
  else
    std::printf("    word: %s at %.1f,%.1f: \"%s\" %.2f,%.2f %.2fx%.2f %.4f%s\n", crop_name.c_str(), p.x(), p.y(),
                w->text.c_str(), w->x, w->y, w->width, w->height, double(w->confidence), how.c_str());
}
void write_miss(const std::string& crop_name, const QImage& image, QPointF p) {
  if (miss_dir.empty()) return;
  QImage marked = image.convertToFormat(QImage::Format_RGB32);
  QPainter painter(&marked);
  painter.setPen(QColor(255, 0, 0));
  painter.drawLine(QPointF(p.x() - 6, p.y()), QPointF(p.x() - 2, p.y()));
  painter.drawLine(QPointF(p.x() + 2, p.y()), QPointF(p.x() + 6, p.y()));
  painter.drawLine(QPointF(p.x(), p.y() - 6), QPointF(p.x(), p.y() - 2));
  painter.drawLine(QPointF(p.x(), p.y() + 2), QPointF(p.x(), p.y() + 6));
  painter.end();
  std::string file = crop_name + " at " + std::to_string(int(p.x())) + "," + std::to_string(int(p.y())) + ".png";
  std::replace(file.begin(), file.end(), '/', '_');
  std::replace(file.begin(), file.end(), ' ', '_');
  std::replace(file.begin(), file.end(), '#', 'n');
  marked.save(QString::fromStdString(miss_dir + "/" + file));
}

// Plain Tesseract on one line: the true line box with a 3 px margin, grey, 2x, single line.
class PlainLine {
 public:
  PlainLine() {
    api_.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY);
    api_.SetVariable("debug_file", "/dev/null");
    api_.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  }
  double read(const QImage& image, QRectF line) {
    const QRect r = line.adjusted(-3, -3, 3, 3).toAlignedRect().intersected(image.rect());
    const QImage part = image.copy(r);
    const auto grey = qm::ocr_prep::normalized_grey(
        {part.constBits(), std::uint32_t(part.width()), std::uint32_t(part.height()), std::uint32_t(part.bytesPerLine())});
    const QImage g(grey.data(), r.width(), r.height(), r.width(), QImage::Format_Grayscale8);
    const auto start = Clock::now();
    const QImage s = g.scaled(r.width() * 2, r.height() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    api_.SetImage(s.constBits(), s.width(), s.height(), 1, int(s.bytesPerLine()));
    api_.Recognize(nullptr);
    std::unique_ptr<char[]> text(api_.GetUTF8Text());
    api_.Clear();
    return ms_since(start);
  }

 private:
  tesseract::TessBaseAPI api_;
};
}  // namespace

// One pointer on a corpus screen: ours read at it (with a line on each side) against the truth,
// and plain Tesseract's whole-crop words at the same point. `ms`: ours's time to the pointer's
// word (the pointer's line when `to_focus_line` and it was handed on first, else the whole call);
// none when ours failed.
struct PointerRead {
  bool ours_right = false;
  bool plain_right = false;
  std::optional<double> ms;
  qm::platform::RecognitionTimings timings;  // ours's, when it read
};
PointerRead read_pointer(qm::platform::TesseractTextRecognizer& ours, const std::string& crop_name, const QImage& image,
                         const std::string& truth, QPointF p, const std::vector<VisionWord>& whole_words, bool misses,
                         bool to_focus_line) {
  RecognitionRequest request;
  request.focus = std::pair{p.x(), p.y()};
  request.context_lines = 1;
  auto result = ours.recognize(view_of(image), request);
  PointerRead read;
  if (result) {
    read.timings = result->timings;
    read.ms = to_focus_line && result->timings.focus_line_ms > 0 ? result->timings.focus_line_ms
                                                                  : result->timings.total_ms;
  }
  const auto words = result ? result->words() : std::vector<VisionWord>{};
  const VisionWord* w = word_at(words, p);
  const VisionWord* wp = word_at(whole_words, p);
  read.ours_right = w && normalized(w->text) == normalized(truth);
  print_word(crop_name, p, w, result ? &result->timings : nullptr);
  if (!read.ours_right && misses) {
    // The line the word came from, to tell a wrong cut of the line from a wrong reading of it.
    std::string line_text;
    if (result && w)
      for (const auto& line : result->lines)
        for (const auto& word : line.words)
          if (word.x == w->x && word.y == w->y && word.text == w->text) line_text = line.text;
    std::printf("    miss: %s: \"%s\" read \"%s\" (%s; %s) in \"%s\"\n", crop_name.c_str(), truth.c_str(),
                w ? w->text.c_str() : "-", result ? result->timings.path.c_str() : "failed",
                result ? result->timings.polarity.c_str() : "", line_text.c_str());
  }
  if (!read.ours_right) write_miss(crop_name, image, p);
  read.plain_right = wp && normalized(wp->text) == normalized(truth);
  return read;
}

// 5. Screens rendered by Chromium: per split, one table per grouping of the pointers.
int browser_screens(qm::platform::TesseractTextRecognizer& ours, qm::platform::TesseractTextRecognizer& plain,
                    PlainLine& floor_reader, const std::string& folder, int every, bool misses,
                    const std::string& only_page, const std::string& only_split) {
  const auto corpus = qm::browser_corpus::load_browser_corpus(folder);
  if (!corpus.ok()) {
    std::printf("\n5. Browser-rendered screens: none (%s)\n", corpus.error.c_str());
    return 1;
  }
  for (const std::string split : {"tuned", "held-out"}) {
    if (!only_split.empty() && split != only_split) continue;
    std::vector<std::string> missing;
    auto crops = qm::browser_corpus::crops_of(corpus, split, every, &missing);
    if (!only_page.empty())
      std::erase_if(crops, [&](const auto& crop) { return crop.name.rfind(only_page + " ", 0) != 0; });
    if (crops.empty()) continue;
    for (const auto& file : missing) std::printf("  unreadable page: %s\n", file.c_str());
    struct Row {
      int right = 0, plain_right = 0, total = 0;
      Stats ms, floor;
    };
    // Grouping name -> row name -> figures.
    std::map<std::string, std::map<std::string, Row>> tables;
    // Per kind, the steps to the pointer's word (as in 2.), over the lookups that read it.
    struct Steps {
      Stats prep, find, strip, engine, rest;
      int laid_out = 0;
    };
    std::map<std::string, Steps> steps;
    for (const auto& crop : crops) {
      auto whole = plain.recognize(view_of(crop.image), RecognitionRequest{});
      const auto whole_words = whole ? whole->words() : std::vector<VisionWord>{};
      const QPointF p = crop.target.box.center();
      QRectF line;
      for (const auto& w : crop.words)
        if (std::fabs(w.box.center().y() - p.y()) < 2.0 * crop.page->ratio) line = line.united(w.box);
      const double floor_time = floor_reader.read(crop.image, line);
      const PointerRead read = read_pointer(ours, crop.name, crop.image, crop.target.text, p, whole_words, misses, true);
      if (read.ms) {
        const auto& t = read.timings;
        for (Steps* st : {&steps[crop.kind], &steps["all"]}) {
          st->prep.add(t.preprocess_ms), st->find.add(t.layout_ms), st->strip.add(t.focus_strip_ms);
          st->engine.add(t.focus_engine_ms);
          st->rest.add(*read.ms - t.preprocess_ms - t.layout_ms - t.focus_strip_ms - t.focus_engine_ms);
          st->laid_out += t.laid_out || t.rows_laid_out;
        }
      }
      const auto& page = *crop.page;
      const std::pair<const char*, std::string> keys[] = {
          {"kind", crop.kind},
          {"page text size", std::to_string(page.pixel_size) + " px"},
          {"font and antialiasing", page.font + ", " + page.antialiasing},
          {"theme and ratio", page.theme + ", dpr " + std::to_string(page.ratio)},
          {"all", "all"},
      };
      for (const auto& [table, row_name] : keys) {
        Row& row = tables[table][row_name];
        row.right += read.ours_right, row.plain_right += read.plain_right, ++row.total;
        if (read.ms) row.ms.add(*read.ms);
        row.floor.add(floor_time);
      }
    }
    std::printf("\n5. Browser-rendered screens, %s pages (%zu pointers, every %d. target), the word under the pointer"
                " right: ours | plain whole crop;\n   time to the pointer's word, ms median: ours | floor (plain, the"
                " pointer's line alone), ratio\n", split.c_str(), crops.size(), every);
    for (const char* table : {"kind", "page text size", "font and antialiasing", "theme and ratio", "all"}) {
      std::printf("  by %s:\n", table);
      auto order = tables[table];
      std::vector<std::string> names;
      if (std::string(table) == "kind") names = qm::browser_corpus::browser_kinds();
      else
        for (const auto& [name, row] : order) names.push_back(name);
      for (const auto& name : names) {
        Row& row = order[name];
        if (row.total == 0) continue;
        const double floor_median = row.floor.median();
        std::printf("    %-28s %6.1f %% | %6.1f %%   %6.1f | %6.1f ms  %.2fx   (%d pointers)\n", name.c_str(),
                    100.0 * row.right / row.total, 100.0 * row.plain_right / row.total, row.ms.median(), floor_median,
                    row.ms.median() / std::max(0.001, floor_median), row.total);
      }
    }
    std::printf("  by kind, the steps to the pointer's word, ms mean: grey and colours | finding the line, scaling"
                " its rows | cutting and cleaning its strip(s) | the engine's read(s) | the rest (laid out first)\n");
    std::vector<std::string> kinds = qm::browser_corpus::browser_kinds();
    kinds.push_back("all");
    for (const auto& kind : kinds) {
      const auto it = steps.find(kind);
      if (it == steps.end()) continue;
      const Steps& st = it->second;
      std::printf("    %-28s %6.2f | %6.2f | %6.2f | %6.2f | %6.2f ms  (%d laid out)\n", kind.c_str(), st.prep.mean(),
                  st.find.mean(), st.strip.mean(), st.engine.mean(), st.rest.mean(), st.laid_out);
    }
  }
  return 0;
}

// The preparation steps alone on the browser screens (--prep), no engine: per kind, the grey
// step (crop_grey at the pointer, the colours in doubt taken both ways) and the search for the
// pointer's lines in its grey (lines_at_pointer, a line on each side), each the fastest of
// `rounds` runs on every screen, as a mean over the screens.
int browser_prep_steps(const std::string& folder, int every, const std::string& only_split, int rounds) {
  const auto corpus = qm::browser_corpus::load_browser_corpus(folder);
  if (!corpus.ok()) {
    std::printf("\nBrowser-rendered screens: none (%s)\n", corpus.error.c_str());
    return 1;
  }
  for (const std::string split : {"tuned", "held-out"}) {
    if (!only_split.empty() && split != only_split) continue;
    const auto crops = qm::browser_corpus::crops_of(corpus, split, every, nullptr);
    std::map<std::string, std::pair<Stats, Stats>> kinds;  // grey, lines
    for (const auto& crop : crops) {
      const QPointF p = crop.target.box.center();
      const qm::ocr_prep::RgbaView view{crop.image.constBits(), std::uint32_t(crop.image.width()),
                                        std::uint32_t(crop.image.height()), std::uint32_t(crop.image.bytesPerLine())};
      double grey_ms = 1e9, lines_ms = 1e9;
      qm::ocr_prep::CropGrey grey;
      for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        grey = qm::ocr_prep::crop_grey(view, std::pair{p.x(), p.y()}, true);
        grey_ms = std::min(grey_ms, ms_since(start));
      }
      const qm::ocr_prep::GreyPlane plane{crop.image.width(), crop.image.height(), std::move(grey.primary)};
      for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        const auto found = qm::ocr_prep::lines_at_pointer(plane, p.x(), p.y(), 1);
        lines_ms = std::min(lines_ms, ms_since(start));
      }
      for (const std::string& kind : {crop.kind, std::string("all")}) {
        kinds[kind].first.add(grey_ms);
        kinds[kind].second.add(lines_ms);
      }
    }
    std::printf("\nPreparation steps on the browser-rendered screens, %s pages (%zu pointers), ms mean of the fastest"
                " of %d runs: grey | the pointer's lines\n", split.c_str(), crops.size(), rounds);
    std::vector<std::string> names = qm::browser_corpus::browser_kinds();
    names.push_back("all");
    for (const auto& name : names)
      if (const auto it = kinds.find(name); it != kinds.end())
        std::printf("  %-28s %6.3f | %6.3f ms\n", name.c_str(), it->second.first.mean(), it->second.second.mean());
  }
  return 0;
}

// 6. Real Qt widgets: per split, one row per kind and per palette.
int widget_screens(qm::platform::TesseractTextRecognizer& ours, qm::platform::TesseractTextRecognizer& plain,
                   bool misses, const std::string& only_split) {
  for (const std::string split : {"tuned", "held-out"}) {
    if (!only_split.empty() && split != only_split) continue;
    struct Row {
      int right = 0, plain_right = 0, total = 0;
    };
    std::map<std::string, Row> kinds, palettes;
    const auto crops = qm::widget_corpus::widget_corpus(split);
    for (const auto& crop : crops) {
      auto whole = plain.recognize(view_of(crop.image), RecognitionRequest{});
      const auto whole_words = whole ? whole->words() : std::vector<VisionWord>{};
      const PointerRead read =
          read_pointer(ours, crop.name, crop.image, crop.target.text, crop.target.box.center(), whole_words, misses, true);
      for (Row* row : {&kinds[crop.kind], &palettes[crop.palette], &kinds["all"]})
        row->right += read.ours_right, row->plain_right += read.plain_right, ++row->total;
    }
    std::printf("\n6. Qt widgets (Fusion), %s screens (%zu pointers), the word under the pointer right: ours | plain"
                " whole crop\n", split.c_str(), crops.size());
    auto print = [](const std::string& name, const Row& row) {
      std::printf("    %-16s %6.1f %% | %6.1f %%   (%d pointers)\n", name.c_str(), 100.0 * row.right / row.total,
                  100.0 * row.plain_right / row.total, row.total);
    };
    std::printf("  by kind:\n");
    for (const auto& kind : qm::widget_corpus::widget_kinds()) print(kind, kinds[kind]);
    std::printf("  by palette:\n");
    for (const auto& palette : qm::widget_corpus::widget_palettes()) print(palette, palettes[palette]);
    print("all", kinds["all"]);
  }
  return 0;
}

int main(int argc, char** argv) {
  qm::platform::TesseractOptions options;
  bool quick = false;
  bool misses = false;
  bool accuracy_only = false;
  bool desktop_only = false;
  bool kinds_only = false;
  bool speed_only = false;
  int screens = 0;
  bool languages_only = false;
  bool every_word = false;  // the language table: a pointer on every word of each page
  bool script_models = false;  // the language table: the line floor with the script models too
  std::string memory_language;
  std::string memory_alone_language;
  std::string memory_plain_language;
  int switch_rounds = 0;
  std::string only_language;
  bool browser_only = false, prep_only = false;
  bool widgets_only = false;
  int every = 0;
  std::string browser_dir = QM_BROWSER_CORPUS_DIR;
  std::string only_page;
  std::string only_split;  // "tuned" or "held-out": the other part is neither read nor printed
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) options.upscale = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--below") && i + 1 < argc) options.upscale_below_width = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--nearest")) options.smooth_upscale = false;
    else if (!std::strcmp(argv[i], "--psm") && i + 1 < argc) options.page_segmentation_mode = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--workers") && i + 1 < argc) options.line_workers = std::size_t(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--quick")) quick = true;
    else if (!std::strcmp(argv[i], "--trust-focus")) options.doubt_focus = false;
    else if (!std::strcmp(argv[i], "--layout-first")) options.rows_first = false;
    else if (!std::strcmp(argv[i], "--whole")) options.line_first = false;
    else if (!std::strcmp(argv[i], "--misses")) misses = true;
    else if (!std::strcmp(argv[i], "--miss-dir") && i + 1 < argc) miss_dir = argv[++i], misses = true;
    else if (!std::strcmp(argv[i], "--accuracy")) accuracy_only = true;
    else if (!std::strcmp(argv[i], "--desktop")) desktop_only = true;
    else if (!std::strcmp(argv[i], "--kinds")) kinds_only = desktop_only = true;
    else if (!std::strcmp(argv[i], "--speed")) speed_only = quick = true;
    else if (!std::strcmp(argv[i], "--screens") && i + 1 < argc) screens = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--languages")) languages_only = true;
    else if (!std::strcmp(argv[i], "--language") && i + 1 < argc) languages_only = true, only_language = argv[++i];
    else if (!std::strcmp(argv[i], "--every-word")) languages_only = every_word = true;
    else if (!std::strcmp(argv[i], "--memory") && i + 1 < argc) memory_language = argv[++i];
    else if (!std::strcmp(argv[i], "--memory-alone") && i + 1 < argc) memory_alone_language = argv[++i];
    else if (!std::strcmp(argv[i], "--memory-plain") && i + 1 < argc) memory_plain_language = argv[++i];
    else if (!std::strcmp(argv[i], "--switch") && i + 1 < argc) switch_rounds = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--browser")) browser_only = true;
    else if (!std::strcmp(argv[i], "--prep")) prep_only = true;
    else if (!std::strcmp(argv[i], "--widgets")) widgets_only = true;
    else if (!std::strcmp(argv[i], "--page") && i + 1 < argc) only_page = argv[++i];
    else if (!std::strcmp(argv[i], "--split") && i + 1 < argc) only_split = argv[++i];
    else if (!std::strcmp(argv[i], "--browser-dir") && i + 1 < argc) browser_dir = argv[++i];
    else if (!std::strcmp(argv[i], "--every") && i + 1 < argc) every = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--words")) print_words = true;
    else if (!std::strcmp(argv[i], "--script-models")) languages_only = script_models = true;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);  // the widget screens (6.)
  const char* omp = std::getenv("OMP_THREAD_LIMIT");
  std::printf("OMP_THREAD_LIMIT=%s, %u hardware threads, load average at start: ", omp ? omp : "(unset)",
              std::thread::hardware_concurrency());
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, f)) std::printf("%s", buffer);
    std::fclose(f);
  }
  if (prep_only) return browser_prep_steps(browser_dir, every > 0 ? every : 1, only_split, quick ? 3 : 10);
  if (!memory_alone_language.empty()) return run_language_memory_alone(options, memory_alone_language);
  if (!memory_plain_language.empty()) return run_language_memory_plain(memory_plain_language);
  if (!memory_language.empty())
    return run_language_memory(options, memory_language, std::filesystem::read_symlink("/proc/self/exe").c_str());
  if (switch_rounds > 0) return run_language_switch(options, switch_rounds);
  if (languages_only)
    return run_language_table(options, {.misses = misses, .miss_dir = miss_dir, .only = only_language,
                                        .split = only_split, .every_word = every_word, .words = print_words,
                                        .script_models = script_models});
  qm::platform::TesseractTextRecognizer ours(options);
  qm::platform::TesseractOptions whole_options = options;
  whole_options.line_first = false;
  qm::platform::TesseractTextRecognizer plain(whole_options);
  if (!ours.warm_up() || !plain.warm_up()) {
    std::fprintf(stderr, "engine unavailable\n");
    return 1;
  }
  PlainLine floor_reader;
  if (widgets_only) return widget_screens(ours, plain, misses, only_split);
  if (browser_only) return browser_screens(ours, plain, floor_reader, browser_dir, every > 0 ? every : quick ? 4 : 1, misses, only_page, only_split);

  // 1. Accuracy on the project's corpus, at every size from 11 to 18 px.
  const auto corpus = qm::ocr_corpus::default_corpus();
  if (!quick && !desktop_only) {
    const auto sized = qm::ocr_corpus::every_size_corpus(11, 18);
    std::map<int, std::array<int, 3>> by_size;  // ours right, plain right, total
    for (const auto& crop : sized) {
      RecognitionRequest request;
      if (!crop.words.empty()) {
        const QPointF c = crop.words[crop.words.size() / 2].box.center();
        request.focus = std::pair{c.x(), c.y()};
      }
      auto a = ours.recognize(view_of(crop.image), request);
      auto b = plain.recognize(view_of(crop.image), RecognitionRequest{});
      const auto wa = a ? a->words() : std::vector<VisionWord>{}, wb = b ? b->words() : std::vector<VisionWord>{};
      for (const auto& w : wa) print_word(crop.name, QPointF(), &w);
      for (const auto& truth : crop.words) {
        auto right = [&](const std::vector<VisionWord>& words) {
          const VisionWord* best = nullptr;
          double best_overlap = 0;
          for (const auto& w : words)
            if (const double o = overlap(truth.box, w); o > best_overlap) best = &w, best_overlap = o;
          return best && normalized(best->text) == normalized(truth.text);
        };
        auto& s = by_size[crop.style.pixel_size];
        const bool ours_right = right(wa);
        s[0] += ours_right, s[1] += right(wb), ++s[2];
        if (!ours_right && misses) std::printf("    miss: %s: \"%s\"\n", crop.name.c_str(), truth.text.c_str());
      }
    }
    std::printf("\n1. Project corpus at every size (%zu crops), words read exactly: ours (lines first) | plain whole crop\n",
                sized.size());
    for (const auto& [size, s] : by_size)
      std::printf("  %2d px: %6.2f %% | %6.2f %%  (%d words)\n", size, 100.0 * s[0] / s[2], 100.0 * s[1] / s[2], s[2]);
  }

  if (accuracy_only) return 0;
  // 2. Speed on the dense corpus: 50 crops spread over the styles, the pointer on a word of the
  // middle line.
  Stats floor_ms, word_ms, lookup_ms, all_ms, whole_ms, layout_ms;
  // The steps to the pointer's word: grey and scaling, finding the line, the strips, the engine's
  // reads, and the rest (handing the other lines to the workers, waits, the word's fit).
  Stats prep_ms, find_ms, strip_ms, engine_ms, rest_ms, reads;
  Stats no_band_word_ms;  // the crops whose band was not found: laid out, wholly or in the rows around the pointer
  double cpu_lookup = 0;
  int lookups = 0, first_index = 0, laid_out = 0, rows_laid_out = 0;
  for (int k = 0; k < (desktop_only ? 0 : 50); ++k) {
    const auto& crop = corpus[std::size_t(k) * corpus.size() / 50];
    if (crop.words.empty()) continue;
    const auto& target = crop.words[crop.words.size() / 2];
    QRectF line;
    for (const auto& w : crop.words)
      if (std::fabs(w.box.center().y() - target.box.center().y()) < 2) line = line.united(w.box);
    const QPointF p = target.box.center();
    RecognitionRequest request;
    request.focus = std::pair{p.x(), p.y()};
    floor_ms.add(floor_reader.read(crop.image, line));
    request.context_lines = 1;
    const double cpu_start = cpu_ms();
    auto lookup = ours.recognize(view_of(crop.image), request);
    cpu_lookup += cpu_ms() - cpu_start;
    ++lookups;
    if (lookup) {
      word_ms.add(lookup->timings.focus_line_ms > 0 ? lookup->timings.focus_line_ms : lookup->timings.total_ms);
      lookup_ms.add(lookup->timings.total_ms);
      layout_ms.add(lookup->timings.layout_ms);
      const auto& t = lookup->timings;
      // Only the lookups whose line was found from the band: for the others "finding the line"
      // is a layout pass of the engine's, which would swamp the steps' mean.
      if (t.focus_line_ms > 0 && !t.laid_out && !t.rows_laid_out) {
        prep_ms.add(t.preprocess_ms), find_ms.add(t.layout_ms), strip_ms.add(t.focus_strip_ms);
        engine_ms.add(t.focus_engine_ms), reads.add(double(t.focus_reads));
        rest_ms.add(t.focus_line_ms - t.preprocess_ms - t.layout_ms - t.focus_strip_ms - t.focus_engine_ms);
      }
      laid_out += t.laid_out;
      rows_laid_out += t.rows_laid_out;
      if (t.laid_out || t.rows_laid_out)
        no_band_word_ms.add(t.focus_line_ms > 0 ? t.focus_line_ms : t.total_ms);
    }
    request.context_lines.reset();
    if (auto all = ours.recognize(view_of(crop.image), request)) all_ms.add(all->timings.total_ms);
    if (k % (quick ? 5 : 1) == 0)
      if (auto whole = plain.recognize(view_of(crop.image), RecognitionRequest{})) whole_ms.add(whole->timings.total_ms);
    first_index = k;
  }
  (void)first_index;
  const double floor_median = floor_ms.median();
  if (!desktop_only) {
  std::printf("\n2. Dense corpus (%d crops), ms median / p90, and the median's ratio to the floor\n", lookups);
  std::printf("  floor: plain Tesseract, pointer's line alone   %6.1f / %6.1f   1.00x\n", floor_median, floor_ms.p90());
  std::printf("  ours: layout alone                             %6.1f / %6.1f   %.2fx\n", layout_ms.median(), layout_ms.p90(),
              layout_ms.median() / floor_median);
  std::printf("  ours: to the pointer's word                    %6.1f / %6.1f   %.2fx\n", word_ms.median(), word_ms.p90(),
              word_ms.median() / floor_median);
  if (!no_band_word_ms.v.empty())
    std::printf("  ours: to the pointer's word, no band (%2zu crops)  %6.1f / %6.1f   %.2fx\n", no_band_word_ms.v.size(),
                no_band_word_ms.median(), no_band_word_ms.p90(), no_band_word_ms.median() / floor_median);
  std::printf("  ours: a lookup's lines (its own and 1 each side) %4.1f / %6.1f   %.2fx\n", lookup_ms.median(),
              lookup_ms.p90(), lookup_ms.median() / floor_median);
  std::printf("  ours: every line                               %6.1f / %6.1f   %.2fx\n", all_ms.median(), all_ms.p90(),
              all_ms.median() / floor_median);
  std::printf("  plain Tesseract, whole crop in one pass        %6.1f / %6.1f   %.2fx\n", whole_ms.median(), whole_ms.p90(),
              whole_ms.median() / floor_median);
  std::printf("  CPU per lookup (all threads): %.1f ms\n", cpu_lookup / std::max(1, lookups));
  std::printf("  to the pointer's word step by step, ms mean / median (%zu lookups whose line was found from the band;"
              " not counted: %d laid out first, %d from the rows around the pointer):\n", prep_ms.v.size(), laid_out,
              rows_laid_out);
  for (auto& [name, stats] : std::initializer_list<std::pair<const char*, Stats*>>{
           {"grey and colours", &prep_ms}, {"finding the line, scaling its rows", &find_ms},
           {"cutting and cleaning its strip(s)", &strip_ms}, {"the engine's read(s)", &engine_ms},
           {"the rest (hand-offs, waits)", &rest_ms}})
    std::printf("    %-36s %6.2f / %6.2f\n", name, stats->mean(), stats->median());
  std::printf("    %-36s %6.2f / %6.2f\n", "reads of the line per lookup", reads.mean(), reads.median());
  }

  if (speed_only) return 0;
  // 3. The word under the pointer on desktop screens.
  if (!kinds_only) {
  std::printf("\n3. Desktop screens, the word under the pointer right: ours | plain whole crop\n");
  int all_right = 0, all_plain = 0, all_total = 0;
  const auto desktop = qm::ocr_corpus::desktop_corpus(screens > 0 ? screens : quick ? 3 : 6);
  for (const auto& kind : qm::ocr_corpus::desktop_kinds()) {
    int right = 0, plain_right = 0, total = 0;
    Stats kind_ms;
    for (const auto& crop : desktop) {
      if (crop.kind != kind) continue;
      auto whole = plain.recognize(view_of(crop.image), RecognitionRequest{});
      const auto whole_words = whole ? whole->words() : std::vector<VisionWord>{};
      for (const auto& target : crop.targets) {
        const PointerRead read = read_pointer(ours, crop.name, crop.image, target.text, target.box.center(),
                                              whole_words, misses, false);
        if (read.ms) kind_ms.add(*read.ms);
        right += read.ours_right;
        plain_right += read.plain_right;
        ++total;
      }
    }
    all_right += right, all_plain += plain_right, all_total += total;
    std::printf("  %-20s %6.1f %% | %6.1f %%   (%d pointers, ours %.0f ms median)\n", kind.c_str(), 100.0 * right / total,
                100.0 * plain_right / total, total, kind_ms.median());
  }
  std::printf("  %-20s %6.1f %% | %6.1f %%   (%d pointers)\n", "all", 100.0 * all_right / all_total,
              100.0 * all_plain / all_total, all_total);
  }

  // 4. Screen kinds at each size.
  const int per_kind = screens > 0 ? screens : quick ? 3 : 6;
  for (const auto& size : qm::ocr_corpus::screen_sizes()) {
    std::printf("\n4. Screen kinds at %s (%d screens each), the word under the pointer right: ours | plain whole crop;"
                "\n   time to the pointer's word, ms median: ours | floor (plain, the pointer's line alone), ratio\n",
                size.name.c_str(), per_kind);
    const auto screens_at = qm::ocr_corpus::kind_corpus(size, per_kind);
    int size_right = 0, size_plain = 0, size_total = 0;
    Stats size_ours_ms, size_floor_ms;
    for (const auto& kind : qm::ocr_corpus::screen_kinds()) {
      int right = 0, plain_right = 0, total = 0;
      Stats kind_ms, kind_floor_ms;
      for (const auto& crop : screens_at) {
        if (crop.kind != kind) continue;
        auto whole = plain.recognize(view_of(crop.image), RecognitionRequest{});
        const auto whole_words = whole ? whole->words() : std::vector<VisionWord>{};
        for (const auto& target : crop.targets) {
          const QPointF p = target.box.center();
          QRectF line;
          for (const auto& w : crop.words)
            if (std::fabs(w.box.center().y() - p.y()) < 2 * size.ratio) line = line.united(w.box);
          const double floor_time = floor_reader.read(crop.image, line);
          kind_floor_ms.add(floor_time), size_floor_ms.add(floor_time);
          const PointerRead read =
              read_pointer(ours, crop.name, crop.image, target.text, p, whole_words, misses, true);
          if (read.ms) kind_ms.add(*read.ms), size_ours_ms.add(*read.ms);
          right += read.ours_right;
          plain_right += read.plain_right;
          ++total;
        }
      }
      size_right += right, size_plain += plain_right, size_total += total;
      const double floor_median = kind_floor_ms.median();
      std::printf("  %-16s %6.1f %% | %6.1f %%   %6.1f | %6.1f ms  %.2fx   (%d pointers)\n", kind.c_str(),
                  100.0 * right / std::max(1, total), 100.0 * plain_right / std::max(1, total), kind_ms.median(),
                  floor_median, kind_ms.median() / std::max(0.001, floor_median), total);
    }
    const double floor_median = size_floor_ms.median();
    std::printf("  %-16s %6.1f %% | %6.1f %%   %6.1f | %6.1f ms  %.2fx   (%d pointers)\n", "all",
                100.0 * size_right / std::max(1, size_total), 100.0 * size_plain / std::max(1, size_total),
                size_ours_ms.median(), floor_median, size_ours_ms.median() / std::max(0.001, floor_median), size_total);
  }
  if (!accuracy_only && !speed_only && !desktop_only)
    browser_screens(ours, plain, floor_reader, browser_dir, every > 0 ? every : quick ? 4 : 1, misses, only_page, only_split);
  if (!accuracy_only && !speed_only && !desktop_only) widget_screens(ours, plain, misses, only_split);
  return 0;
}
