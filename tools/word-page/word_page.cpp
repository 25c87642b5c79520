// Shows lines of known text, black on white, in a given font and pixel size, and prints where each
// word landed, for the end-to-end runs and the benchmark to point the pointer at.
//
//   qm-word-page [--font FAMILY] [--size PX] [--title TITLE] [--line TEXT]...
//
// Without --line the page holds a default text with "serendipity" and a word no dictionary pack
// knows. Once drawn on screen (and again after each move) it prints one line of JSON:
//
//   {"window":ID,"origin":[X,Y],"words":[{"text":"...","x":..,"y":..,"width":..,"height":..,
//     "center":[CX,CY]},...]}
//
// with "window" the X11 window id, "origin" the window's top-left corner on the screen as the
// program knows it, and word boxes and centres in screen pixels. Punctuation stays out of a word's
// box. The printed origin can lag behind a window manager's move; callers that need certainty ask
// the X server for the window's position and shift the boxes by the difference.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QRasterWindow>

#include <cstdio>

namespace {

const QStringList kDefaultLines = {
    "A quiet morning brought a moment of serendipity to the reader.",
    "Nobody could define the word vornalith without help.",
    "The book on the table had a long account of the run.",
};

constexpr int kMargin = 40;
constexpr double kLineSpacing = 1.8;

struct Options {
  QString font = "DejaVu Sans";
  int size = 22;
  QString title = "Quimbral word page";
  QStringList lines;
};

bool parse(const QStringList& args, Options& options) {
  QStringList lines;
  for (int i = 1; i < args.size(); ++i) {
    const QString& name = args[i];
    if (i + 1 >= args.size()) return false;
    const QString value = args[++i];
    if (name == "--font") {
      options.font = value;
    } else if (name == "--size") {
      bool ok = false;
      options.size = value.toInt(&ok);
      if (!ok || options.size < 4 || options.size > 200) return false;
    } else if (name == "--title") {
      options.title = value;
    } else if (name == "--line") {
      lines.append(value);
    } else {
      return false;
    }
  }
  options.lines = lines.isEmpty() ? kDefaultLines : lines;
  return true;
}

bool is_word_char(QChar c) { return c.isLetterOrNumber() || c == '\'' || c == '-'; }

class WordPage final : public QRasterWindow {
 public:
  explicit WordPage(Options options) : options_(std::move(options)) {
    font_.setFamily(options_.font);
    font_.setPixelSize(options_.size);
    font_.setHintingPreference(QFont::PreferNoHinting);
    setTitle(options_.title);
    fit_to_text();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(font_);
    const QFontMetrics metrics(font_);
    const QStringList& lines = options_.lines;
    for (int i = 0; i < lines.size(); ++i) painter.drawText(kMargin, baseline(metrics, i), lines[i]);
    painter.end();
    if (!reported_ && isExposed()) {
      reported_ = true;
      // After the frame is on screen: the report is the caller's cue to point at it.
      QTimer::singleShot(0, this, [this] { report(); });
    }
  }

  // A window manager may still place the window after its first frame.
  void moveEvent(QMoveEvent*) override {
    if (reported_) report();
  }

 private:
  int baseline(const QFontMetrics& metrics, int line) const {
    return kMargin + metrics.ascent() + static_cast<int>(line * metrics.height() * kLineSpacing);
  }

  void fit_to_text() {
    const QFontMetrics metrics(font_);
    int width = 0;
    const QStringList& lines = options_.lines;
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    const int height = baseline(metrics, static_cast<int>(lines.size()) - 1) + metrics.descent() + kMargin;
    resize(width + 2 * kMargin, height);
  }

  void report() {
    const QFontMetrics metrics(font_);
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    QJsonArray words;
    const QStringList& lines = options_.lines;
    for (int i = 0; i < lines.size(); ++i) {
      const QString& line = lines[i];
      const int top = baseline(metrics, i) - metrics.ascent();
      int start = -1;
      for (int at = 0; at <= line.size(); ++at) {
        const bool inside = at < line.size() && is_word_char(line[at]);
        if (inside && start < 0) start = at;
        if (!inside && start >= 0) {
          const int x = kMargin + metrics.horizontalAdvance(line.left(start));
          const int width = metrics.horizontalAdvance(line.mid(start, at - start));
          const QRect box(origin.x() + x, origin.y() + top, width, metrics.height());
          words.append(QJsonObject{{"text", line.mid(start, at - start)},
                                   {"line", i},
                                   {"x", box.x()},
                                   {"y", box.y()},
                                   {"width", box.width()},
                                   {"height", box.height()},
                                   {"center", QJsonArray{box.x() + box.width() / 2, box.y() + box.height() / 2}}});
          start = -1;
        }
      }
    }
    const QJsonObject out{{"window", static_cast<qint64>(winId())},
                          {"origin", QJsonArray{origin.x(), origin.y()}},
                          {"words", words}};
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  Options options_;
  QFont font_;
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  Options options;
  if (!parse(QCoreApplication::arguments(), options)) {
    std::fprintf(stderr,
                 "usage: %s [--font FAMILY] [--size PX] [--title TITLE] [--line TEXT]...\n", argv[0]);
    return 2;
  }
  WordPage page(std::move(options));
  page.setPosition(60, 80);
  page.show();
  return app.exec();
}
