#include <gtest/gtest.h>

#include <QtCore/QChar>

#include "qm/text.h"

using namespace qm::text;

TEST(TextTest, WhitespaceMatchesTheUnicodeProperty) {
  // Qt's isSpace covers the Separator categories plus the C0/NEL spaces: exactly White_Space.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(is_unicode_whitespace(c), QChar::isSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TextTest, TrimAndCollapse) {
  const struct { const char* description; const char* input; const char* trimmed; const char* collapsed; } cases[] = {
      {"ascii spaces", "  a b  ", "a b", "a b"},
      {"no-break and ideographic spaces", "\u00A0a\u3000\u3000b\u2029", "a\u3000\u3000b", "a b"},
      {"only white space", " \t\n", "", ""},
      {"inner tabs and newlines", "a\t\n b", "a\t\n b", "a b"},
      {"non-space letters kept", "\u00E9t\u00E9", "\u00E9t\u00E9", "\u00E9t\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(trim(c.input), c.trimmed);
    EXPECT_EQ(collapse_whitespace(c.input), c.collapsed);
  }
}

TEST(TextTest, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \u00E9\u4E2D\U0001F600"));
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));          // truncated
  EXPECT_EQ(count_code_points("a\u00E9\U0001F600"), 3u);
}

TEST(TextTest, AsciiCaseTouchesOnlyAsciiLetters) {
  const struct { const char* description; const char* text; const char* lower; const char* upper; } cases[] = {
      {"letters of both cases", "MiXeD", "mixed", "MIXED"},
      {"the bytes around the letter ranges stay", "@[`{", "@[`{", "@[`{"},
      {"UTF-8 bytes are not case-mapped", "\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(qm::text::ascii_lowercase(c.text), c.lower);
    EXPECT_EQ(qm::text::ascii_uppercase(c.text), c.upper);
  }
}

TEST(TextTest, HexDigitsBothWays) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(qm::text::to_hex(bytes), "000fa0ff");
  EXPECT_EQ(qm::text::to_hex({}), "");
  EXPECT_EQ(qm::text::hex_digit_value('0'), 0);
  EXPECT_EQ(qm::text::hex_digit_value('f'), 15);
  EXPECT_EQ(qm::text::hex_digit_value('F'), 15);
  EXPECT_EQ(qm::text::hex_digit_value('g'), -1);
  EXPECT_EQ(qm::text::hex_digit_value('/'), -1);
}
