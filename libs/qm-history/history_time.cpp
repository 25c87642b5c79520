/*
 * Converts history times to and from RFC 3339 text. Formatting splits the nanosecond count into
 * seconds and remainder, then into a calendar day and a clock time. Parsing walks the text once
 * with a shared position that the small readers advance, collects the fields, then checks their
 * ranges and combines them into one UTC count. Formatted text parses back to the same instant.
 */
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "qm/history_entry.h"

namespace qm::history {

namespace {

// Reads exactly `digits` decimal digits at `pos`.
bool read_number(std::string_view text, std::size_t& pos, std::size_t digits, int& out) {
  // On failure neither `pos` nor `out` changes. Signs and spaces are refused, so "+5" is not a
  // two-digit number.
  if (pos + digits > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  out = value;
  return true;
}

// Steps past `c` only on a match; the end of the text counts as a mismatch.
bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_captured_at(HistoryTime time) {
  using namespace std::chrono;
  // In whole seconds and a remainder: the day's start in nanoseconds lies before the earliest
  // instant the type holds for times on 1677-09-21.
  const std::int64_t count = time.time_since_epoch().count();
  std::int64_t nanos = count % 1'000'000'000;
  std::int64_t whole = count / 1'000'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow: a count of -1 becomes
  // second -1 plus 999999999 ns, printed as 1969-12-31T23:59:59.999999999.
  if (nanos < 0) nanos += 1'000'000'000, --whole;
  const sys_seconds second{seconds(whole)};
  // Rounding down keeps the clock part non-negative before 1970: second -1 falls on day -1 at
  // 23:59:59.
  const auto day = floor<days>(second);
  const year_month_day date(day);
  const hh_mm_ss<seconds> clock(second - day);
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02lld", int(date.year()),
                             unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                             int(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
  // The coarsest exact unit wins: 500000000 gives ".500", 1500000 gives ".001500" and 1500 gives
  // ".000001500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%09lld", static_cast<long long>(nanos));
    }
  }
  return std::string(buffer, length) + "+00:00";
}

Result<HistoryTime, HistoryFieldError> parse_captured_at(std::string_view text) {
  using namespace std::chrono;
  const auto fail = [text](std::string_view why) {
    return Err{HistoryFieldError{HistoryFieldError::Kind::InvalidTime,
                                 "invalid RFC 3339 time \"" + std::string(text) + "\": " + std::string(why)}};
  };
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!read_number(text, pos, 4, y) || !expect(text, pos, '-') || !read_number(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !read_number(text, pos, 2, d)) {
    return fail("bad date");
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return fail("no time");
  ++pos;
  if (!read_number(text, pos, 2, h) || !expect(text, pos, ':') || !read_number(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !read_number(text, pos, 2, s)) {
    return fail("bad time");
  }
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are dropped without rounding but still counted, which also keeps
      // `nanos` below one second.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits, ++pos;
    }
    if (digits == 0) return fail("empty fraction");
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and becomes 500000000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!read_number(text, pos, 2, oh) || !expect(text, pos, ':') || !read_number(text, pos, 2, om) || oh > 23 ||
        om > 59) {
      return fail("bad offset");
    }
    // Minutes ahead of UTC, subtracted later: "+05:30" gives 330, so 12:00 there is 06:30 UTC.
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return fail("no offset");
  }
  if (pos != text.size()) return fail("trailing characters");
  // The readers check digits only, so February 30 gets this far and is refused here.
  const year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!date.ok()) return fail("no such date");
  // A leap second written as 60 is refused, and so is hour 24.
  if (h > 23 || mi > 59 || s > 59) return fail("no such time");
  // Whole seconds cannot overflow for four-digit years; the nanosecond count of HistoryTime can
  // (it spans 1677 to 2262), and such a time is refused rather than wrapped.
  const std::int64_t secs =
      (sys_days(date) + hours(h) + minutes(mi) + seconds(s) - minutes(offset_minutes)).time_since_epoch().count();
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  // The earliest instant shows the borrow: `secs` -9223372037 with `nanos` 145224192 overflows
  // when multiplied, but -9223372036 seconds plus -854775808 ns is exactly the smallest 64-bit
  // value.
  std::int64_t total = 0;
  // The earliest instants have a whole-second part that alone does not fit: borrow one second.
  const bool fits = !__builtin_mul_overflow(secs, kNanosPerSecond, &total)
                        ? !__builtin_add_overflow(total, nanos, &total)
                        : nanos > 0 && !__builtin_mul_overflow(secs + 1, kNanosPerSecond, &total) &&
                              !__builtin_add_overflow(total, nanos - kNanosPerSecond, &total);
  if (!fits) return fail("out of range");
  return HistoryTime(nanoseconds(total));
}

}  // namespace qm::history
