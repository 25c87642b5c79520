/*
 * Checks how settings travel between memory, JSON text and disk, and how lookup hotkeys are
 * captured and labelled. One golden text stands at the centre: saving must reproduce it byte for
 * byte, and many malformed inputs are made from it by replacing one piece, so that a reported line
 * and column can be checked against its layout. The tests work on plain values and temporary
 * files, without an executor or save worker. Error texts are compared whole, so a changed word or
 * place fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/settings_json.h"
#include "temp_dir.h"

namespace qm::settings {
namespace {

using qm::testing::read_file;

namespace fs = std::filesystem;

constexpr std::string_view kGoldenFile = R"({
  "hotkey": {
    "key": "s",
    "shift": false,
    "option": true,
    "command": true,
    "control": false
  },
  "appearance": "system",
  "light_theme": "Quimbral Light",
  "dark_theme": "Quimbral Dark",
  "source_language": "en",
  "target_language": "ru",
  "dictionary_card_order": [
    "quimbral-core-en-en",
    "english-russian"
  ],
  "ai_context_enabled": true
}
)";

using qm::testing::TempDir;

// Only the card order differs from the defaults, whose first id is `english-sample`. The other
// golden values therefore pin the record's defaults, and changing one of those needs the golden
// text changed too.
AppSettings golden_settings() {
  AppSettings settings;
  settings.dictionary_card_order = {"quimbral-core-en-en", "english-russian"};
  return settings;
}

TEST(SettingsFile, DefaultsWrittenToDiskMatchTheFixedTextAndReadBackEqual) {
  TempDir dir;
  const AppSettingsStore file(dir.path() / "settings.json");
  ASSERT_TRUE(file.save(golden_settings()));
  EXPECT_EQ(read_file(file.path()), kGoldenFile);
  auto loaded = file.load();
  ASSERT_TRUE(loaded);
  // The load result and the optional record inside it are checked separately. Both checks are
  // ASSERTs because an EXPECT would go on and dereference an empty value.
  ASSERT_TRUE(loaded->settings.has_value());
  EXPECT_EQ(*loaded->settings, golden_settings());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1)
      << "the temporary file is renamed away";
}

TEST(SettingsFile, DefaultCardOrderIsTheMockDictionaryList) {
  EXPECT_EQ(AppSettings{}.dictionary_card_order, (std::vector<std::string>{"english-sample", "english-russian"}));
}

TEST(SettingsJson, WriterLayoutEscapesAndEmptyOrder) {
  AppSettings settings;
  settings.hotkey = LookupHotkey{*LookupHotkeyKey::from_letter('q'), false, true, false, true};
  settings.appearance = AppearancePreference::Dark;
  // Covers the writer's escapes: short forms for quote, backslash and the named controls, four
  // lower-case hex digits for other controls (byte 0x1f ends in 001f), while the two UTF-8 bytes
  // of `é` pass through unescaped.
  settings.light_theme = std::string("a\"b\\c\b\f\n\r\t\x01\x1f") + "\xc3\xa9";
  settings.dictionary_card_order = {};
  settings.ai_context_enabled = false;
  const std::string text = write_settings_json(settings);
  EXPECT_EQ(text,
            "{\n"
            "  \"hotkey\": {\n"
            "    \"key\": \"q\",\n"
            "    \"shift\": false,\n"
            "    \"option\": true,\n"
            "    \"command\": false,\n"
            "    \"control\": true\n"
            "  },\n"
            "  \"appearance\": \"dark\",\n"
            "  \"light_theme\": \"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\xc3\xa9\",\n"
            "  \"dark_theme\": \"Quimbral Dark\",\n"
            "  \"source_language\": \"en\",\n"
            "  \"target_language\": \"ru\",\n"
            "  \"dictionary_card_order\": [],\n"
            "  \"ai_context_enabled\": false\n"
            "}");
  auto back = read_settings_json(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, settings) << "a Ctrl+Alt+Q hotkey and every escape read back equal";
}

TEST(SettingsJson, ReaderAcceptsAnyOrderWhitespaceUnknownKeysAndEscapes) {
  // Members stand in the reverse of the writer's order, and the unknown `extra` holds nested
  // values that must be parsed to find its end. Only white space may follow the last brace.
  const std::string text =
      "  {\"ai_context_enabled\":false,\"extra\":{\"a\":[1,-2.5e3,null,true,{\"b\":\"\\u00e9\"}]},"
      "\"dictionary_card_order\":[\"x\"],\"target_language\":\"ja\",\"source_language\":\"\\ud83d\\ude00\","
      "\"dark_theme\":\"D\",\"light_theme\":\"L\\/\",\"appearance\":\"light\","
      "\"hotkey\":{\"control\":true,\"command\":false,\"option\":false,\"shift\":true,\"key\":\" K \",\"x\":0}}\r\n\t ";
  auto read = read_settings_json(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->ai_context_enabled);
  EXPECT_EQ(read->dictionary_card_order, std::vector<std::string>{"x"});
  // The two escapes form a surrogate pair: 0x10000 + (0xd83d - 0xd800) * 0x400 + (0xde00 - 0xdc00)
  // = 0x1f600, four bytes in UTF-8. The reader keeps it although it is no language code; replacing
  // such values is the work of `normalized()`.
  EXPECT_EQ(read->source_language, "\xf0\x9f\x98\x80");
  EXPECT_EQ(read->light_theme, "L/");
  EXPECT_EQ(read->appearance, AppearancePreference::Light);
  EXPECT_EQ(read->hotkey.key.letter(), 'K');
  EXPECT_TRUE(read->hotkey.shift);
  EXPECT_TRUE(read->hotkey.control);
  EXPECT_FALSE(read->hotkey.command);
}

// Replaces the first occurrence of `from` in the golden text.
std::string golden_with(std::string_view from, std::string_view to) {
  // A piece that is not in the golden text is reported by name first, because `replace` at `npos`
  // then throws `std::out_of_range`, which would not say what was looked for.
  std::string text(kGoldenFile);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

TEST(SettingsJson, MalformedFilesAreRejectedWithTheirPlace) {
  // A column counts bytes up to where the reader stopped, not to the start of the bad value. With
  // the key `KK`, four blanks and the quoted name reach column 9, colon and blank 11, the opening
  // quote 12, the letters 14 and the closing quote 15. The empty key stops at 13, and the two-byte
  // `é` at 15 like `KK`, which shows that bytes are counted.
  const struct {
    const char* description;
    std::string text;
    // A raw tab is reported at its own column, 27, but the invalid byte at column 28 is reported
    // at 29, the closing quote: the encoding is judged once the string has ended.
    std::string message;
  } cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"not an object", "[]", "invalid type: sequence, expected struct AppSettings at line 1 column 1"},
      {"a number", "12", "invalid type: integer `12`, expected struct AppSettings at line 1 column 2"},
      {"empty object", "{}", "missing field `hotkey` at line 1 column 2"},
      {"missing ai_context_enabled", golden_with(",\n  \"ai_context_enabled\": true", ""),
       "missing field `ai_context_enabled` at line 18 column 1"},
      {"missing hotkey key", golden_with("\"key\": \"s\",\n    ", ""), "missing field `key` at line 7 column 3"},
      {"duplicate field", golden_with("\"dark_theme\"", "\"light_theme\""),
       "duplicate field `light_theme` at line 11 column 15"},
      {"hotkey key of two letters", golden_with("\"key\": \"s\"", "\"key\": \"KK\""),
       "lookup hotkey key must be one ASCII letter at line 3 column 15"},
      {"hotkey key empty", golden_with("\"key\": \"s\"", "\"key\": \"\""),
       "lookup hotkey key must be one ASCII letter at line 3 column 13"},
      {"hotkey key a digit", golden_with("\"key\": \"s\"", "\"key\": \"1\""),
       "lookup hotkey key must be one ASCII letter at line 3 column 14"},
      {"hotkey key non-ASCII", golden_with("\"key\": \"s\"", "\"key\": \"\xc3\xa9\""),
       "lookup hotkey key must be one ASCII letter at line 3 column 15"},
      {"appearance with a capital", golden_with("\"system\"", "\"Dark\""),
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 9 column 22"},
      {"hotkey not an object", golden_with("\"hotkey\": {", "\"hotkey\": \"s\", \"x\": {"),
       "invalid type: string \"s\", expected struct LookupHotkey at line 2 column 15"},
      {"boolean as string", golden_with("\"shift\": false", "\"shift\": \"no\""),
       "invalid type: string \"no\", expected a boolean at line 4 column 17"},
      {"theme as number", golden_with("\"Quimbral Dark\"", "7"),
       "invalid type: integer `7`, expected a string at line 11 column 17"},
      {"card order as object", golden_with("\"dictionary_card_order\": [", "\"dictionary_card_order\": {"),
       "invalid type: map, expected a sequence at line 14 column 28"},
      {"card id as null", golden_with("\"english-russian\"", "null"),
       "invalid type: null, expected a string at line 16 column 8"},
      {"trailing characters", std::string(kGoldenFile) + "{}", "trailing characters at line 20 column 1"},
      {"trailing comma", golden_with("\"ai_context_enabled\": true", "\"ai_context_enabled\": true,"),
       "trailing comma at line 19 column 1"},
      {"unknown key with a malformed value", golden_with("\"appearance\"", "\"other\": [1,,2], \"appearance\""),
       "expected value at line 9 column 15"},
      {"unterminated", std::string(kGoldenFile.substr(0, 40)), "EOF while parsing a string at line 4 column 8"},
      {"control character in a string", golden_with("Quimbral Light", "Quimbral\tLight"),
       "control character (\\u0000-\\u001F) found while parsing a string at line 10 column 27"},
      {"invalid UTF-8 in a string", golden_with("Quimbral Light", "Quimbral \xff"),
       "invalid unicode code point at line 10 column 29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto read = read_settings_json(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
  }
}

// Editors on other systems save UTF-8 with a byte order mark in front. One mark is read past,
// and a message's place counts from after it, as the editor shows the text; anything else that
// starts with the mark's first byte is still no value.
TEST(SettingsJson, AByteOrderMarkInFrontIsReadPast) {
  // The two-mark case shows where counting starts: the second mark begins at the text's fourth
  // byte, yet its place is column 1. After a blank, a mark is no longer in front and fails at
  // column 2.
  const std::string mark = "\xEF\xBB\xBF";
  const struct {
    const char* description;
    std::string text;
    const char* message;  // empty: reads as the golden file
  } cases[] = {
      {"the golden file behind a mark", mark + std::string(kGoldenFile), ""},
      {"a mark and blanks before the object", mark + "\n  " + std::string(kGoldenFile), ""},
      {"a fault behind a mark is placed as the editor shows it",
       mark + golden_with("\"shift\": false", "\"shift\": \"no\""),
       "invalid type: string \"no\", expected a boolean at line 4 column 17"},
      {"a mark alone", mark, "EOF while parsing a value at line 1 column 0"},
      {"two marks", mark + mark + std::string(kGoldenFile), "expected value at line 1 column 1"},
      {"the mark's first two bytes", "\xEF\xBB" + std::string(kGoldenFile), "expected value at line 1 column 1"},
      {"a mark after the first blank", " " + mark + std::string(kGoldenFile), "expected value at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto read = read_settings_json(c.text);
    if (*c.message == '\0') {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, golden_settings());
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.message);
    }
  }
}

// The file as such an editor left it loads, and the next save writes it back without the mark.
TEST(SettingsFile, AFileSavedWithAByteOrderMarkLoadsAndIsSavedWithoutIt) {
  TempDir dir;
  const AppSettingsStore file(dir.path() / "settings.json");
  // The stream is a temporary that dies at the end of this statement, so the bytes are flushed and
  // the file is closed before `load()` opens it.
  std::ofstream(file.path(), std::ios::binary) << "\xEF\xBB\xBF" << kGoldenFile;
  auto loaded = file.load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->settings);
  EXPECT_EQ(*loaded->settings, golden_settings());
  ASSERT_TRUE(file.save(*loaded->settings));
  EXPECT_EQ(read_file(file.path()), kGoldenFile);
}

TEST(SettingsFile, ParseErrorsNameTheFileAndLeaveItAlone) {
  TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  const std::string broken = golden_with(",\n  \"ai_context_enabled\": true", "");
  std::ofstream(path, std::ios::binary) << broken;
  // `load()` puts the path before the reader's message and keeps its line and column. The file is
  // compared afterwards because writing defaults over it would lose settings the user could still
  // repair by hand.
  auto loaded = AppSettingsStore(path).load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "failed to parse " + path.string() + ": missing field `ai_context_enabled` at line 18 column 1");
  EXPECT_EQ(read_file(path), broken);
}

TEST(SettingsRecord, NormalizedReplacesUnsupportedLanguagesAndCleansTheCardOrder) {
  // In the dirty order the first id is trimmed and kept, the second is then its duplicate, and the
  // one with an inner blank and the empty one are dropped. Trimming has to come before the
  // duplicate test, or both spellings would stay. An unknown target such as `xx` falls back to
  // `ru`, and the two languages may be equal.
  const struct {
    const char* description;
    std::string source, target;
    std::vector<std::string> order;
    std::string want_source, want_target;
    std::vector<std::string> want_order;
  } cases[] = {
      {"upper-case source", "EN", "ja", {}, "en", "ja", {}},
      {"source with a leading space", " en", "ru", {}, "en", "ru", {}},
      {"unknown target", "de", "xx", {}, "de", "ru", {}},
      {"equal languages stay", "fr", "fr", {}, "fr", "fr", {}},
      {"dirty card order",
       "en",
       "ru",
       {" english-russian ", "english-russian", "has space", ""},
       "en",
       "ru",
       {"english-russian"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    AppSettings settings;
    settings.source_language = c.source;
    settings.target_language = c.target;
    settings.dictionary_card_order = c.order;
    settings.light_theme = "  Not Trimmed ";
    const AppSettings normalized = settings.normalized();
    EXPECT_EQ(normalized.source_language, c.want_source);
    EXPECT_EQ(normalized.target_language, c.want_target);
    EXPECT_EQ(normalized.dictionary_card_order, c.want_order);
    EXPECT_EQ(normalized.light_theme, "  Not Trimmed ");
  }
}

TEST(LookupHotkey, HotkeyWithNoModifierReadsAsWritten) {
  // Reading is laxer than capturing: `from_capture` refuses a letter without Super, Alt or Ctrl,
  // but a stored hotkey with all four flags off loads as it stands.
  auto read = read_settings_json(golden_with("\"option\": true,\n    \"command\": true",
                                             "\"option\": false,\n    \"command\": false"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->hotkey.option || read->hotkey.command || read->hotkey.control || read->hotkey.shift);
}

TEST(LookupHotkey, FromCaptureFollowsTheCaptureRules) {
  using E = HotkeyCaptureError;
  // The key is judged before the modifiers: `1` with Command and Fn breaks both rules and gives
  // NotOneLetter. Blanks are trimmed first, so ` q ` is one letter and a blank key is empty. Shift
  // alone is not enough, and Fn is refused even beside Command.
  const struct {
    const char* description;
    std::string key;
    bool shift, option, command, control, function;
    std::optional<E> error;
    std::string label;
  } cases[] = {
      {"s with Command and Option", "s", false, true, true, false, false, std::nullopt, "Super+Alt+S"},
      {"upper-case letter with Control and Shift", "K", true, false, false, true, false, std::nullopt,
       "Ctrl+Shift+K"},
      {"letter with blanks around", " q ", false, false, true, false, false, std::nullopt, "Super+Q"},
      {"s with Shift alone", "s", true, false, false, false, false, E::MissingModifier, ""},
      {"s with Command and Fn", "s", false, false, true, false, true, E::UnsupportedModifier, ""},
      {"space with Command", "space", false, false, true, false, false, E::NotOneLetter, ""},
      {"1 with Command and Fn", "1", false, false, true, false, true, E::NotOneLetter, ""},
      {"empty key", "  ", false, false, true, false, false, E::NotOneLetter, ""},
      {"non-ASCII letter", "\xc3\xa9", false, false, true, false, false, E::NotOneLetter, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto hotkey = LookupHotkey::from_capture(c.key, c.shift, c.option, c.command, c.control, c.function);
    if (c.error) {
      ASSERT_FALSE(hotkey);
      EXPECT_EQ(hotkey.error(), *c.error);
    } else {
      ASSERT_TRUE(hotkey);
      EXPECT_EQ(hotkey->label(), c.label);
    }
  }
  EXPECT_EQ(hotkey_capture_error_message(E::NotOneLetter), "Press one letter key.");
  EXPECT_EQ(hotkey_capture_error_message(E::MissingModifier), "Use Super, Alt, or Ctrl with a letter.");
  EXPECT_EQ(hotkey_capture_error_message(E::UnsupportedModifier),
            "Use Super, Alt, Ctrl, and optional Shift.");
}

TEST(LookupHotkey, Labels) {
  // With every flag set, one label pins the whole order: Super, Ctrl, Alt, Shift, which is not the
  // order of the fields (shift, option, command, control).
  const LookupHotkey all{*LookupHotkeyKey::from_letter('k'), true, true, true, true};
  EXPECT_EQ(all.label(), "Super+Ctrl+Alt+Shift+K");
  EXPECT_EQ(LookupHotkey{}.label(), "Super+Alt+S");
  EXPECT_EQ(LookupHotkey{}.delivery_label(), "Consumed before the foreground app receives S");
  EXPECT_EQ(all.key.storage_label(), "k");
}

TEST(SettingsStoreError, Messages) {
  using K = SettingsStoreError::Kind;
  // The parentheses keep the commas inside the braces from splitting the macro's arguments. Not
  // every kind uses every field: NoParent shows no cause, and Serialize shows no path.
  EXPECT_EQ((SettingsStoreError{K::NoParent, "/", ""}.message()), "settings path has no parent: /");
  EXPECT_EQ((SettingsStoreError{K::Read, "/a", "Permission denied"}.message()), "failed to read /a: Permission denied");
  EXPECT_EQ((SettingsStoreError{K::Parse, "/a", "x"}.message()), "failed to parse /a: x");
  EXPECT_EQ((SettingsStoreError{K::Serialize, "", "x"}.message()), "failed to serialize settings: x");
  EXPECT_EQ((SettingsStoreError{K::Write, "/a", "x"}.message()), "failed to write /a: x");
}

}  // namespace
}  // namespace qm::settings
