/*
 * Pins the language table and the helpers built on its codes. Direct lookup and the spacing check
 * take a code exactly as given, so case and stray blanks count. LanguageCode::try_from trims first
 * and then matches just as strictly. The label helpers fall back to the code itself when it is
 * unknown.
 */
#include <gtest/gtest.h>

#include "qm/language.h"

using namespace qm::language;

TEST(LanguageTest, LookupIsExact) {
  ASSERT_NE(language_info_for_code("en"), nullptr);
  EXPECT_EQ(language_info_for_code("en")->english_name, "English");
  EXPECT_EQ(language_info_for_code("EN"), nullptr);
  EXPECT_EQ(language_info_for_code(" en"), nullptr);
  EXPECT_EQ(language_info_for_code("zh-hans"), nullptr);
  EXPECT_EQ(language_info_for_code("pt "), nullptr);
  // Adding a language, or placing another after Russian, fails here until these two lines are
  // updated.
  EXPECT_EQ(SUPPORTED_LANGUAGES.size(), 11u);
  EXPECT_EQ(SUPPORTED_LANGUAGES.back().code, "ru");
}

TEST(LanguageTest, TryFromTrimsAndNamesTheError) {
  // Each row fills either code or error; a null code means try_from must fail. The message quotes
  // the trimmed text, so " JA " is reported as JA.
  const struct { const char* input; const char* code; const char* error; } cases[] = {
      {" ja ", "ja", nullptr},
      {"pt ", "pt", nullptr},
      {"", nullptr, "language code must not be empty"},
      {" \t", nullptr, "language code must not be empty"},
      {" JA ", nullptr, "unsupported language code: JA"},
      {"zh", nullptr, "unsupported language code: zh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = LanguageCode::try_from(c.input);
    if (c.code) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->code(), c.code);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

TEST(LanguageTest, NamesFlagsAndPairs) {
  EXPECT_EQ(language_display_name("zh-Hant"), "Chinese (Traditional)");
  EXPECT_EQ(language_display_name("xx"), "xx");
  EXPECT_EQ(language_display_label_with_flag("ru"), "\xf0\x9f\x87\xb7\xf0\x9f\x87\xba Russian");
  EXPECT_EQ(language_display_label_with_flag("xx"), "xx");
  EXPECT_EQ(language_pair_label("en", "ru"), "English to Russian");
  EXPECT_EQ(language_pair_label("en", "xx"), "English to xx") << "an unsupported code stands as it is";
}

TEST(LanguageTest, WrittenWithoutSpaces) {
  // Plain "zh" is false though both its script variants are true: a shared prefix is not enough.
  const struct { const char* code; bool unspaced; } cases[] = {
      {"ja", true}, {"zh-Hans", true}, {"zh-Hant", true}, {"ko", false}, {"en", false},
      {"ru", false}, {"zh", false}, {"JA", false}, {"zh-hans", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(qm::language::written_without_spaces(c.code), c.unspaced);
  }
}
