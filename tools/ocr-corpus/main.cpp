// Writes the rendered OCR corpus to a folder: one PNG per crop and truth.json with every crop's
// lines and word boxes. Usage: qm-ocr-corpus <output-folder>
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ocr_corpus.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
    return 2;
  }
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
  std::printf("wrote %d crops to %s\n", index, argv[1]);
  return 0;
}
