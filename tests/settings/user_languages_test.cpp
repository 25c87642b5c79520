/*
 * Checks how settings, keyboard layouts and locale variables become an ordered list of supported
 * language codes without repeats. The first test runs the whole path against a scripted locale
 * source. The later ones pin single stages: raw input such as the X keyboard property, an input
 * source listing or the environment is split into candidates, which are then mapped to codes. No X
 * server is needed.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/fake/scripted_user_locale.h"
#include "platform/user_locale_linux.h"
#include "settings/user_languages.h"

namespace qm::settings {
namespace {

using Codes = std::vector<std::string>;

// The target comes before the source, so en to ru gives ru, en. English fills in when little else
// is left: de to de gives de, en, and two unknown codes give en alone, but ko, ja, fr, de gains no
// English.
TEST(StarterLanguages, FollowSettingsThenInputSourcesThenPreferredLanguagesThenLang) {
  const struct {
    const char* description;
    std::string source, target;
    Codes input_sources;
    Codes preferred;
    std::optional<std::string> lang;
    Codes expected;
  } cases[] = {
      {"settings alone", "en", "ru", {}, {}, std::nullopt, {"ru", "en"}},
      {"machine repeats the settings", "en", "ru", {"us", "ru"}, {"en_US", "ru_RU"}, "en_US.UTF-8", {"ru", "en"}},
      {"a Japanese layout adds ja", "en", "ru", {"jp"}, {}, std::nullopt, {"ru", "en", "ja"}},
      {"order of first appearance", "en", "ru", {"de(nodeadkeys)", "fr"}, {"es", "it"}, "pt_BR.UTF-8",
       {"ru", "en", "de", "fr", "es", "it", "pt"}},
      {"LANG pt_BR.UTF-8", "en", "ru", {}, {}, "pt_BR.UTF-8", {"ru", "en", "pt"}},
      {"LANG C", "en", "ru", {}, {}, "C", {"ru", "en"}},
      {"LANG POSIX", "en", "ru", {}, {}, "POSIX", {"ru", "en"}},
      {"LANG C.UTF-8", "en", "ru", {}, {}, "C.UTF-8", {"ru", "en"}},
      {"LANG zh_TW", "en", "ru", {}, {}, "zh_TW", {"ru", "en", "zh-Hant"}},
      {"LANG zh_CN", "en", "ru", {}, {}, "zh_CN.UTF-8", {"ru", "en", "zh-Hans"}},
      {"preferred languages from LANGUAGE", "ja", "ko", {}, {"fr_CA", "fr", "de"}, std::nullopt,
       {"ko", "ja", "fr", "de"}},
      {"unsupported settings are dropped, en stands in", "xx", "yy", {"il"}, {"he_IL"}, "C", {"en"}},
      {"settings codes are mapped, not only copied", "EN", "zh_TW", {}, {}, std::nullopt, {"zh-Hant", "en"}},
      {"same language of source and target", "de", "de", {}, {}, std::nullopt, {"de", "en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A new source per row keeps the call counts below to one lookup: both lists are read exactly
    // once, even when empty.
    platform::ScriptedUserLocaleSource locale;
    locale.input_sources = c.input_sources;
    locale.languages = c.preferred;
    EXPECT_EQ(starter_languages_for_lookup_settings(c.source, c.target, c.lang, locale), c.expected);
    EXPECT_EQ(locale.input_source_calls, 1);
    EXPECT_EQ(locale.preferred_language_calls, 1);
  }
}

// Chinese needs a script or a region that implies one: zh_TW becomes zh-Hant, while bare zh and
// zh-XX give nothing. The encoding after the dot is ignored, so .UTF-8 has no language left.
TEST(StarterLanguages, CandidatesMapOntoSupportedCodes) {
  const struct {
    const char* candidate;
    std::optional<std::string> code;
  } cases[] = {
      {"zh_TW", "zh-Hant"},       {"zh-Hant-HK", "zh-Hant"}, {"zh-MO", "zh-Hant"}, {"zh_CN", "zh-Hans"},
      {"zh-SG", "zh-Hans"},       {"zh-Hans-CN", "zh-Hans"}, {"zh", std::nullopt}, {"zh-XX", std::nullopt},
      {"yue-Hant-HK", std::nullopt}, {"pt_BR.UTF-8", "pt"}, {"en-US", "en"},       {"  ru_RU.KOI8-R ", "ru"},
      {"C", std::nullopt},        {"POSIX", std::nullopt},   {"C.UTF-8", std::nullopt}, {"", std::nullopt},
      {".UTF-8", std::nullopt},   {"e1_US", std::nullopt},   {"JA_jp", "ja"},     {"zh_hans", "zh-Hans"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    const Codes got = supported_languages_from_candidates({c.candidate});
    EXPECT_EQ(got, c.code ? Codes{*c.code} : Codes{});
  }
  // Repeats are judged after mapping: en_GB and en-US both become en, and zh-TW and zh-HK both
  // zh-Hant.
  EXPECT_EQ(supported_languages_from_candidates({"en_GB", "en-US", "zh-TW", "zh-HK"}), (Codes{"en", "zh-Hant"}));
}

// Traditional does not decide by itself: with Pinyin the result is zh-Hans, with Chinese it is
// zh-Hant. ABC gives en, but ABC - Extended gives nothing.
TEST(StarterLanguages, KeyboardValuesMapByTheirWords) {
  const struct {
    const char* value;
    std::optional<std::string> code;
  } cases[] = {
      {"ABC", "en"},
      {"ABC - Extended", std::nullopt},
      {"U.S.", "en"},
      {"British", "en"},
      {"Russian - PC", "ru"},
      {"com.apple.inputmethod.Kotoeri.RomajiTyping", "ja"},
      {"Hangul 2-Set", "ko"},
      {"Pinyin - Traditional", "zh-Hans"},
      {"Chinese - Traditional", "zh-Hant"},
      {"com.apple.inputmethod.TCIM.Zhuyin", "zh-Hant"},
      {"Greek", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(keyboard_value_language(c.value), c.code);
  }
}

// ABC gives en, the Kotoeri bundle ja and Russian - PC ru; the last value, U.S., maps to en again
// and adds nothing.
TEST(StarterLanguages, InputSourceListingExaminesOnlyValues) {
  const std::string listing =
      "(\n"
      "    {\n"
      "        InputSourceKind = \"Keyboard Layout\";\r\n"
      "        \"KeyboardLayout Name\" = ABC;\n"
      "    },\n"
      "    {\n"
      "        \"Bundle ID\" = \"com.apple.inputmethod.Kotoeri\";\n"
      "        Russian = \"Something else\";\n"
      "        \"KeyboardLayout Name\" = \"Russian - PC\";\n"
      "        Name = \"U.S.\";;\n"
      "    }\n"
      ")\n";
  EXPECT_EQ(keyboard_language_candidates_from_listing(listing), (Codes{"en", "ja", "ru"}));
}

// The property is a run of NUL-ended fields, layouts third and variants fourth, paired by comma
// position: in the second row nodeadkeys goes to de and us gets none. Data that ends within the
// layouts field still yields them.
TEST(UserLocale, XkbRulesNamesGiveLayoutIdsWithVariants) {
  using std::string_literals::operator""s;
  // The rows need the s literal suffix, since a plain C string would end at the first NUL, leaving
  // just evdev.
  const struct {
    const char* description;
    std::string property;
    Codes ids;
  } cases[] = {
      {"two layouts", "evdev\0pc105\0us,ru\0,\0grp:alt_shift_toggle\0"s, {"us", "ru"}},
      {"a variant", "evdev\0pc105\0de,us\0nodeadkeys,\0\0"s, {"de(nodeadkeys)", "us"}},
      {"no layouts", "evdev\0pc105\0\0\0\0"s, {}},
      {"truncated property", "evdev\0pc105\0fr"s, {"fr"}},
      {"empty", ""s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(platform::parse_xkb_rules_names(c.property), c.ids);
  }
  EXPECT_EQ(keyboard_language_candidates({"de(nodeadkeys)", "us", "gb", "br", "il"}), (Codes{"de", "en", "pt"}));
}

TEST(UserLocale, PreferredLanguagesFollowGettextOrder) {
  // LC_ALL is set but empty, so LC_MESSAGES supplies the locale placed after the LANGUAGE entries.
  // The empty entry between the two colons is dropped.
  std::map<std::string, std::string> env = {
      {"LANGUAGE", "pt_BR:pt::en"}, {"LC_ALL", ""}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "ja_JP"}};
  const auto getenv = [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(platform::preferred_languages_from_environment(getenv), (Codes{"pt_BR", "pt", "en", "de_DE.UTF-8"}))
      << "LANG is not a preferred language: the caller passes it on its own";
  env.clear();
  EXPECT_TRUE(platform::preferred_languages_from_environment(getenv).empty());
}

TEST(UserLocale, LinuxSourceWithoutDisplayReportsNoInputSources) {
  // A display that cannot be opened must give an empty list, not a failure.
  platform::LinuxUserLocaleSource source(":9999");
  EXPECT_TRUE(source.keyboard_input_sources().empty());
}

// Keys are lower case and drop the region but keep a Chinese script. push_unique compares by key
// and stores trimmed text: en-GB is refused after en, and blank input is skipped.
TEST(LanguageTexts, KeysAndUniqueCodes) {
  EXPECT_EQ(language_key(" zh-Hant-TW"), "zh-hant");
  EXPECT_EQ(language_key("en_US"), "en");
  EXPECT_TRUE(same_language_key("en", "en-US"));
  EXPECT_FALSE(same_language_key("zh-Hans", "zh-Hant"));
  Codes list;
  push_unique(list, " en ");
  push_unique(list, "en-GB");
  push_unique(list, "  ");
  push_unique(list, "ru");
  EXPECT_EQ(list, (Codes{"en", "ru"}));
}

}  // namespace
}  // namespace qm::settings
