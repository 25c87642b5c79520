/*
 * Turns a folder of rendered pages into the crops a lookup would see around chosen words. Loading
 * reads only the list of pages and words; the images are opened later, while crops are cut, and
 * only for pages with a chosen target. Each crop points back at its page, so the corpus must
 * outlive the crops and its page list must stay unchanged.
 */
#include "browser_corpus.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

namespace qm::browser_corpus {

std::vector<std::string> browser_kinds() {
  return {"filled button", "banner",      "mixed sizes",  "hyphen or apostrophe", "bold",
          "table",         "sidebar",     "card",         "link",                 "dashboard",
          "chip label",    "beside a number", "italic serif", "small bold",       "grey apostrophe"};
}

// A file that cannot be opened, a document that is not a list and an empty list are reported
// through the error text, which is what ok() tests.
BrowserCorpus load_browser_corpus(const std::string& folder) {
  BrowserCorpus corpus;
  corpus.folder = folder;
  std::ifstream in(QDir(QString::fromStdString(folder)).filePath("screens.json").toStdString());
  if (!in) {
    corpus.error = "no screens.json in " + folder + " (build the browser_corpus target)";
    return corpus;
  }
  // Without exceptions, broken JSON gives a discarded value, which is not an array either, so the
  // check below covers both cases.
  const auto json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) {
    corpus.error = "screens.json in " + folder + " is not a list of pages";
    return corpus;
  }
  for (const auto& p : json) {
    BrowserPage page;
    page.file = p.value("file", "");
    page.split = p.value("split", "");
    page.font = p.value("font", "");
    page.theme = p.value("theme", "");
    page.antialiasing = p.value("antialiasing", "");
    // An absent key takes the default given here; 1 and 13 match the defaults of BrowserPage.
    page.ratio = p.value("ratio", 1);
    page.pixel_size = p.value("size", 13);
    for (const auto& w : p.value("words", nlohmann::json::array())) {
      BrowserPage::Word word;
      word.word.text = w.value("text", "");
      word.word.box = QRectF(w.value("x", 0.0), w.value("y", 0.0), w.value("width", 0.0), w.value("height", 0.0));
      word.kind = w.value("kind", "");
      word.target = w.value("target", false);
      page.words.push_back(std::move(word));
    }
    corpus.pages.push_back(std::move(page));
  }
  if (corpus.pages.empty()) corpus.error = "screens.json in " + folder + " lists no pages";
  return corpus;
}

std::vector<BrowserCrop> crops_of(const BrowserCorpus& corpus, const std::string& split, int every,
                                  std::vector<std::string>* missing) {
  std::vector<BrowserCrop> crops;
  // Zero or a negative number counts as 1, which also keeps the modulo below from dividing by
  // zero.
  every = std::max(1, every);
  int index = 0;  // counts targets over all the split's pages, so `every` thins evenly
  for (const auto& page : corpus.pages) {
    if (!split.empty() && page.split != split) continue;
    const QString path = QDir(QString::fromStdString(corpus.folder)).filePath(QString::fromStdString(page.file));
    QImage image;
    bool loaded = false;
    const std::string stem = page.file.substr(0, page.file.rfind('.'));
    const std::string label = stem + " (" + page.split + ", " + page.font + " " + std::to_string(page.pixel_size) +
                              "px " + page.theme + " " + page.antialiasing + " dpr " + std::to_string(page.ratio) + ")";
    for (const auto& target : page.words) {
      // The order of the tests matters: index advances only for targets. With every = 3, targets
      // 0, 3 and 6 are taken, counted across pages.
      if (!target.target || index++ % every != 0) continue;
      // The image is read at the first chosen target. The flag is set even if reading fails, so
      // the page is tried once and listed as missing once.
      if (!loaded) {
        loaded = true;
        image = QImage(path).convertToFormat(QImage::Format_RGBA8888);
        if (image.isNull() && missing) missing->push_back(page.file);
      }
      if (image.isNull()) continue;
      // The lookup's crop: centred on the pointer, moved inside the screen at its edges.
      const int width = std::min(image.width(), 320 * page.ratio), height = std::min(image.height(), 180 * page.ratio);
      const QPointF pointer = target.word.box.center();
      // On a page 1280 wide at ratio 1, a pointer at x = 100 gives -60, moved to 0, and one at
      // 1200 gives 1040, moved to 960. A page smaller than the crop shrinks the crop, so the upper
      // limit is never negative.
      const int left = std::clamp(int(std::lround(pointer.x() - width / 2.0)), 0, image.width() - width);
      const int top = std::clamp(int(std::lround(pointer.y() - height / 2.0)), 0, image.height() - height);
      const QRectF area(left, top, width, height);
      BrowserCrop crop;
      crop.page = &page;
      crop.kind = target.kind;
      crop.name = label + " at \"" + target.word.text + "\"";
      crop.image = image.copy(left, top, width, height);
      // Boxes move from page to crop coordinates by subtracting the crop's corner.
      crop.target = {target.word.text, target.word.box.translated(-left, -top)};
      // Words cut by the crop's edge are left out; the target itself is listed when it fits whole.
      for (const auto& w : page.words)
        if (area.contains(w.word.box)) crop.words.push_back({w.word.text, w.word.box.translated(-left, -top)});
      crops.push_back(std::move(crop));
    }
  }
  return crops;
}

}  // namespace qm::browser_corpus
