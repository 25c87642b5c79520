#include "settings/settings_json.h"

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "qm/text.h"

namespace qm::settings {

std::string write_settings_json(const AppSettings& s) {
  nlohmann::ordered_json hotkey;
  hotkey["key"] = s.hotkey.key.storage_label();
  hotkey["shift"] = s.hotkey.shift;
  hotkey["option"] = s.hotkey.option;
  hotkey["command"] = s.hotkey.command;
  hotkey["control"] = s.hotkey.control;
  nlohmann::ordered_json document;
  document["hotkey"] = std::move(hotkey);
  document["appearance"] = std::string(appearance_storage_name(s.appearance));
  document["light_theme"] = s.light_theme;
  document["dark_theme"] = s.dark_theme;
  document["source_language"] = s.source_language;
  document["target_language"] = s.target_language;
  document["dictionary_card_order"] = nlohmann::ordered_json::array();
  for (const auto& id : s.dictionary_card_order) document["dictionary_card_order"].push_back(id);
  document["ai_context_enabled"] = s.ai_context_enabled;
  // Insertion order, two spaces, UTF-8 kept as it is. Settings texts are valid UTF-8 (they come
  // from this reader, the theme catalog and the language table); a stray invalid byte becomes
  // U+FFFD rather than failing the save.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

using Json = nlohmann::json;

// Where reading stopped, as the messages name it: the line (from 1) and the number of bytes read
// on that line (the column of the last byte read; 0 before any byte of the line).
std::string at(std::string_view bytes, std::size_t stop, std::string_view message) {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  for (std::size_t i = 0; i < stop; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::size_t skip_blanks(std::string_view bytes, std::size_t pos) {
  while (pos < bytes.size() && is_blank(bytes[pos])) ++pos;
  return pos;
}

// A number token as this reader takes it, from its first byte ('-' or a digit): where it ends
// and whether it is written as a float. A malformed one gives its message and the byte after
// the one that showed it. Stricter than nlohmann on one point: a zero followed by a digit is an
// invalid number here, where nlohmann reads two tokens.
struct NumberScan {
  std::size_t end = 0;
  bool is_float = false;
  const char* error = nullptr;
};

NumberScan scan_number(std::string_view bytes, std::size_t start) {
  NumberScan scan;
  std::size_t pos = start;
  const auto digit = [&] { return pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9'; };
  // The byte that shows the fault is read; at the text's end the fault is its end, except that
  // a lone minus sign followed by one byte is an invalid number.
  const auto malformed = [&](bool after_minus) {
    if (pos < bytes.size()) ++pos;
    scan.end = pos;
    const bool eof = pos >= bytes.size() && !(after_minus && pos > start + 1);
    scan.error = eof ? "EOF while parsing a value" : "invalid number";
    return scan;
  };
  if (pos < bytes.size() && bytes[pos] == '-') ++pos;
  if (!digit()) return malformed(true);
  if (bytes[pos] == '0') {
    ++pos;
    if (digit()) {
      ++pos;
      scan.end = pos;
      scan.error = "invalid number";
      return scan;
    }
  } else {
    while (digit()) ++pos;
  }
  if (pos < bytes.size() && bytes[pos] == '.') {
    scan.is_float = true;
    ++pos;
    if (!digit()) return malformed(false);
    while (digit()) ++pos;
  }
  if (pos < bytes.size() && (bytes[pos] == 'e' || bytes[pos] == 'E')) {
    scan.is_float = true;
    ++pos;
    if (pos < bytes.size() && (bytes[pos] == '+' || bytes[pos] == '-')) ++pos;
    if (!digit()) return malformed(false);
    while (digit()) ++pos;
  }
  scan.end = pos;
  return scan;
}

// How far nlohmann's lexer has read: the bytes taken from the input, and whether it asked past
// the last one.
struct ReadCount {
  std::size_t taken = 0;
  bool past_end = false;
};

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, ReadCount* count) : at_(at), count_(count) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++count_->taken;
    return *this;
  }
  // The lexer compares with the end before every read: a read at the end is a read past it.
  bool operator==(const CountingIterator& other) const {
    if (at_ != other.at_) return false;
    count_->past_end = true;
    return true;
  }

 private:
  const char* at_;
  ReadCount* count_;
};

// What the next value must be.
enum class Slot { Settings, Hotkey, HotkeyKey, Appearance, Text, Flag, TextList, ListItem, Skip };

struct Frame {
  enum class Kind { Settings, Hotkey, CardOrder, SkipObject, SkipArray } kind;
  std::size_t depth = 0;        // for skipped containers: how many skipped containers hold this one
  int member = -1;              // the field whose value comes next; -1 for an unknown key
  std::array<bool, 8> seen{};   // fields read so far
  [[nodiscard]] bool is_object() const { return kind != Kind::CardOrder && kind != Kind::SkipArray; }
};

constexpr std::array<std::string_view, 8> kSettingsFields = {
    "hotkey",          "appearance",      "light_theme",           "dark_theme",
    "source_language", "target_language", "dictionary_card_order", "ai_context_enabled"};
constexpr std::array<std::string_view, 5> kHotkeyFields = {"key", "shift", "option", "command", "control"};
// A skipped value may nest containers this deep; a value inside the deepest one is refused.
constexpr std::size_t kSkipDepthLimit = 128;

// Input nlohmann cannot be left to read as it is: the reader runs again over a copy with the
// bytes changed so that it reads on, and positions stay those of the original.
struct Rerun {
  enum class Kind { None, MaskFrom, QuietNumber } kind = Kind::None;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Reads the record from nlohmann's SAX events, typed by the field being read. nlohmann checks
// the JSON; this handler checks the content and turns nlohmann's refusals into this reader's
// messages, with the place found from the bytes around where its lexer stopped.
class Reader {
 public:
  Reader(std::string_view bytes, std::optional<std::size_t> tainted_from)
      : bytes_(bytes), tainted_from_(tainted_from) {}

  Result<AppSettings, SettingsJsonError> run(std::string_view lexed) {
    const bool read = Json::sax_parse(CountingIterator(lexed.data(), &count_),
                                      CountingIterator(lexed.data() + lexed.size(), &count_), this);
    if (!read) return Err{SettingsJsonError{failure_}};
    // nlohmann ends the text at a NUL byte; here anything but white space after the record is
    // refused.
    const std::size_t rest = skip_blanks(bytes_, last_end_);
    if (rest < bytes_.size()) return Err{SettingsJsonError{at(bytes_, rest + 1, "trailing characters")}};
    return std::move(settings_);
  }

  [[nodiscard]] const Rerun& rerun() const { return rerun_; }

  // --- nlohmann's SAX interface ---
  bool null() { return scalar("null"); }
  bool boolean(bool value) {
    enter_value();
    last_end_ = count_.taken;
    if (slot() == Slot::Flag) {
      *flag_target() = value;
      return value_done();
    }
    return skip_or_refuse(value ? "boolean `true`" : "boolean `false`");
  }
  bool number_integer(Json::number_integer_t) { return number(); }
  bool number_unsigned(Json::number_unsigned_t) { return number(); }
  bool number_float(Json::number_float_t, const std::string&) { return number(); }
  bool binary(Json::binary_t&) { return false; }  // not produced by the JSON reader

  bool string(std::string& text) {
    enter_value();
    if (!untainted()) return false;
    last_end_ = count_.taken;
    switch (slot()) {
      case Slot::Text:
      case Slot::ListItem: *text_target() = std::move(text); return value_done();
      case Slot::HotkeyKey: {
        const std::string_view trimmed = qm::text::trim(text);
        std::optional<LookupHotkeyKey> key;
        if (trimmed.size() == 1) key = LookupHotkeyKey::from_letter(trimmed[0]);
        if (!key) return fail("lookup hotkey key must be one ASCII letter");
        settings_.hotkey.key = *key;
        return value_done();
      }
      case Slot::Appearance:
        if (text == "system") {
          settings_.appearance = AppearancePreference::System;
        } else if (text == "light") {
          settings_.appearance = AppearancePreference::Light;
        } else if (text == "dark") {
          settings_.appearance = AppearancePreference::Dark;
        } else {
          return fail("unknown variant `" + text + "`, expected one of `system`, `light`, `dark`");
        }
        return value_done();
      default: return skip_or_refuse("string " + qm::text::quoted(text, qm::text::ControlEscapes::Json));
    }
  }

  bool start_object(std::size_t) {
    enter_value();
    last_end_ = count_.taken;
    switch (slot()) {
      case Slot::Settings: frames_.push_back({Frame::Kind::Settings}); break;
      case Slot::Hotkey: frames_.push_back({Frame::Kind::Hotkey}); break;
      case Slot::Skip: frames_.push_back({Frame::Kind::SkipObject, child_skip_depth()}); break;
      default: return refuse("map");
    }
    after_ = After::Open;
    return true;
  }

  bool key(std::string& name) {
    if (!untainted()) return false;
    last_end_ = count_.taken;
    after_ = After::Key;
    Frame& frame = frames_.back();
    frame.member = -1;
    if (frame.kind == Frame::Kind::Settings) return name_member(frame, kSettingsFields, name);
    if (frame.kind == Frame::Kind::Hotkey) return name_member(frame, kHotkeyFields, name);
    // A value at the skip depth limit is refused before it is read, just after its colon.
    if (frame.depth >= kSkipDepthLimit) {
      const std::size_t colon = skip_blanks(bytes_, last_end_);
      if (colon < bytes_.size() && bytes_[colon] == ':') {
        failure_ = at(bytes_, colon + 1, "recursion limit exceeded");
        return false;
      }
    }
    return true;
  }

  bool end_object() {
    last_end_ = count_.taken;
    const Frame frame = frames_.back();
    const auto missing = [&](const auto& names) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!frame.seen[i]) return fail("missing field `" + std::string(names[i]) + "`");
      }
      return true;
    };
    if (frame.kind == Frame::Kind::Settings && !missing(kSettingsFields)) return false;
    if (frame.kind == Frame::Kind::Hotkey && !missing(kHotkeyFields)) return false;
    frames_.pop_back();
    return value_done();
  }

  bool start_array(std::size_t) {
    enter_value();
    last_end_ = count_.taken;
    switch (slot()) {
      case Slot::TextList:
        settings_.dictionary_card_order.clear();
        frames_.push_back({Frame::Kind::CardOrder});
        break;
      case Slot::Skip: {
        frames_.push_back({Frame::Kind::SkipArray, child_skip_depth()});
        if (frames_.back().depth >= kSkipDepthLimit) {
          const std::size_t next = skip_blanks(bytes_, last_end_);
          if (next >= bytes_.size() || bytes_[next] != ']') {
            failure_ = at(bytes_, next, "recursion limit exceeded");
            return false;
          }
        }
        break;
      }
      default: return refuse("sequence");
    }
    after_ = After::Open;
    return true;
  }

  bool end_array() {
    last_end_ = count_.taken;
    frames_.pop_back();
    return value_done();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    const Place place = place_of_stop();
    if (error.id == 406) {
      // An out-of-range float: read on with a zero in its place (white space keeps the length).
      rerun_ = {Rerun::Kind::QuietNumber, place.pos, scan_number(bytes_, place.pos).end};
      return false;
    }
    // nlohmann's own words end where it quotes the token it read.
    std::string_view what = error.what();
    what = what.substr(0, what.find("; last read: '"));
    if (what.find("ill-formed UTF-8 byte") != std::string_view::npos) {
      // Here a string's bytes are checked once it is closed, after its other faults: read on
      // with the rest of the text's non-ASCII bytes masked, and refuse the string at its end.
      rerun_ = {Rerun::Kind::MaskFrom, last_end_, bytes_.size()};
      return false;
    }
    failure_ = refusal(place, what);
    return false;
  }

 private:
  enum class After { Open, Key, Value };
  // The grammar's place where nlohmann stopped: what was expected at `pos`, the first byte of
  // the token nlohmann could not take (the text's end when none is left).
  struct Place {
    enum class Expect { Value, Key, Colon, ObjectNext, ListNext, End } expect;
    std::size_t pos;
    bool after_comma = false;
  };

  [[nodiscard]] Place place_of_stop() const {
    std::size_t pos = skip_blanks(bytes_, last_end_);
    const auto next_is = [&](char c) { return pos < bytes_.size() && bytes_[pos] == c; };
    const auto past = [&] { pos = skip_blanks(bytes_, pos + 1); };
    if (frames_.empty()) return {read_top_ ? Place::Expect::End : Place::Expect::Value, pos};
    const bool object = frames_.back().is_object();
    switch (after_) {
      case After::Open: return {object ? Place::Expect::Key : Place::Expect::Value, pos};
      case After::Key:
        if (!next_is(':')) return {Place::Expect::Colon, pos};
        past();
        return {Place::Expect::Value, pos};
      case After::Value:
        if (!next_is(',')) return {object ? Place::Expect::ObjectNext : Place::Expect::ListNext, pos};
        past();
        return {object ? Place::Expect::Key : Place::Expect::Value, pos, true};
    }
    return {Place::Expect::Value, pos};
  }

  // This reader's message for the token at `place`, given nlohmann's text for its refusal.
  [[nodiscard]] std::string refusal(const Place& place, std::string_view what) const {
    const std::size_t pos = place.pos;
    const bool end = pos >= bytes_.size();
    const char c = end ? '\0' : bytes_[pos];
    const auto after_byte = [&](std::string_view message) { return at(bytes_, pos + 1, message); };
    switch (place.expect) {
      case Place::Expect::End: return after_byte("trailing characters");
      case Place::Expect::Colon: return end ? at(bytes_, pos, "EOF while parsing an object") : after_byte("expected `:`");
      case Place::Expect::ObjectNext:
        return end ? at(bytes_, pos, "EOF while parsing an object") : after_byte("expected `,` or `}`");
      case Place::Expect::ListNext:
        return end ? at(bytes_, pos, "EOF while parsing a list") : after_byte("expected `,` or `]`");
      case Place::Expect::Key:
        if (end) return at(bytes_, pos, "EOF while parsing an object");
        if (place.after_comma && c == '}') return after_byte("trailing comma");
        if (c != '"') return after_byte("key must be a string");
        return string_refusal(what);
      case Place::Expect::Value: break;
    }
    if (end) return at(bytes_, pos, "EOF while parsing a value");
    if (place.after_comma && c == ']') return after_byte("trailing comma");
    if (c == '"') return string_refusal(what);
    if (c == '-' || (c >= '0' && c <= '9')) {
      const NumberScan scan = scan_number(bytes_, pos);
      return at(bytes_, scan.end, scan.error ? scan.error : "invalid number");
    }
    if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      for (std::size_t i = 0; i < word.size(); ++i) {
        if (pos + i >= bytes_.size()) return at(bytes_, bytes_.size(), "EOF while parsing a value");
        if (bytes_[pos + i] != word[i]) return at(bytes_, pos + i + 1, "expected ident");
      }
    }
    return after_byte("expected value");
  }

  // A string nlohmann's lexer refused: its message names the fault, and where the lexer stopped
  // gives the place (one byte earlier where this reader stops before the byte nlohmann read).
  [[nodiscard]] std::string string_refusal(std::string_view what) const {
    const std::size_t stop = count_.taken;
    const auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    if (has("missing closing quote")) return at(bytes_, stop, "EOF while parsing a string");
    if (has("control character")) {
      return at(bytes_, stop, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (has("forbidden character after backslash") || has("must be followed by 4 hex digits")) {
      return at(bytes_, stop, count_.past_end ? "EOF while parsing a string" : "invalid escape");
    }
    if (has("must follow U+D800..U+DBFF")) return at(bytes_, stop, "lone leading surrogate in hex escape");
    // A leading surrogate without its trailing one: nlohmann read one byte past the escape (or
    // past its backslash) that does not continue it, unless it read a whole \uXXXX out of range.
    if (count_.past_end) return at(bytes_, stop, "unexpected end of hex escape");
    const bool whole_escape = stop >= 6 && bytes_[stop - 6] == '\\' && bytes_[stop - 5] == 'u';
    if (whole_escape) return at(bytes_, stop, "lone leading surrogate in hex escape");
    return at(bytes_, stop - 1, "unexpected end of hex escape");
  }

  [[nodiscard]] Slot slot() const {
    if (frames_.empty()) return Slot::Settings;
    const Frame& frame = frames_.back();
    switch (frame.kind) {
      case Frame::Kind::Settings: {
        static constexpr std::array<Slot, 8> kSlots = {Slot::Hotkey, Slot::Appearance, Slot::Text, Slot::Text,
                                                       Slot::Text,   Slot::Text,       Slot::TextList, Slot::Flag};
        return frame.member < 0 ? Slot::Skip : kSlots[static_cast<std::size_t>(frame.member)];
      }
      case Frame::Kind::Hotkey:
        return frame.member < 0 ? Slot::Skip : frame.member == 0 ? Slot::HotkeyKey : Slot::Flag;
      case Frame::Kind::CardOrder: return Slot::ListItem;
      default: return Slot::Skip;
    }
  }

  [[nodiscard]] std::string_view expected() const {
    switch (slot()) {
      case Slot::Settings: return "struct AppSettings";
      case Slot::Hotkey: return "struct LookupHotkey";
      case Slot::Flag: return "a boolean";
      case Slot::TextList: return "a sequence";
      default: return "a string";
    }
  }

  std::string* text_target() {
    static constexpr std::array<std::string AppSettings::*, 4> kTexts = {
        &AppSettings::light_theme, &AppSettings::dark_theme, &AppSettings::source_language,
        &AppSettings::target_language};
    const Frame& frame = frames_.back();
    if (frame.kind == Frame::Kind::CardOrder) return &settings_.dictionary_card_order.emplace_back();
    return &(settings_.*kTexts[static_cast<std::size_t>(frame.member - 2)]);
  }

  bool* flag_target() {
    static constexpr std::array<bool LookupHotkey::*, 4> kFlags = {&LookupHotkey::shift, &LookupHotkey::option,
                                                                  &LookupHotkey::command, &LookupHotkey::control};
    const Frame& frame = frames_.back();
    if (frame.kind == Frame::Kind::Settings) return &settings_.ai_context_enabled;
    return &(settings_.hotkey.*kFlags[static_cast<std::size_t>(frame.member - 1)]);
  }

  [[nodiscard]] std::size_t child_skip_depth() const {
    const Frame* parent = frames_.empty() ? nullptr : &frames_.back();
    const bool in_skip = parent && (parent->kind == Frame::Kind::SkipObject || parent->kind == Frame::Kind::SkipArray);
    return in_skip ? parent->depth + 1 : 0;
  }

  template <std::size_t N>
  bool name_member(Frame& frame, const std::array<std::string_view, N>& names, const std::string& name) {
    for (std::size_t i = 0; i < N; ++i) {
      if (name != names[i]) continue;
      if (frame.seen[i]) return fail("duplicate field `" + name + "`");
      frame.seen[i] = true;
      frame.member = static_cast<int>(i);
      return true;
    }
    return true;
  }

  // Every value event starts here; the record itself is the one top-level value.
  void enter_value() {
    if (frames_.empty()) read_top_ = true;
  }
  bool value_done() {
    after_ = After::Value;
    return true;
  }

  // A string or key whose bytes lie in the masked part: its raw bytes were not UTF-8.
  bool untainted() {
    if (!tainted_from_ || count_.taken <= *tainted_from_) return true;
    failure_ = at(bytes_, count_.taken, "invalid unicode code point");
    return false;
  }

  bool number() {
    enter_value();
    const std::size_t start = place_of_stop().pos;
    const NumberScan scan = scan_number(bytes_, start);
    if (scan.error) {
      failure_ = at(bytes_, scan.end, scan.error);
      return false;
    }
    last_end_ = scan.end;
    const std::string text(bytes_.substr(start, scan.end - start));
    return skip_or_refuse((scan.is_float ? "floating point `" : "integer `") + text + "`");
  }

  bool scalar(std::string_view found) {
    enter_value();
    last_end_ = count_.taken;
    return skip_or_refuse(found);
  }

  bool skip_or_refuse(std::string_view found) {
    if (slot() == Slot::Skip) return value_done();
    return refuse(found);
  }
  bool refuse(std::string_view found) {
    return fail("invalid type: " + std::string(found) + ", expected " + std::string(expected()));
  }
  bool fail(std::string_view message) {
    failure_ = at(bytes_, last_end_, message);
    return false;
  }

  std::string_view bytes_;
  std::optional<std::size_t> tainted_from_;
  ReadCount count_;
  AppSettings settings_;
  std::vector<Frame> frames_;
  After after_ = After::Value;
  bool read_top_ = false;
  std::size_t last_end_ = 0;  // where the last token taken ends, in bytes
  std::string failure_;
  Rerun rerun_;
};

}  // namespace

Result<AppSettings, SettingsJsonError> read_settings_json(std::string_view bytes) {
  // Editors on other systems save UTF-8 with a byte order mark in front: it is read past, and
  // the places in messages count from after it, as the editor shows the text. The writer never
  // writes one, so the next save drops it.
  if (bytes.starts_with(kUtf8ByteOrderMark)) bytes.remove_prefix(kUtf8ByteOrderMark.size());
  // nlohmann would skip a second mark, or the first byte of one; here it is a byte that starts
  // no value.
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0xEF) {
    return Err{SettingsJsonError{at(bytes, 1, "expected value")}};
  }
  std::string lexed;
  std::optional<std::size_t> tainted_from;
  for (;;) {
    Reader reader(bytes, tainted_from);
    auto read = reader.run(lexed.empty() ? bytes : std::string_view(lexed));
    const Rerun& rerun = reader.rerun();
    if (read || rerun.kind == Rerun::Kind::None) return read;
    if (lexed.empty()) lexed.assign(bytes);
    if (rerun.kind == Rerun::Kind::MaskFrom) {
      tainted_from = rerun.begin;
      for (std::size_t i = rerun.begin; i < rerun.end; ++i) {
        if (static_cast<unsigned char>(lexed[i]) >= 0x80) lexed[i] = 'x';
      }
    } else {
      lexed[rerun.begin] = '0';
      for (std::size_t i = rerun.begin + 1; i < rerun.end; ++i) lexed[i] = ' ';
    }
  }
}

}  // namespace qm::settings
