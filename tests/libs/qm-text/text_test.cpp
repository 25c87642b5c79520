#include <gtest/gtest.h>

#include <QtCore/QChar>

#include "qm/text.h"

using namespace qm::text;

TEST(TextTest, WhitespaceMatchesTheUnicodeProperty) {
  // Qt's isSpace covers the Separator categories plus the C0/NEL spaces: exactly White_Space.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are halves of UTF-16 pairs and no characters by themselves, so 0xD800 to 0xDFFF
    // stay out of the comparison.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(is_unicode_whitespace(c), QChar::isSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TextTest, TrimAndCollapse) {
  // Trimming cuts the ends only and keeps inner runs as they are; collapsing also turns each inner
  // run, even one of ideographic spaces, into a single ASCII space.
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
  // These bytes encode U+FFFD itself: a replacement character already present in a text does not
  // make it invalid.
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
  // 110 00000 and 10 101111 would decode to 0x2F, a slash, which must be written in one byte.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));          // truncated
  // Seven bytes (1 + 2 + 4), three code points.
  EXPECT_EQ(count_code_points("a\u00E9\U0001F600"), 3u);
}

TEST(TextTest, ExcerptCutsWholeCharactersAndBlanksControls) {
  const std::string e_acute = "\u00e9";      // 2 bytes
  const std::string euro = "\u20ac";         // 3 bytes
  const std::string emoji = "\U0001F600";    // 4 bytes
  const struct {
    const char* description;
    std::string input;
    // The limit counts characters, not bytes, and the ellipsis comes on top of it: 201 letters at
    // a limit of 200 give 201 characters.
    std::size_t max;
    // Controls are replaced one for one and not collapsed, so CR, LF and TAB leave three spaces.
    std::string expected;
  } cases[] = {
      {"short text unchanged", "word", 200, "word"},
      {"exactly at the limit: nothing left out, no ellipsis", std::string(200, 'x'), 200, std::string(200, 'x')},
      {"one past the limit", std::string(201, 'x'), 200, std::string(200, 'x') + "\u2026"},
      {"long ASCII", std::string(300, 'x'), 200, std::string(200, 'x') + "\u2026"},
      {"two-byte characters counted as one each", e_acute + e_acute + e_acute, 2, e_acute + e_acute + "\u2026"},
      // At the default limit a 2-byte character straddling byte 200 is kept whole.
      {"multi-byte character across byte 200", std::string(199, 'a') + e_acute + "tail", 200,
       std::string(199, 'a') + e_acute + "\u2026"},
      {"three- and four-byte characters at the cut", euro + emoji + euro, 2, euro + emoji + "\u2026"},
      {"C0, DEL, C1 and line separators become spaces", "bad\r\n\tthing\x7f\u0085\u2028\u2029", 200,
       "bad   thing    "},
      {"escape sequence loses its escape", "a\tb\x1b[31mc", 200, "a b [31mc"},
      {"malformed byte becomes U+FFFD, a real U+FFFD stays", "a\xff\ufffdb", 200, "a\ufffd\ufffdb"},
      {"a lone lead byte at the end", "ab\xc3", 200, "ab\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string cut = excerpt(c.input, c.max);
    EXPECT_EQ(cut, c.expected);
    // Holds for malformed input too, because bad bytes have become U+FFFD by then.
    EXPECT_TRUE(is_valid_utf8(cut));
  }
}

TEST(TextTest, AsciiCaseTouchesOnlyAsciiLetters) {
  // In ASCII, @ and [ enclose A to Z, and the backtick and { enclose a to z, so a range check that
  // is off by one shows up.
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

TEST(TextTest, QuotedEscapesControlsInEitherForm) {
  using qm::text::ControlEscapes;
  const struct {
    const char* description;
    // A string_view with an explicit length lets a row hold a NUL byte; a C string would end
    // there.
    std::string_view text;
    const char* json;
    const char* debug;
  } cases[] = {
      {"plain text", "abc", "\"abc\"", "\"abc\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"line breaks and tab", "\n\r\t", "\"\\n\\r\\t\"", "\"\\n\\r\\t\""},
      {"backspace and form feed", "\b\f", "\"\\b\\f\"", "\"\\u{08}\\u{0c}\""},
      {"other controls", std::string_view("\0\x1f", 2), "\"\\u0000\\u001f\"", "\"\\u{00}\\u{1f}\""},
      {"delete and invalid UTF-8 kept", "\x7f\xff", "\"\x7f\xff\"", "\"\x7f\xff\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(qm::text::quoted(c.text, ControlEscapes::Json), c.json);
    EXPECT_EQ(qm::text::quoted(c.text, ControlEscapes::Debug), c.debug);
  }
}

TEST(TextTest, UniqueElementIdSlugsKeepThePlainSlugForTheFirst) {
  const struct {
    const char* what;
    std::vector<std::string> texts;
    std::vector<std::string> plain;  // which slugs stay plain, by position ("" for a suffixed one)
  } cases[] = {
      {"no collision", {"en-ru", "ja.en"}, {"en-ru", "ja-en"}},
      {"punctuation only: the first keeps it", {"a.b", "a-b", "a_b"}, {"a-b", "", ""}},
      {"equal texts agree", {"a.b", "a.b"}, {"a-b", "a-b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto slugs = unique_element_id_slugs(c.texts);
    ASSERT_EQ(slugs.size(), c.texts.size());
    for (std::size_t i = 0; i < slugs.size(); ++i) {
      if (!c.plain[i].empty()) {
        EXPECT_EQ(slugs[i], c.plain[i]);
      } else {
        // rfind from position 0 can match only at the start, which makes this a starts-with test.
        EXPECT_EQ(slugs[i].rfind(element_id_slug(c.texts[i]) + "-", 0), 0u) << slugs[i];
        // Nine more characters, the dash and an eight-character suffix, so a-b grows from 3 to 12.
        EXPECT_EQ(slugs[i].size(), element_id_slug(c.texts[i]).size() + 9) << slugs[i];
      }
      for (std::size_t j = 0; j < i; ++j) {
        // Different texts must not share a slug, while equal texts may; j < i visits each pair
        // once.
        if (c.texts[i] != c.texts[j]) { EXPECT_NE(slugs[i], slugs[j]); }
      }
    }
  }
  // A suffixed slug stays with its text wherever the text stands in the list.
  EXPECT_EQ(unique_element_id_slugs({"a.b", "x", "a-b"})[2], unique_element_id_slugs({"a.b", "a-b"})[1]);
  // A text that happens to spell another's suffixed slug does not take it twice.
  const auto suffixed = unique_element_id_slugs({"a.b", "a-b"})[1];
  // The second text is already spelled like the suffixed slug and keeps it, so the third has to
  // move to yet another one.
  const auto crafted = unique_element_id_slugs({"a.b", suffixed, "a-b"});
  EXPECT_EQ(crafted[1], suffixed);
  EXPECT_NE(crafted[2], suffixed);
}
