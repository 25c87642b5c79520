#include "platform/recognition_languages.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qm::platform {
namespace {

// Mixing in English was measured per language with bench_ocr's language table (running text at
// 12-16 px, light and dark, plain Tesseract with the model alone and with "+eng"): it read no
// language better and French, Spanish, Russian and Chinese slightly worse, and a second model in
// every engine costs its memory, so each language reads with its own model alone.
//
// Debian's script models were measured against the languages' own (bench_ocr --languages
// --script-models, ours with each): Japanese's read the tuned pages better (99.7 against 98.6 %)
// but the held-out ones worse (95.7 against 98.4 %: 林檎 read 林横, 林橋 or 林格, 美術館 義術館) and
// took 1.5 times as long (37.6 against 25.3 ms to the pointer's word); Chinese's read no better
// (Simplified 98.6 -> 99.3 % but Zen Hei 100 -> 99.3 %, Traditional 98.4 % both ways with two faces
// worse). Each language keeps its own model; a table entry names a script model to read instead.
//
// The pointer's line: Japanese reads it across the whole row; Japanese and Simplified Chinese
// scale it up where it is small (see the recognizer's focus_line_scale).
constexpr std::array<RecognitionLanguage, 11> kLanguages{{
    {.code = "en", .name = "English", .model = "eng", .package = "tesseract-ocr-eng"},
    {.code = "de", .name = "German", .model = "deu", .package = "tesseract-ocr-deu"},
    {.code = "fr", .name = "French", .model = "fra", .package = "tesseract-ocr-fra"},
    {.code = "es", .name = "Spanish", .model = "spa", .package = "tesseract-ocr-spa"},
    {.code = "it", .name = "Italian", .model = "ita", .package = "tesseract-ocr-ita"},
    {.code = "pt", .name = "Portuguese", .model = "por", .package = "tesseract-ocr-por"},
    {.code = "ru", .name = "Russian", .model = "rus", .package = "tesseract-ocr-rus"},
    {.code = "ko", .name = "Korean", .model = "kor", .package = "tesseract-ocr-kor", .writing = Writing::SquareCells},
    {.code = "ja",
     .name = "Japanese",
     .model = "jpn",
     .package = "tesseract-ocr-jpn",
     .writing = Writing::DenseCells,
     .whole_row_focus = true,
     .small_focus_scale = 1.5},
    {.code = "zh-Hans",
     .name = "Chinese (Simplified)",
     .model = "chi_sim",
     .package = "tesseract-ocr-chi-sim",
     .writing = Writing::DenseCells,
     .small_focus_scale = 1.5},
    {.code = "zh-Hant",
     .name = "Chinese (Traditional)",
     .model = "chi_tra",
     .package = "tesseract-ocr-chi-tra",
     .writing = Writing::DenseCells},
}};

// Where Debian's libtesseract5 looks when neither a folder nor $TESSDATA_PREFIX is given.
constexpr std::string_view kDebianDataFolder = "/usr/share/tesseract-ocr/5/tessdata/";

bool model_present(const std::string& folder, std::string_view model) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder + std::string(model) + ".traineddata", error);
}

}  // namespace

std::span<const RecognitionLanguage> recognition_languages() { return kLanguages; }

const RecognitionLanguage* recognition_language(std::string_view code) {
  if (code == "en" || code.starts_with("en-")) return &kLanguages[0];
  for (const auto& language : kLanguages)
    if (language.code == code) return &language;
  return nullptr;
}

std::string_view reading_model(const RecognitionLanguage& language, const std::string& configured_folder) {
  if (!language.script_model.empty() &&
      model_present(tesseract_data_folder(configured_folder), language.script_model))
    return language.script_model;
  return language.model;
}

std::string tesseract_models(const RecognitionLanguage& language, const std::string& configured_folder) {
  std::string models(reading_model(language, configured_folder));
  if (language.with_english && language.model != "eng") models += "+eng";
  return models;
}

const RecognitionLanguage* language_reading(std::string_view models) {
  const std::string_view first = models.substr(0, models.find('+'));
  if (first.empty()) return nullptr;
  for (const auto& language : kLanguages)
    if (language.model == first || language.script_model == first) return &language;
  return nullptr;
}

std::string tesseract_data_folder(const std::string& configured) {
  std::string folder = configured;
  if (folder.empty())
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) folder = prefix;
  if (folder.empty()) folder = kDebianDataFolder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string missing_model_text(const RecognitionLanguage& language) {
  if (language.model == "eng") return "Text recognition needs Tesseract's English data (Debian: tesseract-ocr-eng).";
  return "Text recognition for " + std::string(language.name) + " needs Tesseract's " + std::string(language.name) +
         " data (Debian: " + std::string(language.package) + ").";
}

std::optional<std::string> missing_recognition_model(std::string_view code, const std::string& configured_folder) {
  const RecognitionLanguage* language = recognition_language(code);
  if (!language) return std::nullopt;
  const std::string folder = tesseract_data_folder(configured_folder);
  if (!model_present(folder, language->model) &&
      (language->script_model.empty() || !model_present(folder, language->script_model)))
    return missing_model_text(*language);
  if (language->with_english && !model_present(folder, "eng")) return missing_model_text(kLanguages[0]);
  return std::nullopt;
}

}  // namespace qm::platform
