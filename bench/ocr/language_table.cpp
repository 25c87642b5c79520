// For each language, page size and light or dark page: the pointer put on words spread over every
// page of running text, the word under it read by ours and by the floor, plain Tesseract with the
// same model on the same crop (the whole crop as it is, default page segmentation, the word box
// holding the pointer). For Chinese and Japanese, which have no spaces to tell words by, "right"
// means the expected word's characters are all in the line read at the pointer. The tuning pages
// and the held-out pages (which no test or setting was tuned on) are counted apart.
//
// Time: ours to the pointer's word, against the floor's time to read the pointer's true line
// alone with the same model (its box, grey, scaled 2x, single-line mode), medians per language.
// Then the first lookup after a language change (warm_language, as the flow does on a change)
// against the tenth, and the memory (PSS) of the recognizer with English warm and then with a
// second language warm beside it.
#include "language_table.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "language_pages.h"
#include "platform/recognition_languages.h"
#include "platform/word_split.h"
#include "qm/ocr_prep.h"

namespace {
using qm::platform::RecognitionRequest;
using qm::platform::RgbaView;
using qm::platform::VisionWord;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

RgbaView view_of(const QImage& img) {
  return {img.constBits(), std::uint32_t(img.width()), std::uint32_t(img.height()), std::uint32_t(img.bytesPerLine())};
}

struct Stats {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double median() {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

std::string without_spaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// The word's text without what our word rule leaves out at its ends (Tesseract's words carry
// their punctuation: "Rathaus.", "«Hallo").
std::string trimmed_word(const std::string& text) {
  const QString t = QString::fromStdString(text);
  int a = 0, b = int(t.size());
  while (a < b && !qm::platform::is_word_character(t[a].unicode())) ++a;
  while (b > a && !qm::platform::is_word_character(t[b - 1].unicode())) --b;
  return t.mid(a, b - a).toStdString();
}

double pss_mb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  double kb = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> kb;
      break;
    }
    in.ignore(1 << 12, '\n');
  }
  return kb / 1024.0;
}

// Plain Tesseract with one model: the whole crop as given, and one line alone for the time floor.
class Plain {
 public:
  explicit Plain(const std::string& models) {
    ok_ = api_.Init(nullptr, models.c_str(), tesseract::OEM_LSTM_ONLY) == 0;
    api_.SetVariable("debug_file", "/dev/null");
  }
  [[nodiscard]] bool ok() const { return ok_; }

  struct Read {
    std::vector<VisionWord> words;  // Tesseract's own words
    std::vector<VisionWord> lines;  // its lines, text without the line break
  };
  Read whole(const QImage& image) {
    api_.SetPageSegMode(tesseract::PSM_AUTO);
    api_.SetImage(image.constBits(), image.width(), image.height(), 4, int(image.bytesPerLine()));
    api_.Recognize(nullptr);
    Read read;
    for (const auto level : {tesseract::RIL_WORD, tesseract::RIL_TEXTLINE}) {
      std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
      if (!it) continue;
      do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(level));
        int l = 0, t = 0, r = 0, b = 0;
        if (!text || !it->BoundingBox(level, &l, &t, &r, &b)) continue;
        std::string s = text.get();
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        (level == tesseract::RIL_WORD ? read.words : read.lines).push_back({s, double(l), double(t), double(r - l), double(b - t), 0});
      } while (it->Next(level));
    }
    api_.Clear();
    return read;
  }
  double line(const QImage& image, QRectF box) {
    const QRect r = box.adjusted(-3, -3, 3, 3).toAlignedRect().intersected(image.rect());
    const QImage part = image.copy(r);
    const auto grey = qm::ocr_prep::normalized_grey(
        {part.constBits(), std::uint32_t(part.width()), std::uint32_t(part.height()), std::uint32_t(part.bytesPerLine())});
    const QImage g(grey.data(), r.width(), r.height(), r.width(), QImage::Format_Grayscale8);
    const auto start = Clock::now();
    const QImage s = g.scaled(r.width() * 2, r.height() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    api_.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api_.SetImage(s.constBits(), s.width(), s.height(), 1, int(s.bytesPerLine()));
    api_.Recognize(nullptr);
    std::unique_ptr<char[]> text(api_.GetUTF8Text());
    api_.Clear();
    return ms_since(start);
  }

 private:
  tesseract::TessBaseAPI api_;
  bool ok_ = false;
};

bool holds(const VisionWord& w, QPointF p) {
  return p.x() >= w.x && p.x() <= w.x + w.width && p.y() >= w.y && p.y() <= w.y + w.height;
}
const VisionWord* at(const std::vector<VisionWord>& words, QPointF p) {
  for (const auto& w : words)
    if (holds(w, p)) return &w;
  return nullptr;
}
// The lookup's word choice: the first box holding the point, else the nearest centre within 3 px.
const VisionWord* word_at(const std::vector<VisionWord>& words, QPointF p) {
  if (const VisionWord* w = at(words, p)) return w;
  const VisionWord* best = nullptr;
  double best_d = 0;
  for (const auto& w : words) {
    if (p.x() < w.x - 3 || p.x() > w.x + w.width + 3 || p.y() < w.y - 3 || p.y() > w.y + w.height + 3) continue;
    const double d = std::hypot(p.x() - (w.x + w.width / 2), p.y() - (w.y + w.height / 2));
    if (!best || d < best_d) best = &w, best_d = d;
  }
  return best;
}

struct Tally {
  int ours = 0, floor = 0, mixed = 0, total = 0;
  void print(const char* what) const {
    std::printf("  %-22s %6.1f %% | %6.1f %% | %6.1f %%  (%d pointers)\n", what, 100.0 * ours / std::max(1, total),
                100.0 * floor / std::max(1, total), 100.0 * mixed / std::max(1, total), total);
  }
};

}  // namespace

int run_language_table(const qm::platform::TesseractOptions& options, bool misses, const std::string& only,
                       const std::string& split, bool every_word, bool words) {
  qm::platform::TesseractTextRecognizer ours(options);
  std::printf("\n7. Languages: running text at 12-16 px, light and dark; the word under the pointer right:\n"
              "   ours | floor (plain Tesseract, same model, whole crop, word box at the pointer) |"
              " plain with the model +eng\n");
  std::map<std::string, std::pair<Stats, Stats>> times;  // ours to the word, floor's line
  // Ours to the word step by step: the engine's reads of the pointer's line, how many, and how
  // many lookups found the line from the band, the rows around the pointer or a layout.
  struct Steps {
    Stats engine_ms;
    double reads = 0;
    int band = 0, rows = 0, laid_out = 0, count = 0;
  };
  std::map<std::string, Steps> steps;
  for (const std::string& code : qm::ocr_corpus::page_languages()) {
    if (!only.empty() && code != only) continue;
    const qm::platform::RecognitionLanguage* language = qm::platform::recognition_language(code);
    const std::string models = qm::platform::tesseract_models(*language);
    Plain floor(std::string(language->model));
    Plain mixed(std::string(language->model) + "+eng");
    if (!floor.ok() || !mixed.ok() || !ours.warm_language(code, {})) {
      std::printf("  %s: model unavailable\n", code.c_str());
      continue;
    }
    std::map<std::string, Tally> rows;
    Tally tuning, held_out;
    for (const bool held : {false, true}) {
      if (!split.empty() && split != (held ? "held-out" : "tuned")) continue;
      for (const auto& page : qm::ocr_corpus::language_corpus(held)) {
        if (page.language != code) continue;
        const auto plain_read = floor.whole(page.crop.image);
        const auto mixed_read = mixed.whole(page.crop.image);
        const std::string row = std::to_string(page.crop.style.pixel_size) + " px " +
                                (page.crop.style.background.lightness() < 128 ? "dark" : "light");
        // Up to eight pointers spread over the page's words, or every word.
        const std::size_t n = page.crop.words.size();
        const std::size_t step = every_word ? 1 : std::max<std::size_t>(1, n / 8);
        for (std::size_t i = step / 2; i < n; i += step) {
          const auto& truth = page.crop.words[i];
          const QPointF p = truth.box.center();
          RecognitionRequest request;
          request.language = code;
          request.focus = std::pair{p.x(), p.y()};
          request.context_lines = 1;
          auto result = ours.recognize(view_of(page.crop.image), request);
          bool ours_right = false;
          std::string read_text = "-";
          std::optional<VisionWord> read_word;  // its box and confidence, for `words`
          if (result) {
            const auto& timing = result->timings;
            times[code].first.add(timing.focus_line_ms > 0 ? timing.focus_line_ms : timing.total_ms);
            Steps& step = steps[code];
            step.engine_ms.add(timing.focus_engine_ms);
            step.reads += double(timing.focus_reads);
            ++(timing.rows_laid_out ? step.rows : timing.laid_out ? step.laid_out : step.band);
            ++step.count;
            if (page.unspaced) {
              for (const auto& line : result->lines)
                if (const VisionWord* w = word_at(line.words, p)) {
                  read_word = *w;
                  read_text = without_spaces(line.text);
                  ours_right = read_text.find(truth.text) != std::string::npos;
                  break;
                }
            } else {
              const std::vector<VisionWord> words = result->words();
              if (const VisionWord* w = word_at(words, p)) {
                read_word = *w;
                read_text = w->text;
                ours_right = w->text == truth.text;
              }
            }
          }
          const auto plain_right = [&](const Plain::Read& read) {
            if (page.unspaced) {
              const VisionWord* line = at(read.lines, p);
              return line && without_spaces(line->text).find(truth.text) != std::string::npos;
            }
            const VisionWord* w = at(read.words, p);
            return w && trimmed_word(w->text) == truth.text;
          };
          const bool floor_right = plain_right(plain_read);
          const bool mixed_right = plain_right(mixed_read);
          if (misses && !ours_right)
            std::printf("    miss: %s: \"%s\" read \"%s\"\n", page.crop.name.c_str(), truth.text.c_str(), read_text.c_str());
          if (words && read_word)
            std::printf("    word: %s at %.1f,%.1f: \"%s\" %.2f,%.2f %.2fx%.2f %.4f\n", page.crop.name.c_str(), p.x(), p.y(),
                        read_text.c_str(), read_word->x, read_word->y, read_word->width, read_word->height,
                        double(read_word->confidence));
          else if (words)
            std::printf("    word: %s at %.1f,%.1f: -\n", page.crop.name.c_str(), p.x(), p.y());
          // The floor's time: the pointer's true line alone.
          QRectF line_box = truth.box;
          for (const auto& w : page.crop.words)
            if (std::abs(w.box.center().y() - truth.box.center().y()) < 1) line_box |= w.box;
          times[code].second.add(floor.line(page.crop.image, line_box));
          for (Tally* t : {&rows[row], held ? &held_out : &tuning}) {
            t->ours += ours_right, t->floor += floor_right, t->mixed += mixed_right, ++t->total;
          }
        }
      }
    }
    std::printf(" %s (%s):\n", std::string(language->name).c_str(), models.c_str());
    for (const auto& [row, tally] : rows) tally.print(row.c_str());
    tuning.print("all tuning pages");
    held_out.print("all held-out pages");
  }

  std::printf("\n   time to the pointer's word, ms median: ours | floor (plain, same model, the pointer's line alone), ratio\n");
  for (auto& [code, pair] : times) {
    auto& [ours_ms, floor_ms] = pair;
    const double f = floor_ms.median();
    Steps& step = steps[code];
    std::printf("  %-8s %7.1f | %7.1f   %.2fx   (engine %.1f ms median, %.2f reads; line from the band %d, rows %d,"
                " layout %d)\n",
                code.c_str(), ours_ms.median(), f, ours_ms.median() / std::max(0.001, f), step.engine_ms.median(),
                step.reads / std::max(1, step.count), step.band, step.rows, step.laid_out);
  }

  // A change of language: warmed as the flow warms it, then ten lookups of the same word.
  std::printf("\n   after a change of language (warmed in idle time), ms to the pointer's word: first | tenth\n");
  for (const std::string code : {"de", "ja", "de"}) {
    const auto page = qm::ocr_corpus::render_language_page(code, 14, false, 0, 0, false);
    (void)ours.warm_language(code, {});
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
      const QPointF p = page.crop.words[page.crop.words.size() / 2].box.center();  // one word, ten times
      RecognitionRequest request;
      request.language = code;
      request.focus = std::pair{p.x(), p.y()};
      request.context_lines = 1;
      const auto start = Clock::now();
      auto result = ours.recognize(view_of(page.crop.image), request);
      ms.push_back(result && result->timings.focus_line_ms > 0 ? result->timings.focus_line_ms : ms_since(start));
    }
    std::printf("  %-8s %7.1f | %7.1f\n", code.c_str(), ms.front(), ms.back());
  }
  return 0;
}

// The memory the second language's engines add, in a fresh recognizer: printed by --memory.
int run_language_memory(const qm::platform::TesseractOptions& options, const std::string& second, const char* self) {
  double alone = NAN;
  const std::string command =
      std::string(self) + " --workers " + std::to_string(options.line_workers) + " --memory-alone " + second;
  if (FILE* child = popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, child)) alone = std::atof(line);
    if (pclose(child) != 0) alone = NAN;
  }
  const double before = pss_mb();
  qm::platform::TesseractTextRecognizer recognizer(options);
  if (!recognizer.warm_up()) return 1;
  const double english = pss_mb();
  if (!recognizer.warm_language(second, {})) return 1;
  const double both = pss_mb();
  if (!recognizer.warm_up()) return 1;
  const double back = pss_mb();
  std::printf("PSS: %.1f MB before the recognizer, %.1f MB with English warm (+%.1f), %.1f MB with %s warm too (+%.1f),"
              " %.1f MB with English read again (%+.1f)\n",
              before, english, english - before, both, second.c_str(), both - english, back, back - both);
  std::printf("  one language warm: English +%.1f MB, %s +%.1f MB (a fresh process)\n", english - before, second.c_str(),
              alone);
  std::printf("  two languages warm over one: %s read now, English before: +%.1f MB; English read again: +%.1f MB"
              " (target <= 60)\n",
              second.c_str(), both - before - alone, back - english);
  return 0;
}

int run_language_memory_alone(const qm::platform::TesseractOptions& options, const std::string& language) {
  const double before = pss_mb();
  qm::platform::TesseractTextRecognizer recognizer(options);
  if (!recognizer.warm_language(language, {})) return 1;
  std::printf("\n%.1f\n", pss_mb() - before);
  return 0;
}

int run_language_switch(const qm::platform::TesseractOptions& options, int rounds) {
  constexpr auto kPauseBeforeEachRead = std::chrono::milliseconds(400);
  qm::platform::TesseractTextRecognizer recognizer(options);
  if (!recognizer.warm_up()) return 1;
  struct Times {
    std::vector<double> first_word, tenth_word, first_read, tenth_read, warm;
  };
  std::map<std::string, Times> by_language;
  const std::vector<std::string> order = {"de", "en-US", "ja", "en-US"};
  for (int round = 0; round < rounds; ++round)
    for (const std::string& code : order) {
      const qm::ocr_corpus::CorpusCrop crop =
          code == "en-US" ? qm::ocr_corpus::render_crop({"DejaVu Sans", 14, Qt::black, Qt::white}, 0)
                          : qm::ocr_corpus::render_language_page(code, 14, false, 0, 0, false).crop;
      const auto warm_start = Clock::now();
      if (!recognizer.warm_language(code, {})) return 1;
      Times& times = by_language[code == "en-US" ? "en-US (back)" : code];
      times.warm.push_back(ms_since(warm_start));
      for (int i = 0; i < 10; ++i) {
        // A user's lookups come a while apart: each read here comes after the same pause, so that
        // the tenth is not favoured by caches and cores kept warm by reads back to back.
        std::this_thread::sleep_for(kPauseBeforeEachRead);
        const QPointF p = crop.words[crop.words.size() / 2].box.center();  // one word, ten times
        RecognitionRequest request;
        request.language = code;
        request.focus = std::pair{p.x(), p.y()};
        request.context_lines = 1;
        const auto start = Clock::now();
        auto result = recognizer.recognize(view_of(crop.image), request);
        const double read = ms_since(start);
        const double word = result && result->timings.focus_line_ms > 0 ? result->timings.focus_line_ms : read;
        if (i == 0) times.first_word.push_back(word), times.first_read.push_back(read);
        if (i == 9) times.tenth_word.push_back(word), times.tenth_read.push_back(read);
      }
    }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::printf("\nAfter a change of language, warmed first as the lookup flow warms it; %d rounds of de, en-US, ja,"
              " en-US in turn, each read %lld ms after the one before; medians, ms:\n",
              rounds, static_cast<long long>(kPauseBeforeEachRead.count()));
  std::printf("  %-14s %8s | %-21s | %-21s\n", "language", "warm-up", "pointer's word 1st/10th", "whole read 1st/10th");
  for (const auto& [code, t] : by_language)
    std::printf("  %-14s %8.1f | %6.1f %6.1f  %5.2fx | %6.1f %6.1f  %5.2fx\n", code.c_str(), median(t.warm),
                median(t.first_word), median(t.tenth_word), median(t.first_word) / median(t.tenth_word),
                median(t.first_read), median(t.tenth_read), median(t.first_read) / median(t.tenth_read));
  return 0;
}
