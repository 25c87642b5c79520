#pragma once
// Desktop screens rendered by Chromium (render_pages.py, run once per build tree by the
// browser_corpus target) and the crops a lookup would take from them: one 320 x 180 crop (in CSS
// pixels, so twice that at device pixel ratio 2) around each word a pointer is put on, moved inside
// the page as a lookup's crop is at a screen's edge. Every word's text and box come from the
// browser's own layout. Needs a QGuiApplication (for the PNG reader).
#include <QImage>
#include <string>
#include <vector>

#include "ocr_corpus.h"

namespace qm::browser_corpus {

struct BrowserPage {
  std::string file;          // page-NNN.png in the corpus folder
  std::string split;         // "tuned" or "held-out": nothing may be tuned on the held-out pages
  std::string font;          // "DejaVu Sans", "Liberation Sans", "Noto Sans"
  std::string theme;         // "light" or "dark"
  std::string antialiasing;  // "grey" or "subpixel"
  int ratio = 1;             // device pixels per CSS pixel
  int pixel_size = 13;       // the page's body text size, CSS pixels
  struct Word {
    ocr_corpus::CorpusWord word;  // box in device pixels
    std::string kind;             // e.g. "filled button", "hyphen or apostrophe"
    bool target = false;          // a pointer is put on it
  };
  std::vector<Word> words;
};

// One pointer: the crop around a target word, the pointer on the word's centre.
struct BrowserCrop {
  const BrowserPage* page = nullptr;
  std::string kind;
  std::string name;  // e.g. "page-012 (held-out, Noto Sans 14px dark subpixel dpr 2) at \"sign-in\""
  QImage image;      // Format_RGBA8888
  ocr_corpus::CorpusWord target;            // in crop pixels
  std::vector<ocr_corpus::CorpusWord> words;  // every word wholly inside the crop
};

struct BrowserCorpus {
  std::string folder;
  std::vector<BrowserPage> pages;
  std::string error;  // why it could not be read; empty when it was
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// The kinds in the order the tables print them.
[[nodiscard]] std::vector<std::string> browser_kinds();
// Reads screens.json of `folder`; the images are read by crops_of.
[[nodiscard]] BrowserCorpus load_browser_corpus(const std::string& folder);
// The crops of every `every`-th target word (1: all) of the pages of `split` ("" for both), in page
// order. A page image that cannot be read gives no crops and is named in `missing`.
[[nodiscard]] std::vector<BrowserCrop> crops_of(const BrowserCorpus& corpus, const std::string& split, int every,
                                                std::vector<std::string>* missing = nullptr);

}  // namespace qm::browser_corpus
