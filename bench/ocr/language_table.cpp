// For each language, face, page size and light or dark page: the pointer put on words spread over
// every page of running text (on each word's middle, and for Chinese and Japanese on each boundary
// between two of its characters too), the term under it taken as the lookup takes it, from our
// read and from two floors with the same model: the line floor, plain Tesseract's read of the
// pointer's true line alone (its box, grey, scaled 2x, single-line mode), and the word floor, its
// read of the whole crop as it is (default page segmentation), the word box holding the pointer.
// For Chinese and Japanese, which have no spaces to tell words by, the term is the longest
// headword over the character under the pointer of a pack holding the words marked in the pages'
// texts, on our read and on the line floor's (the word floor has only its word box's text). The
// tuning pages and the held-out pages (which no test or setting was tuned on) are counted apart,
// and so are the words at a line's start.
//
// Time: ours to the pointer's word, against the line floor's read, medians per language and per
// place on the line (the first word of a line, or further on). Then the first lookup after a
// language change (warm_language, as the flow does on a change) against the tenth.
#include "language_table.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QImage>
#include <QPainter>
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
#include "lookup/ocr_word.h"
#include "lookup/unspaced_term.h"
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

// A missed page with the pointer marked in red, into `dir` (nothing when empty).
void write_language_miss(const std::string& dir, const std::string& name, const QImage& image, QPointF p) {
  if (dir.empty()) return;
  QImage marked = image.convertToFormat(QImage::Format_RGB32);
  QPainter painter(&marked);
  painter.setPen(QColor(255, 0, 0));
  painter.drawLine(QPointF(p.x(), p.y() - 9), QPointF(p.x(), p.y() - 3));
  painter.drawLine(QPointF(p.x(), p.y() + 3), QPointF(p.x(), p.y() + 9));
  painter.end();
  std::string file = name + " at " + std::to_string(int(p.x())) + "," + std::to_string(int(p.y())) + ".png";
  for (char& c : file)
    if (c == '/' || c == ' ' || c == '#') c = '_';
  marked.save(QString::fromStdString(dir + "/" + file));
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

// Plain Tesseract with one model: the whole crop as given, and the pointer's line alone.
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
  // The line floor: the pointer's true line alone (its box and 3 px round it, grey, scaled 2x,
  // single-line mode), timed from the scaling; its words are its text's, split at the spaces of
  // its text (the engine's blanks), with a box per character, in crop pixels.
  struct LineRead {
    double ms = 0;
    std::vector<VisionWord> words;
  };
  LineRead line(const QImage& image, QRectF box) {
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
    LineRead read;
    read.ms = ms_since(start);
    std::vector<qm::platform::RecognizedSymbol> symbols;
    if (std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator()); it) {
      it->Begin();
      do {
        if (it->Empty(tesseract::RIL_SYMBOL)) continue;
        int l = 0, t = 0, rr = 0, b = 0;
        std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
        if (!symbol || !it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &rr, &b)) continue;
        const bool word_start = it->IsAtBeginningOf(tesseract::RIL_WORD) &&
                                (symbols.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) ||
                                 it->BlanksBeforeWord() > 0);
        symbols.push_back({symbol.get(), r.x() + l / 2.0, r.y() + t / 2.0, r.x() + rr / 2.0, r.y() + b / 2.0,
                           word_start});
      } while (it->Next(tesseract::RIL_SYMBOL));
    }
    api_.Clear();
    read.words = qm::platform::split_symbols_into_words(symbols, 1.0f);
    return read;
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

// The lookup's term at `p` among `words`, as the lookup chooses it: the word under the pointer
// (select_cursor_word), and in a language written without spaces the longest headword of the
// pack over the character under the pointer (choose_unspaced_term), else that word. Empty: no
// word there.
std::string term_at(const std::vector<VisionWord>& words, QPointF p, bool unspaced,
                    const qm::lookup::KnownHeadwords& known) {
  const std::optional<std::size_t> chosen = qm::lookup::select_cursor_word(words, p.x(), p.y());
  if (!chosen) return {};
  if (unspaced)
    if (auto term = qm::lookup::choose_unspaced_term(words, *chosen, p.x(), known)) return term->text;
  return words[*chosen].text;
}

struct Tally {
  int ours = 0, line_floor = 0, word_floor = 0, mixed = 0, script_floor = 0, total = 0;
  void print(const std::string& what, bool script) const {
    const auto pc = [&](int n) { return 100.0 * n / std::max(1, total); };
    std::printf("  %-34s %6.1f %% | %6.1f %% | %6.1f %% | %6.1f %%", what.c_str(), pc(ours), pc(line_floor),
                pc(word_floor), pc(mixed));
    if (script) std::printf(" | %6.1f %%", pc(script_floor));
    std::printf("  (%d pointers)\n", total);
  }
};

// Debian's script model beside a language's own (tesseract-ocr-script-jpan, -hans, -hant).
std::string script_model(const std::string& code) {
  if (code == "ja") return "Japanese";
  if (code == "zh-Hans") return "HanS";
  if (code == "zh-Hant") return "HanT";
  return {};
}

// Times to the pointer's word, ours against the line floor's, per place on the line.
struct Times {
  Stats ours, floor;
  [[nodiscard]] double ratio() { return ours.median() / std::max(0.001, floor.median()); }
};

}  // namespace

int run_language_table(const qm::platform::TesseractOptions& options, const LanguageTableRun& run) {
  qm::platform::TesseractTextRecognizer ours(options);
  std::printf("\n7. Languages: running text at 12-16 px, light and dark; the word under the pointer right:\n"
              "   ours | line floor (plain Tesseract, same model, the pointer's line alone, 2x, one line) |"
              " word floor (plain, whole crop, its word box at the pointer) | plain with the model +eng, whole crop\n"
              "   Chinese and Japanese: right is the longest headword of a pack holding the pages' words over the\n"
              "   character under the pointer, for ours and the line floor (the word floors: their word box's text)\n");
  std::map<std::string, std::map<std::string, Times>> times;  // per language, per place on the line
  // Ours to the word step by step: the engine's reads of the pointer's line, how many, and how
  // many lookups found the line from the band, the rows around the pointer or a layout.
  struct Steps {
    Stats engine_ms;
    double reads = 0;
    int band = 0, rows = 0, laid_out = 0, count = 0;
  };
  std::map<std::string, Steps> steps;
  for (const std::string& code : qm::ocr_corpus::page_languages()) {
    if (!run.only.empty() && code != run.only) continue;
    const qm::platform::RecognitionLanguage* language = qm::platform::recognition_language(code);
    const std::string models = qm::platform::tesseract_models(*language, {});
    // The floors read with the model ours reads (a script model, where the table names one).
    const std::string own(qm::platform::reading_model(*language, {}));
    Plain floor(own);
    Plain mixed(own + "+eng");
    // With --script-models, the line floor with the script's model too.
    const std::string script_name = run.script_models ? script_model(code) : std::string();
    std::optional<Plain> script;
    if (!script_name.empty()) script.emplace(script_name);
    if (script && !script->ok()) {
      std::printf("  %s: the script model %s is not installed\n", code.c_str(), script_name.c_str());
      script.reset();
    }
    if (!floor.ok() || !mixed.ok() || !ours.warm_language(code, {})) {
      std::printf("  %s: model unavailable\n", code.c_str());
      continue;
    }
    for (const QString& font : qm::ocr_corpus::page_fonts(code))
      if (!qm::ocr_corpus::font_installed(font))
        std::printf("  %s: the font \"%s\" is not installed; its pages are drawn in another\n", code.c_str(),
                    font.toStdString().c_str());
    const std::vector<std::string> headwords = qm::ocr_corpus::page_headwords(code);
    const qm::lookup::KnownHeadwords known = [&](const std::vector<std::string>& candidates) {
      std::vector<std::string> held;
      for (const auto& c : candidates)
        if (std::binary_search(headwords.begin(), headwords.end(), c)) held.push_back(c);
      return held;
    };
    std::map<std::string, Tally> rows;
    for (const bool held : {false, true}) {
      if (!run.split.empty() && run.split != (held ? "held-out" : "tuned")) continue;
      const std::string part = held ? "held-out" : "tuned";
      for (const auto& page : qm::ocr_corpus::language_corpus(held)) {
        if (page.language != code) continue;
        const auto plain_read = floor.whole(page.crop.image);
        const auto mixed_read = mixed.whole(page.crop.image);
        const std::string size = std::to_string(page.crop.style.pixel_size) + " px";
        const std::string kind = page.crop.style.background.lightness() < 128 ? "dark" : "light";
        // Up to eight words spread over the page, or every word: a pointer on the middle of each,
        // and for Chinese and Japanese on each boundary between two of its characters too.
        const std::size_t n = page.crop.words.size();
        const std::size_t step = run.every_word ? 1 : std::max<std::size_t>(1, n / 8);
        for (std::size_t i = step / 2; i < n; i += step) {
          const auto& truth = page.crop.words[i];
          std::vector<std::pair<QPointF, const char*>> pointers = {{truth.box.center(), "middle"}};
          if (page.unspaced)
            for (const double edge : page.character_edges[i])
              pointers.push_back({QPointF(edge, truth.box.center().y()), "boundary"});
          // The floor's line: the pointer's true line, read once for every pointer on this word.
          QRectF line_box = truth.box;
          for (const auto& w : page.crop.words)
            if (std::abs(w.box.center().y() - truth.box.center().y()) < 1) line_box |= w.box;
          for (const auto& [p, pointer_kind] : pointers) {
            RecognitionRequest request;
            request.language = code;
            request.focus = std::pair{p.x(), p.y()};
            request.context_lines = 1;
            // The term as the lookup takes it: from the pointer's line when it is handed on.
            std::optional<qm::platform::RecognizedLine> handed;
            request.on_focus_line = [&](const qm::platform::RecognizedLine& line) { handed = line; };
            auto result = ours.recognize(view_of(page.crop.image), request);
            std::string read_text = "-";
            std::string read_line;  // the line the term came from, each character with its columns
            double ours_ms = 0;
            if (result) {
              const auto& timing = result->timings;
              ours_ms = timing.focus_line_ms > 0 ? timing.focus_line_ms : timing.total_ms;
              Steps& st = steps[code];
              st.engine_ms.add(timing.focus_engine_ms);
              st.reads += double(timing.focus_reads);
              ++(timing.rows_laid_out ? st.rows : timing.laid_out ? st.laid_out : st.band);
              ++st.count;
              const std::vector<VisionWord> words =
                  handed && qm::lookup::select_cursor_word(handed->words, p.x(), p.y()) ? handed->words
                                                                                         : result->words();
              read_text = term_at(words, p, page.unspaced, known);
              for (const VisionWord& w : words) {
                if (std::abs(w.y + w.height / 2 - p.y()) > w.height) continue;
                read_line += " [";
                std::uint32_t begin = 0;
                for (const auto& g : w.glyphs) {
                  char at[48];
                  std::snprintf(at, sizeof at, "@%.0f-%.0f", g.left, g.right);
                  read_line += w.text.substr(begin, g.end - begin) + at;
                  begin = g.end;
                }
                if (w.glyphs.empty()) read_line += w.text;
                read_line += "]";
              }
              if (read_text.empty()) read_text = "-";
            }
            const bool ours_right = read_text == truth.text;
            const Plain::LineRead line_read = floor.line(page.crop.image, line_box);
            const std::string floor_text = term_at(line_read.words, p, page.unspaced, known);
            const bool line_right = floor_text == truth.text;
            const auto word_right = [&](const Plain::Read& read) {
              const VisionWord* w = at(read.words, p);
              return w && trimmed_word(w->text) == truth.text;
            };
            const bool floor_right = word_right(plain_read);
            const bool script_right =
                script && term_at(script->line(page.crop.image, line_box).words, p, page.unspaced, known) == truth.text;
            const bool mixed_right = word_right(mixed_read);
            const bool first = page.line_start[i];
            const std::string place = first ? "line start" : "elsewhere";
            if (run.misses && !ours_right) {
              std::printf("    miss: %s, %s: \"%s\" (%s, %s) read \"%s\", line floor \"%s\"\n", part.c_str(),
                          page.crop.name.c_str(), truth.text.c_str(), pointer_kind, place.c_str(), read_text.c_str(),
                          floor_text.c_str());
              std::printf("      at x %.1f (word %.1f-%.1f), the line read:%s\n", p.x(), truth.box.left(),
                          truth.box.right(), read_line.c_str());
              write_language_miss(run.miss_dir, page.crop.name + " " + truth.text + " " + pointer_kind,
                                  page.crop.image, p);
            }
            if (run.words)
              std::printf("    word: %s at %.1f,%.1f: \"%s\"\n", page.crop.name.c_str(), p.x(), p.y(), read_text.c_str());
            if (result) {
              Times& t = times[code][first ? "at a line's start" : "further on"];
              t.ours.add(ours_ms), t.floor.add(line_read.ms);
              Times& all = times[code]["anywhere"];
              all.ours.add(ours_ms), all.floor.add(line_read.ms);
            }
            std::vector<std::string> keys = {part + ": all", part + ": face " + page.font, part + ": " + size + " " + kind,
                                             part + ": " + place};
            if (page.unspaced) keys.push_back(part + ": pointer " + pointer_kind);
            for (const std::string& key : keys) {
              Tally& t = rows[key];
              t.ours += ours_right, t.line_floor += line_right, t.word_floor += floor_right, t.mixed += mixed_right;
              t.script_floor += script_right;
              ++t.total;
            }
          }
        }
      }
    }
    std::printf(" %s (%s)%s:\n", std::string(language->name).c_str(), models.c_str(),
                script ? (" | line floor with " + script_name).c_str() : "");
    for (const auto& [row, tally] : rows) tally.print(row, script.has_value());
  }

  std::printf("\n   time to the pointer's word, ms median: ours | line floor (plain, same model, the pointer's line"
              " alone), ratio\n");
  for (auto& [code, places] : times) {
    Steps& step = steps[code];
    for (auto& [place, t] : places)
      std::printf("  %-8s %-18s %7.1f | %7.1f   %.2fx\n", code.c_str(), place.c_str(), t.ours.median(), t.floor.median(),
                  t.ratio());
    std::printf("  %-8s (engine %.1f ms median, %.2f reads; line from the band %d, rows %d, layout %d)\n", code.c_str(),
                step.engine_ms.median(), step.reads / std::max(1, step.count), step.band, step.rows, step.laid_out);
  }

  // A change of language: warmed as the flow warms it, then ten lookups of the same word.
  std::printf("\n   after a change of language (warmed in idle time), ms to the pointer's word: first | tenth\n");
  for (const std::string code : {"de", "ja", "de"}) {
    if (!run.only.empty()) break;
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
  // Plain Tesseract's two engines in a fresh process: the floor for two languages warm.
  double plain = NAN;
  const std::string plain_command = std::string(self) + " --memory-plain " + second;
  if (FILE* child = popen(plain_command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, child)) plain = std::atof(line);
    if (pclose(child) != 0) plain = NAN;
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
  std::printf("  two languages warm: ours +%.1f MB | plain Tesseract, one engine each for English and %s, each having"
              " read a page, +%.1f MB (a fresh process): %.2fx\n",
              both - before, second.c_str(), plain, (both - before) / plain);
  return 0;
}

int run_language_memory_plain(const std::string& language) {
  const qm::platform::RecognitionLanguage* second = qm::platform::recognition_language(language);
  if (!second) return 1;
  const QImage english_page = qm::ocr_corpus::render_crop({"DejaVu Sans", 14, Qt::black, Qt::white}, 0).image;
  const QImage page = qm::ocr_corpus::render_language_page(language, 14, false, 0, 0, false).crop.image;
  const double before = pss_mb();
  Plain english("eng"), other(std::string(qm::platform::reading_model(*second, {})));  // the model ours reads
  if (!english.ok() || !other.ok()) return 1;
  (void)english.whole(english_page);
  (void)other.whole(page);
  std::printf("\n%.1f\n", pss_mb() - before);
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
