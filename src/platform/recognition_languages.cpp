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
constexpr std::array<RecognitionLanguage, 11> kLanguages{{
    {"en", "English", "eng", false, "tesseract-ocr-eng"},
    {"de", "German", "deu", false, "tesseract-ocr-deu"},
    {"fr", "French", "fra", false, "tesseract-ocr-fra"},
    {"es", "Spanish", "spa", false, "tesseract-ocr-spa"},
    {"it", "Italian", "ita", false, "tesseract-ocr-ita"},
    {"pt", "Portuguese", "por", false, "tesseract-ocr-por"},
    {"ru", "Russian", "rus", false, "tesseract-ocr-rus"},
    {"ko", "Korean", "kor", false, "tesseract-ocr-kor"},
    {"ja", "Japanese", "jpn", false, "tesseract-ocr-jpn"},
    {"zh-Hans", "Chinese (Simplified)", "chi_sim", false, "tesseract-ocr-chi-sim"},
    {"zh-Hant", "Chinese (Traditional)", "chi_tra", false, "tesseract-ocr-chi-tra"},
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

std::string tesseract_models(const RecognitionLanguage& language) {
  std::string models(language.model);
  if (language.with_english && language.model != "eng") models += "+eng";
  return models;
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
  if (!model_present(folder, language->model)) return missing_model_text(*language);
  if (language->with_english && !model_present(folder, "eng")) return missing_model_text(kLanguages[0]);
  return std::nullopt;
}

}  // namespace qm::platform
