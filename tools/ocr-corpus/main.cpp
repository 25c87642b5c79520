// Writes the rendered OCR corpus to a folder: one PNG per crop and truth.json with every crop's
// lines and word boxes; and the screens of each kind at each size (kind-*.png) with kinds.json,
// their words and the words a pointer is put on. Usage: qm-ocr-corpus <output-folder>
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ocr_corpus.h"

// Returns 2 when the argument count is wrong, and 1 when the folder cannot be made or a picture
// cannot be saved. A loop stops at its first picture that fails, and the JSON list it was filling
// is then not written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
    return 2;
  }
  // Qt picks its platform plugin when the application object is built, so the variable has to be
  // set before that. Offscreen lets fonts and images work without a display; a value already set
  // is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(".")) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  nlohmann::json truth = nlohmann::json::array();
  int index = 0;
  for (const auto& crop : qm::ocr_corpus::default_corpus()) {
    // Three digits filled with zeros keep the files in order when sorted by name: index 7 becomes
    // crop-007.png.
    const QString file = QString("crop-%1.png").arg(index++, 3, 10, QChar('0'));
    if (!crop.image.save(out.filePath(file))) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
    nlohmann::json words = nlohmann::json::array();
    for (const auto& w : crop.words)
      words.push_back({{"text", w.text}, {"x", w.box.x()}, {"y", w.box.y()}, {"width", w.box.width()},
                       {"height", w.box.height()}});
    truth.push_back({{"file", file.toStdString()}, {"name", crop.name}, {"lines", crop.lines}, {"words", words}});
  }
  std::ofstream(out.filePath("truth.json").toStdString()) << truth.dump(2) << "\n";
  // Used for both the words and the targets of a screen, so the two lists have the same fields in
  // kinds.json.
  const auto boxes = [](const std::vector<qm::ocr_corpus::CorpusWord>& words) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : words)
      list.push_back({{"text", w.text}, {"x", w.box.x()}, {"y", w.box.y()}, {"width", w.box.width()},
                      {"height", w.box.height()}});
    return list;
  };
  nlohmann::json kinds = nlohmann::json::array();
  int screens = 0;
  // The counter runs on across the sizes. Six kinds with 4 variants make 24 screens per size, so
  // kind-024.png is the first of the second size.
  for (const auto& size : qm::ocr_corpus::screen_sizes())
    for (const auto& screen : qm::ocr_corpus::kind_corpus(size, 4)) {
      const QString file = QString("kind-%1.png").arg(screens++, 3, 10, QChar('0'));
      if (!screen.image.save(out.filePath(file))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
      }
      kinds.push_back({{"file", file.toStdString()}, {"name", screen.name}, {"kind", screen.kind},
                       {"size", screen.size}, {"words", boxes(screen.words)}, {"targets", boxes(screen.targets)}});
    }
  std::ofstream(out.filePath("kinds.json").toStdString()) << kinds.dump(2) << "\n";
  std::printf("wrote %d crops and %d screens of each kind to %s\n", index, screens, argv[1]);
  return 0;
}
