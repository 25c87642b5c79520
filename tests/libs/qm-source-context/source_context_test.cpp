/*
 * Pins down how a raw name, id and title become a SourceContext, and then a label. White space is
 * normalised along the way, so a blank part counts as absent. When the raw parts hold no name,
 * into_source_context tries to derive one from the id, and without a usable name the result is
 * nullopt whatever the title says. Table rows carry a description that shows up in the failure
 * output.
 */
#include <gtest/gtest.h>

#include "qm/source_context.h"

using namespace qm::source_context;
using Opt = std::optional<std::string>;

TEST(SourceContext, NormalizesWhiteSpace) {
  // A run of white space turns into one plain space and the ends are dropped, so the ideographic
  // space still separates a from b while the no-break spaces around them vanish.
  const struct { const char* description; const char* text; Opt expected; } cases[] = {
      {"trims and collapses", "  Two \n\t words ", "Two words"},
      {"no-break and ideographic spaces count", "\u00A0a\u3000b\u202F", "a b"},
      {"only white space is none", " \n\u2028 ", std::nullopt},
      {"empty is none", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(normalize_non_empty(c.text), c.expected);
  }
  EXPECT_EQ(normalize_optional(std::nullopt), std::nullopt);
}

TEST(SourceContext, DerivesTheNameFromTheIdWhenThereIsNone) {
  // Raw fields come in the order name, id, title. Deriving a name leaves the id whole: Setup.exe
  // yields the name Setup and stays Setup.exe as the id.
  const struct { const char* description; RawSourceContext raw; std::optional<SourceContext> expected; } cases[] = {
      {"Safari by its bundle id", {std::nullopt, "com.apple.Safari", std::nullopt},
       SourceContext{"Safari", "com.apple.Safari", std::nullopt}},
      {"our own id", {std::nullopt, "quimbral", "Settings"}, SourceContext{"Quimbral", "quimbral", "Settings"}},
      {"Setup.exe", {std::nullopt, "Setup.exe", std::nullopt}, SourceContext{"Setup", "Setup.exe", std::nullopt}},
      {"Installer.EXE", {std::nullopt, "Installer.EXE", std::nullopt},
       SourceContext{"Installer", "Installer.EXE", std::nullopt}},
      {"tool.Exe is no known form", {std::nullopt, "tool.Exe", std::nullopt}, std::nullopt},
      {"only the suffix", {std::nullopt, ".exe", std::nullopt}, std::nullopt},
      {"no name and no id, even with a title", {std::nullopt, std::nullopt, "Title"}, std::nullopt},
      {"a blank name counts as none", {" \n ", std::nullopt, std::nullopt}, std::nullopt},
      {"the id is normalised before matching", {std::nullopt, " Setup.exe\n", std::nullopt},
       SourceContext{"Setup", "Setup.exe", std::nullopt}},
      {"a name wins and the title is normalised", {"XTerm", "xterm", "  a\nb  "}, SourceContext{"XTerm", "xterm", "a b"}},
      {"a blank title is absent", {"XTerm", std::nullopt, "   "}, SourceContext{"XTerm", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.raw.into_source_context(), c.expected);
  }
}

TEST(SourceContext, MakeAndDisplayLabel) {
  // An id and a title do not make up for a blank name.
  EXPECT_EQ(SourceContext::make("  ", "id", "t"), std::nullopt);
  const auto same = SourceContext::make("Files", std::nullopt, "Files");
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->display_label(), "Files");
  // The comparison with the name is case-sensitive, so "files" is still shown after "Files".
  EXPECT_EQ(SourceContext::make("Files", std::nullopt, "files")->display_label(), "Files: files");
  EXPECT_EQ(SourceContext::make("Files", std::nullopt, std::nullopt)->display_label(), "Files");
  EXPECT_EQ(SourceContext::make(" Text\nEditor ", " org.x ", "\tdoc.txt ")->display_label(), "Text Editor: doc.txt");
}
