#pragma once
// The languages text recognition reads, as the lookup's source language names them: which
// Tesseract models read each one, how the reader treats its writing, what the user is told it is
// called, which Debian package to install for it, and where the models are looked for. Pure values
// and file checks; any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::platform {

// How the reader cuts and reads a language's lines.
enum class Writing {
  Letters,      // words of letters between spaces
  SquareCells,  // syllables in square cells, words between spaces (Korean)
  DenseCells,   // characters in square cells without spaces (Chinese, Japanese)
};

struct RecognitionLanguage {
  std::string_view code;     // the source language's code, e.g. "de", "zh-Hans"
  std::string_view name;     // in English, as the lookup's texts name it, e.g. "German"
  std::string_view model;    // the language's own Tesseract model, e.g. "deu"
  // Read together with English ("deu+eng"): screens of the language commonly mix in English
  // (menus, code, names), and the benchmark reads them better that way.
  bool with_english = false;
  // The Debian package the user is told to install: the script model's where there is one, e.g.
  // "tesseract-ocr-deu".
  std::string_view package;
  // Debian's script model read instead of `model` where it is installed, because it reads the
  // language better (bench_ocr --languages --script-models); empty where the language's own reads
  // best (each language's own reads best for now; Debian puts them in the same folder, e.g.
  // "Japanese" from tesseract-ocr-script-jpan).
  std::string_view script_model = {};
  Writing writing = Writing::Letters;
  // The pointer's line is read across the whole row rather than as laid out (Japanese).
  bool whole_row_focus = false;
  // How much the pointer's line is scaled up where it is small (1: not at all).
  double small_focus_scale = 1.0;
};

// The eleven source languages, English first.
[[nodiscard]] std::span<const RecognitionLanguage> recognition_languages();

// The entry for a source language code. English also answers to the lookup's request tag
// "en-US" (and any "en-…"), so the English road keeps its request unchanged. Unknown: none.
[[nodiscard]] const RecognitionLanguage* recognition_language(std::string_view code);

// The folder Tesseract reads its models from: `configured` when set, else $TESSDATA_PREFIX, else
// the library's own folder on Debian. Ends with a '/'.
[[nodiscard]] std::string tesseract_data_folder(const std::string& configured);

// The model read for it from the models in that folder (`configured` as above): its script model
// where it has one and that is installed, else its own ("jpn").
[[nodiscard]] std::string_view reading_model(const RecognitionLanguage& language, const std::string& configured_folder);

// The models Tesseract loads for it, in its "+"-joined form: "eng", "deu+eng", "jpn".
[[nodiscard]] std::string tesseract_models(const RecognitionLanguage& language, const std::string& configured_folder);

// The language whose models `models` ("+"-joined, as Tesseract takes them) starts with: its own
// model or its script model. None for a model outside the table.
[[nodiscard]] const RecognitionLanguage* language_reading(std::string_view models);

// The sentence for the user when a language's model is missing, e.g. "Text recognition for
// Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn)." English keeps the
// start-up's own sentence, "Text recognition needs Tesseract's English data (Debian:
// tesseract-ocr-eng)."
[[nodiscard]] std::string missing_model_text(const RecognitionLanguage& language);

// That sentence when a model the language needs (the English one too, where it is read with
// English) is not in the data folder (neither its own nor its script model); none when all are there or the code is not a source
// language. A file check only: cheap enough for the main thread.
[[nodiscard]] std::optional<std::string> missing_recognition_model(std::string_view code,
                                                                   const std::string& configured_folder = {});

}  // namespace qm::platform
