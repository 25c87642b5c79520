/*
 * Builds made-up lookups for history tests: an opaque pattern image, a found and a missing
 * dictionary card, and a whole hotkey recording that uses the image and a found card. Apart from
 * the id and the word a recording is fixed, so two runs differ only in what the test passes in.
 */
#include "history_fixtures.h"

namespace qm::history::testing {

RgbaImage crop_pixels() {
  RgbaImage image{640, 360, std::vector<std::uint8_t>(640 * 4 * 360)};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* p = image.bytes.data() + (std::size_t(y) * image.width + x) * 4;
      // The casts keep the low eight bits, so the red ramp starts again every 256 columns: x = 300
      // gives 44.
      p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t((x / 7) ^ (y / 5)), p[3] = 255;
    }
  }
  return image;
}

DictionaryCard found_card(std::string headword, std::vector<std::string> definitions,
                          std::vector<std::string> translations) {
  DictionaryCard card;
  card.dictionary_id = "english-russian";
  card.title = "English-Russian";
  card.headword = std::move(headword);
  card.definitions = std::move(definitions);
  card.translations = std::move(translations);
  card.status = dictionary::DictionaryCardStatus::Found;
  return card;
}

DictionaryCard miss_card(std::string headword) {
  DictionaryCard card;
  card.dictionary_id = "english";
  card.title = "English";
  card.headword = std::move(headword);
  card.reason = std::string(dictionary::kDictionaryMissReason);
  card.status = dictionary::DictionaryCardStatus::NotFound;
  return card;
}

HistoryLookupRecording hotkey_run(std::uint64_t snapshot_id, std::string word) {
  HistoryLookupRecording run;
  run.snapshot_id = snapshot_id;
  run.trigger = HistoryTrigger::Hotkey;
  // The pixels are made only when this function is called, and at 640 by 360 they are twice 320 by
  // 180 each way.
  run.crop = HistoryCrop{[] { return std::optional<RgbaImage>(crop_pixels()); }, 320, 180, 100, 50};
  run.monitor_name = "macOS screenshot crop";
  run.pointer_x = 260;
  run.pointer_y = 140;
  // Copied rather than moved, because the card below needs the word again.
  run.word = word;
  run.word_source_label = "Apple Vision OCR (English)";
  run.cards = {found_card(word, {"A happy accident."})};
  run.source_context = source_context::SourceContext{"Safari", "com.apple.Safari", "Research notes"};
  run.source_language = "en";
  run.target_language = "ru";
  return run;
}

}  // namespace qm::history::testing
