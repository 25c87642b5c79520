// The OCR layout on any words the recogniser could report: any text bytes, boxes anywhere on a
// large screen (in eighths of a pixel, as scaled captures give), zero sizes, several or no
// targets, any number of context lines. Beyond not crashing: an answer is never empty, and a
// laid-out text of valid UTF-8 words is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "qm/ocr_layout.h"
#include "qm/text.h"

using qm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::fuzz::InputReader in(data, size);
  const std::size_t context_lines = in.byte() % 8;
  std::vector<qm::ocr_layout::OcrLayoutWord> words;
  bool all_utf8 = true;
  while (!in.empty() && words.size() < 400) {
    qm::ocr_layout::OcrLayoutWord word;
    word.text = in.text(31);
    word.x = in.u16() / 8.0;
    word.y = in.u16() / 8.0;
    word.width = in.u16() / 32.0;
    word.height = in.byte() / 2.0;
    word.is_target = in.byte() < 16;
    all_utf8 = all_utf8 && qm::text::is_valid_utf8(word.text);
    words.push_back(word);
  }
  const auto text = qm::ocr_layout::render_ocr_layout_text(words, context_lines);
  if (text) {
    check(!text->empty(), "an empty layout instead of none");
    check(!all_utf8 || qm::text::is_valid_utf8(*text), "valid words laid out as invalid UTF-8");
  }
  return 0;
}
