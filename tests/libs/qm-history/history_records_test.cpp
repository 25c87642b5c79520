/*
 * Pins down the rules that history values obey before they reach the database and after they are
 * read from it: white space, file names, result texts, error texts, times and source columns. Most
 * tests walk a table of described cases, and SCOPED_TRACE puts the description into any failure.
 * Values go straight through the library's functions and no store is opened. The file name and
 * time rules are tested from both sides, since a stored value is checked or parsed again when it
 * is read. The exact error wording is part of what is compared.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "qm/history_entry.h"

namespace qm::history {
namespace {

using namespace std::chrono;

// A run of any white space, Unicode kinds included, becomes one plain space, and the ends are
// trimmed. Text with nothing left becomes absent, so an empty string and a missing one end up the
// same.
TEST(HistoryNormalizers, OptionalTextCollapsesEveryWhiteSpaceRun) {
  const struct {
    const char* description;
    std::optional<std::string> text;
    std::optional<std::string> expected;
  } cases[] = {
      {"line feed, tab and no-break space between two words", "two\n\t\u00a0words", "two words"},
      {"spaces and line breaks only", "  \r\n \n ", std::nullopt},
      {"absent stays absent", std::nullopt, std::nullopt},
      {"ends trimmed, ideographic space inside", "\u3000a\u3000b\u2029", "a b"},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(normalize_optional(c.text), c.expected);
  }
}

TEST(HistoryNormalizers, StringListDropsBlankElements) {
  EXPECT_EQ(normalize_string_list({"inner  double  spaces", "", "   "}),
            std::vector<std::string>{"inner double spaces"});
  // The elements are cleaned one by one and keep their order: b stays before a, so the list is not
  // sorted.
  EXPECT_EQ(normalize_string_list({" b ", "a"}), (std::vector<std::string>{"b", "a"}));
}

// Normalising comes first, then the separator check, then the ending. A name that breaks two rules
// reports the earlier one: a\b.png has both a separator and a wrong ending, and the separator is
// named. The ending is compared with its case.
TEST(HistoryNormalizers, FilenameRefusals) {
  const struct {
    const char* description;
    // A view with an explicit length, because a plain C string would stop at the NUL and the test
    // would see only "a".
    std::string_view name;
    std::optional<std::string> stored;  // none: refused with `refusal`
    const char* refusal;
  } cases[] = {
      {"spaces around are trimmed", " lookup-1.webp ", "lookup-1.webp", ""},
      {"two spaces become one", "lookup  1.webp", "lookup 1.webp", ""},
      {"the extension alone passes", ".webp", ".webp", ""},
      {"blank", "   ", std::nullopt, "invalid history entry: filename"},
      {"slash", "a/b.webp", std::nullopt, "invalid history entry: filename must not contain path separators"},
      {"backslash without the ending still names the separator", "a\\b.png", std::nullopt,
       "invalid history entry: filename must not contain path separators"},
      {"another ending", "lookup.png", std::nullopt, "invalid history entry: history image filename must end with .webp"},
      {"upper-case ending", "lookup.WEBP", std::nullopt,
       "invalid history entry: history image filename must end with .webp"},
      {"shorter than the ending", "webp", std::nullopt,
       "invalid history entry: history image filename must end with .webp"},
      // The image files' paths would end at the NUL, and the row would never read back.
      {"a NUL byte", std::string_view("a\0b.webp", 8), std::nullopt, "invalid history entry: filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto result = normalize_filename(c.name);
    if (c.stored) {
      // The result is tested before it is dereferenced; ASSERT leaves the test at once, where
      // EXPECT would go on to read a value that is not there.
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, *c.stored);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), c.refusal);
    }
  }
}

// Unlike normalize_filename, this check repairs nothing: " lookup.webp" would be trimmed there and
// is refused here. A stored name has to be its own normalised form already, and anything else
// means the row was changed after it was written.
TEST(HistoryNormalizers, StoredFilenamesAreCheckedAgainBeforeUse) {
  const struct {
    const char* description;
    std::string name;
    // Tells only whether the name passes; the wording of the refusal is not compared here.
    bool safe;
  } cases[] = {
      {"as the recording names them", "lookup-17.webp", true},
      {"a parent step", "../x", false},
      {"a parent step ending in the extension", "../x.webp", false},
      {"the parent folder itself", "..", false},
      {"an absolute path", "/etc/passwd.webp", false},
      {"a NUL byte", std::string("a\0b.webp", 8), false},
      {"not in its normalised form", " lookup.webp", false},
      {"a backslash", "..\\x.webp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(bool(check_stored_filename(c.name)), c.safe);
  }
}

// The word is required for both kinds of result, and the answer for an AI result. A dictionary
// preview is optional, so a blank one does not stop the hit from being built. With word and answer
// both blank, the word is the one reported.
TEST(HistoryResults, ConstructorsRefuseBlankRequiredTexts) {
  const struct {
    const char* description;
    HistoryResultOf<HistoryResult> result;
    const char* refusal;  // empty: built
  } cases[] = {
      {"dictionary hit, blank word", HistoryResult::dictionary_hit(" \n ", "preview", std::nullopt),
       "invalid history entry: dictionary word"},
      {"dictionary hit, blank preview", HistoryResult::dictionary_hit("word", "  ", std::nullopt), ""},
      {"AI answer, blank answer", HistoryResult::ai_answer("word", " ", {}, std::nullopt, std::nullopt),
       "invalid history entry: AI answer"},
      {"AI answer, word checked first", HistoryResult::ai_answer(" ", " ", {}, std::nullopt, std::nullopt),
       "invalid history entry: AI word"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Looks at the first character of the refusal: an empty string starts with its terminator,
    // which counts as false and marks a case that must succeed.
    if (*c.refusal) {
      ASSERT_FALSE(c.result);
      EXPECT_EQ(c.result.error().display(), c.refusal);
    } else {
      EXPECT_TRUE(c.result);
    }
  }
  // The required word is trimmed, the blank preview becomes absent, and an empty JSON object stays
  // an object rather than turning into no value.
  auto hit = HistoryResult::dictionary_hit(" serendipity ", "  ", Json::object());
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::get<DictionaryHit>(hit->value), (DictionaryHit{"serendipity", std::nullopt, Json::object()}));
  // The same cleaning runs over the answer, the alternatives and the optional text: three
  // alternatives go in, two are blank, and "a b" remains.
  auto answer = HistoryResult::ai_answer("word", "one\n two", {"a  b", "", " "}, " ", std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<AiAnswer>(answer->value),
            (AiAnswer{"word", "one two", {"a b"}, std::nullopt, std::nullopt}));
}

// These texts are the stored form of the kind, so they match exactly, without trimming or folding
// of case. A known text must also come back unchanged from result_kind_text, which keeps writing
// and reading in step.
TEST(HistoryResults, KindTexts) {
  const struct {
    const char* description;
    const char* text;
    std::optional<ResultKind> kind;
  } cases[] = {
      {"dictionary hit", "dictionary_hit", ResultKind::DictionaryHit},
      {"AI answer", "ai_answer", ResultKind::AiAnswer},
      {"capitals", "AI_ANSWER", std::nullopt},
      {"trailing space", "ai_answer ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto kind = result_kind_from_text(c.text);
    if (c.kind) {
      ASSERT_TRUE(kind);
      EXPECT_EQ(*kind, *c.kind);
      EXPECT_EQ(result_kind_text(*kind), c.text);
    } else {
      ASSERT_FALSE(kind);
      // The refusal quotes the text as it came in, trailing space included.
      EXPECT_EQ(kind.error().message(), std::string("unknown result kind: ") + c.text);
    }
  }
}

// The versions 2 and 1 differ on purpose: swapped arguments would change the text.
TEST(HistoryErrors, DisplayTexts) {
  const struct {
    const char* description;
    HistoryError error;
    const char* text;
  } cases[] = {
      {"SQLite", HistoryError::sqlite("database is locked"), "SQLite error: database is locked"},
      {"IO", HistoryError::io("No space left on device"), "IO error: No space left on device"},
      {"JSON", HistoryError::json("bad"), "JSON error: bad"},
      {"invalid entry", HistoryError::invalid_entry(reason::kMonitorName), "invalid history entry: monitor name"},
      {"schema, actual version first", HistoryError::unsupported_schema(2, 1),
       "unsupported history schema version 2, expected 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

// Builds an instant from UTC calendar fields plus nanoseconds. Hours, minutes and seconds are
// simply added to the start of the day, so the caller must pass a date that exists.
HistoryTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t ns = 0) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

// The fraction has 0, 3, 6 or 9 digits, the shortest group that loses nothing. 250'000'000 ns
// gives .250 with its zero kept, and 250'101'000 ns needs six digits, .250101. Each text is also
// parsed again and must give the same instant.
TEST(HistoryDates, StoredFormKeepsTheFewestFractionDigits) {
  const struct {
    const char* description;
    HistoryTime time;
    const char* text;
  } cases[] = {
      {"no fraction", utc(2024, 5, 1, 8, 30, 0), "2024-05-01T08:30:00+00:00"},
      {"milliseconds", utc(2024, 5, 1, 8, 30, 0, 250'000'000), "2024-05-01T08:30:00.250+00:00"},
      {"microseconds", utc(2024, 5, 1, 8, 30, 0, 250'100'000 + 1'000), "2024-05-01T08:30:00.250101+00:00"},
      {"nanoseconds", utc(2024, 5, 1, 8, 30, 0, 1), "2024-05-01T08:30:00.000000001+00:00"},
      {"end of a leap year", utc(2024, 12, 31, 23, 59, 59), "2024-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(format_captured_at(c.time), c.text);
    auto back = parse_captured_at(c.text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.time);
  }
}

// An offset is required and is subtracted to reach UTC: 23:00:00.5 at -09:30 means adding nine and
// a half hours, which lands on 08:30:00.5 the next day. Dates must exist, hours end at 23, a point
// needs digits after it, and nothing may follow the offset.
TEST(HistoryDates, ParsingAcceptsAnyOffsetAndRefusesNonsense) {
  const struct {
    const char* description;
    const char* text;
    std::optional<HistoryTime> time;
  } cases[] = {
      {"plus two hours", "2024-05-01T10:30:00+02:00", utc(2024, 5, 1, 8, 30, 0)},
      {"Z", "2024-05-01T08:30:00Z", utc(2024, 5, 1, 8, 30, 0)},
      {"negative offset over midnight", "2024-04-30T23:00:00.5-09:30", utc(2024, 5, 1, 8, 30, 0, 500'000'000)},
      {"no offset", "2024-05-01T08:30:00", std::nullopt},
      {"no such day", "2023-02-29T08:30:00Z", std::nullopt},
      {"hour 24", "2024-05-01T24:00:00Z", std::nullopt},
      {"trailing text", "2024-05-01T08:30:00Z junk", std::nullopt},
      {"empty fraction", "2024-05-01T08:30:00.Z", std::nullopt},
      // Nanoseconds since 1970 in 64 bits reach from 1677-09-21 to 2262-04-11; a time outside
      // is refused, not wrapped round to another date.
      {"the last representable instant", "2262-04-11T23:47:16.854775807Z",
       HistoryTime(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()))},
      {"one nanosecond later", "2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"the first representable instant", "1677-09-21T00:12:43.145224192Z",
       HistoryTime(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()))},
      {"one nanosecond earlier", "1677-09-21T00:12:43.145224191Z", std::nullopt},
      {"a far year", "4026-05-01T08:30:00Z", std::nullopt},
      {"year zero", "0000-01-01T00:00:00Z", std::nullopt},
  };
  // The two ends of the range also format and read back.
  for (const auto end : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    // The low end is the delicate one. It is -9223372036.854775808 s, which is written as whole
    // second -9223372037 plus .145224192. That whole second alone, turned into nanoseconds, is
    // already below the 64-bit minimum, so multiplying first and adding the fraction later would
    // overflow although the sum fits.
    const HistoryTime instant{std::chrono::nanoseconds(end)};
    const auto back = parse_captured_at(format_captured_at(instant));
    ASSERT_TRUE(back) << format_captured_at(instant);
    EXPECT_EQ(*back, instant);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto parsed = parse_captured_at(c.text);
    if (c.time) {
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(*parsed, *c.time);
    } else {
      // Only the refusal counts here; the message is left open.
      EXPECT_FALSE(parsed);
    }
  }
}

// The name is cleaned before it decides, so one made of spaces counts as missing and drops the id
// and title with it. Once there is a name, a blank id or title becomes absent without affecting
// the rest.
TEST(HistorySourceColumns, ApplicationNameDecides) {
  const struct {
    const char* description;
    std::optional<std::string> name, id, title;
    std::optional<SourceContext> context;
  } cases[] = {
      {"no name, whatever else", std::nullopt, "com.apple.Safari", "Title", std::nullopt},
      {"a name of spaces and a title", "   ", std::nullopt, "Title", std::nullopt},
      {"all three, normalised", " Safari ", " com.apple.Safari", "Research  notes",
       SourceContext{"Safari", "com.apple.Safari", "Research notes"}},
      {"blank id and title become absent", "Mail", " ", "", SourceContext{"Mail", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(parse_source_context(c.name, c.id, c.title), c.context);
  }
}

TEST(HistoryExport, EntryTakesTheResultsWord) {
  HistoryEntry entry;
  entry.id = 5;
  entry.filename = "lookup-5.webp";
  // Dereferenced without a check because word and answer are both non-blank, which is what the
  // constructor requires.
  entry.result = *HistoryResult::ai_answer("ubiquitous", "повсеместный", {"вездесущий"}, std::nullopt, std::nullopt);
  entry.monitor_name = "Fixture Display";
  entry.source_language = "en";
  entry.target_language = "ru";
  const auto exported = HistoryExportEntry::from_entry(entry);
  // The exported word is taken from the result, since the entry built here sets none of its own.
  // It stands beside the full result, which is exported unchanged.
  EXPECT_EQ(exported.word, "ubiquitous");
  EXPECT_EQ(exported.result.word(), "ubiquitous");
  EXPECT_EQ(exported.result, entry.result);
  EXPECT_EQ(exported.monitor_name, "Fixture Display");
}

}  // namespace
}  // namespace qm::history
