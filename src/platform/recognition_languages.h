#pragma once
// The languages text recognition reads, as the lookup's source language names them: which
// Tesseract models read each one, what the user is told it is called, which Debian package holds
// its model, and where the models are looked for. Pure values and one file check; any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::platform {

struct RecognitionLanguage {
  std::string_view code;     // the source language's code, e.g. "de", "zh-Hans"
  std::string_view name;     // in English, as the lookup's texts name it, e.g. "German"
  std::string_view model;    // Tesseract's model, e.g. "deu"
  // Read together with English ("deu+eng"): screens of the language commonly mix in English
  // (menus, code, names), and the benchmark reads them better that way.
  bool with_english = false;
  std::string_view package;  // Debian's package holding the model, e.g. "tesseract-ocr-deu"
};

// The eleven source languages, English first.
[[nodiscard]] std::span<const RecognitionLanguage> recognition_languages();

// The entry for a source language code. English also answers to the lookup's request tag
// "en-US" (and any "en-…"), so the English road keeps its request unchanged. Unknown: none.
[[nodiscard]] const RecognitionLanguage* recognition_language(std::string_view code);

// The models Tesseract loads for it, in its "+"-joined form: "eng", "deu+eng", "jpn".
[[nodiscard]] std::string tesseract_models(const RecognitionLanguage& language);

// The folder Tesseract reads its models from: `configured` when set, else $TESSDATA_PREFIX, else
// the library's own folder on Debian. Ends with a '/'.
[[nodiscard]] std::string tesseract_data_folder(const std::string& configured);

// The sentence for the user when a language's model is missing, e.g. "Text recognition for
// Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn)." English keeps the
// start-up's own sentence, "Text recognition needs Tesseract's English data (Debian:
// tesseract-ocr-eng)."
[[nodiscard]] std::string missing_model_text(const RecognitionLanguage& language);

// That sentence when a model the language needs (the English one too, where it is read with
// English) is not in the data folder; none when all are there or the code is not a source
// language. A file check only: cheap enough for the main thread.
[[nodiscard]] std::optional<std::string> missing_recognition_model(std::string_view code,
                                                                   const std::string& configured_folder = {});

}  // namespace qm::platform
