// The source languages as text recognition reads them: their models, their packages, the sentence
// for a missing model, and where the models are looked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/recognition_languages.h"

using namespace qm::platform;

namespace {
// A folder of model files (empty ones: only their presence is looked at), removed afterwards.
struct ModelFolder {
  std::filesystem::path path;
  // The process id keeps test programs running side by side apart, and the counter keeps apart the
  // folders of one process, so a test can hold several at once. For process 4711 the first two end
  // in "-4711-0" and "-4711-1".
  explicit ModelFolder(std::initializer_list<const char*> models)
      : path(std::filesystem::temp_directory_path() /
             ("quimbral-models-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::create_directories(path);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk once the constructor returns.
    for (const char* model : models) std::ofstream(path / (std::string(model) + ".traineddata")) << "x";
  }
  ~ModelFolder() { std::filesystem::remove_all(path); }
  static int& counter() {
    static int n = 0;
    return n;
  }
};
// Sets TESSDATA_PREFIX for a scope (unset when `value` is none) and puts back what was there.
struct ScopedPrefix {
  // None means the variable was not set at all, which is different from set but empty; the
  // destructor relies on this to choose between setting and unsetting.
  std::optional<std::string> saved;
  explicit ScopedPrefix(const std::optional<std::string>& value) {
    // Copied into a string before the environment changes, because the pointer from getenv may not
    // stay valid after setenv or unsetenv.
    if (const char* old = std::getenv("TESSDATA_PREFIX")) saved = old;
    if (value) ::setenv("TESSDATA_PREFIX", value->c_str(), 1);
    else ::unsetenv("TESSDATA_PREFIX");
  }
  // Scopes must end in the reverse order they began, or an outer value is lost; objects in nested
  // blocks do so by themselves.
  ~ScopedPrefix() {
    if (saved) ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
    else ::unsetenv("TESSDATA_PREFIX");
  }
};
}  // namespace

TEST(RecognitionLanguages, EverySourceLanguageHasItsModelAndPackage) {
  struct Case {
    const char* code;
    const char* model;
    const char* script_model;  // "": none
    const char* package;
    const char* name;
  };
  // Model names are Tesseract's own codes, not the app's, and the package is not simply a prefix
  // plus the model: the underscore in chi_sim becomes a hyphen in tesseract-ocr-chi-sim.
  const Case cases[] = {
      {"en", "eng", "", "tesseract-ocr-eng", "English"},
      {"de", "deu", "", "tesseract-ocr-deu", "German"},
      {"fr", "fra", "", "tesseract-ocr-fra", "French"},
      {"es", "spa", "", "tesseract-ocr-spa", "Spanish"},
      {"it", "ita", "", "tesseract-ocr-ita", "Italian"},
      {"pt", "por", "", "tesseract-ocr-por", "Portuguese"},
      {"ru", "rus", "", "tesseract-ocr-rus", "Russian"},
      {"ko", "kor", "", "tesseract-ocr-kor", "Korean"},
      {"ja", "jpn", "", "tesseract-ocr-jpn", "Japanese"},
      {"zh-Hans", "chi_sim", "", "tesseract-ocr-chi-sim", "Chinese (Simplified)"},
      {"zh-Hant", "chi_tra", "", "tesseract-ocr-chi-tra", "Chinese (Traditional)"},
  };
  // The loop below looks up only the codes listed here, so without this count a language added to
  // the table but not to these rows would go untested.
  ASSERT_EQ(recognition_languages().size(), std::size(cases));
  // Script models lie beside the languages' own, so a lookup that wrongly preferred one, such as
  // Japanese over jpn, would show in the loop.
  const ModelFolder every({"eng", "deu", "fra", "spa", "ita", "por", "rus", "kor", "jpn", "Japanese", "chi_sim",
                           "chi_tra", "HanS", "HanT"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const RecognitionLanguage* language = recognition_language(c.code);
    // Asserted, not expected, because the following lines dereference the pointer; a failure ends
    // the whole test, leaving later rows unchecked.
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->model, c.model);
    EXPECT_EQ(language->script_model, c.script_model);
    // The dereference tests the first character of the script model's name: a row that gives one
    // expects it, any other row expects the language's own model.
    EXPECT_EQ(tesseract_models(*language, every.path.string()), *c.script_model ? c.script_model : c.model)
        << "every model installed: the better one is read";
    EXPECT_EQ(language->package, c.package);
    EXPECT_EQ(language->name, c.name);
  }
}

// Debian's script model for Japanese read the held-out pages worse than jpn: it is not read, even
// where it is the only Japanese model installed.
TEST(RecognitionLanguages, JapaneseReadsWithItsOwnModelBesideTheScriptModel) {
  const struct {
    const char* what;
    // The list does not own its names; they live as long as `cases` because each row is
    // initialised in place.
    std::initializer_list<const char*> installed;
    bool missing;  // the user is told to install tesseract-ocr-jpn
  } cases[] = {
      {"both", {"eng", "jpn", "Japanese"}, false},
      {"the language's own alone", {"eng", "jpn"}, false},
      {"the script model alone is not read", {"eng", "Japanese"}, true},
      {"neither", {"eng"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ModelFolder folder(c.installed);
    const RecognitionLanguage* japanese = recognition_language("ja");
    ASSERT_NE(japanese, nullptr);
    // The answer is jpn in all four rows, even in those where jpn is not installed: this call
    // names the model to read, and missing_recognition_model tells whether it is there.
    EXPECT_EQ(tesseract_models(*japanese, folder.path.string()), "jpn");
    // Passed with a trailing slash here and without one above, since callers may give the folder
    // either way.
    EXPECT_EQ(reading_model(*japanese, folder.path.string() + "/"), "jpn");
    if (c.missing)
      EXPECT_EQ(missing_recognition_model("ja", folder.path.string()),
                "Text recognition for Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn).");
    else
      EXPECT_EQ(missing_recognition_model("ja", folder.path.string()), std::nullopt);
  }
}

TEST(RecognitionLanguages, TheModelsReadTellTheirLanguagesWriting) {
  const struct {
    const char* what;
    const char* models;
    const char* code;  // nullptr: no source language's model
    Writing writing;
    bool whole_row_focus;
    double small_focus_scale;
  } cases[] = {
      {"English", "eng", "en", Writing::Letters, false, 1.0},
      {"German", "deu", "de", Writing::Letters, false, 1.0},
      {"Korean: syllables in square cells", "kor", "ko", Writing::SquareCells, false, 1.0},
      {"Japanese's own model", "jpn", "ja", Writing::DenseCells, true, 1.5},
      {"the first of several models", "jpn+eng", "ja", Writing::DenseCells, true, 1.5},
      {"a script model the table does not read", "Japanese", nullptr, Writing::Letters, false, 1.0},
      {"Simplified Chinese", "chi_sim", "zh-Hans", Writing::DenseCells, false, 1.5},
      {"Traditional Chinese", "chi_tra", "zh-Hant", Writing::DenseCells, false, 1.0},
      {"the vertical model is no source language's", "jpn_vert", nullptr, Writing::Letters, false, 1.0},
      {"a script model the table does not read", "HanS", nullptr, Writing::Letters, false, 1.0},
      {"English first", "eng+jpn", "en", Writing::Letters, false, 1.0},
      {"no model", "", nullptr, Writing::Letters, false, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Models are joined with a plus sign, and the first one decides: "jpn+eng" gives ja, "eng+jpn"
    // gives en. Names are compared whole, so jpn_vert does not pass for jpn.
    const RecognitionLanguage* language = language_reading(c.models);
    // The last three columns of such a row are never compared; they only fill the struct.
    if (!c.code) {
      EXPECT_EQ(language, nullptr);
      continue;
    }
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->code, c.code);
    EXPECT_EQ(language->writing, c.writing);
    EXPECT_EQ(language->whole_row_focus, c.whole_row_focus);
    // Both 1.0 and 1.5 are exact in binary, so plain equality needs no tolerance.
    EXPECT_EQ(language->small_focus_scale, c.small_focus_scale);
  }
}

TEST(RecognitionLanguages, EnglishAnswersToTheLookupsTagAndOtherCodesAreUnknown) {
  const struct {
    const char* what;
    const char* code;
    const char* model;  // nullptr: not a source language
  } cases[] = {
      {"the lookup's English request", "en-US", "eng"},
      {"another English region", "en-GB", "eng"},
      {"a region of another language is no source code", "de-DE", nullptr},
      {"codes are exact", "ZH-HANS", nullptr},
      {"no code", "", nullptr},
      {"a language outside the table", "nl", nullptr},
  };
  // Only English accepts a region: en-US and en-GB both lead to eng, while de-DE finds nothing
  // although de is in the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RecognitionLanguage* language = recognition_language(c.code);
    if (!c.model) {
      EXPECT_EQ(language, nullptr);
      continue;
    }
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->model, c.model);
  }
}

TEST(RecognitionLanguages, AMissingModelIsNamedWithItsPackage) {
  const ModelFolder only_english({"eng"});
  const std::string folder = only_english.path.string();
  EXPECT_EQ(missing_recognition_model("ja", folder),
            "Text recognition for Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn).");
  EXPECT_EQ(missing_recognition_model("zh-Hant", folder),
            "Text recognition for Chinese (Traditional) needs Tesseract's Chinese (Traditional) data (Debian: "
            "tesseract-ocr-chi-tra).");
  // Same folder as above, now with a model that is present; the region tag en-US must reach the
  // same file as en.
  EXPECT_EQ(missing_recognition_model("en", folder), std::nullopt);
  EXPECT_EQ(missing_recognition_model("en-US", folder), std::nullopt);
  EXPECT_EQ(missing_recognition_model("nl", folder), std::nullopt) << "not a source language: nothing to install";

  // The folder is created even for an empty list, so this is an existing folder without models.
  // The sentence for English is also shorter: it leaves out "for English".
  const ModelFolder nothing({});
  EXPECT_EQ(missing_recognition_model("en", nothing.path.string()),
            "Text recognition needs Tesseract's English data (Debian: tesseract-ocr-eng).");
  // German alone is enough: no English data is needed beside it.
  const ModelFolder german({"deu"});
  EXPECT_EQ(missing_recognition_model("de", german.path.string() + "/"), std::nullopt);
}

TEST(RecognitionLanguages, TheModelsAreLookedForWhereTesseractLooks) {
  // The two folders hold different models on purpose, so which language is reported missing shows
  // which folder was searched.
  const ModelFolder configured({"jpn"});
  const ModelFolder prefixed({"eng"});
  {
    SCOPED_TRACE("TESSDATA_PREFIX, without a folder of our own");
    const ScopedPrefix prefix(prefixed.path.string());
    // An empty argument means no folder of our own. The result ends in a slash although the
    // variable's value has none.
    EXPECT_EQ(tesseract_data_folder({}), prefixed.path.string() + "/");
    // Without a folder argument the check follows the variable too: the prefixed folder has eng
    // but not jpn.
    EXPECT_TRUE(missing_recognition_model("ja").has_value());
    EXPECT_FALSE(missing_recognition_model("en").has_value());
    SCOPED_TRACE("a folder of our own wins over it");
    EXPECT_EQ(tesseract_data_folder(configured.path.string()), configured.path.string() + "/");
    // Japanese is found now although the variable still points to a folder without it.
    EXPECT_FALSE(missing_recognition_model("ja", configured.path.string()).has_value());
  }
  // The inner scope has already restored the variable, and the environment running the tests may
  // carry its own value, so it is unset here to reach the built-in path.
  const ScopedPrefix none(std::nullopt);
  EXPECT_EQ(tesseract_data_folder({}), "/usr/share/tesseract-ocr/5/tessdata/");
}
