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
  EXPECT_EQ(SUPPORTED_LANGUAGES.size(), 11u);
  EXPECT_EQ(SUPPORTED_LANGUAGES.back().code, "ru");
}

TEST(LanguageTest, TryFromTrimsAndNamesTheError) {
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
