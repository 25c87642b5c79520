/*
 * Turns a comma-separated text into directives, each a target prefix with a level or off, and
 * answers from them whether an event passes. The longest matching prefix decides alone, and a
 * target that no directive matches is disabled. Parsing stops at the first bad directive and
 * returns its text in the error.
 */
#include "log/filter.h"

#include <algorithm>
#include <cctype>

#include "qm/text.h"

namespace qm::debug {
namespace {

std::string lower(std::string_view s) { return qm::text::ascii_lowercase(s); }

// A level name (or off). Nothing when the text is not a level.
std::optional<std::optional<qm::log::Level>> parse_level(std::string_view text) {
  using qm::log::Level;
  const std::string name = lower(text);
  // The outer optional says the name was recognised and the inner one stays empty, so off is a
  // valid answer and not an unknown level.
  if (name == "off") return std::optional<Level>{};
  if (name == "error") return std::optional<Level>{Level::Error};
  if (name == "warn") return std::optional<Level>{Level::Warn};
  if (name == "info") return std::optional<Level>{Level::Info};
  if (name == "debug") return std::optional<Level>{Level::Debug};
  if (name == "trace") return std::optional<Level>{Level::Trace};
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '.' || c == '-';
  });
}

}  // namespace

std::string LogFilterError::message() const {
  const std::string prefix = "invalid filter directive `" + directive + "`: ";
  switch (kind) {
    case Kind::NotTargetOrLevel: return prefix + "expected a target or a level";
    case Kind::InvalidTarget: return prefix + "invalid target";
    case Kind::UnknownLevel:
      return prefix + "expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\" or \"trace\"";
  }
  return prefix;
}

Result<LogFilter, LogFilterError> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view raw = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // One past the end stops the loop. A trailing comma only yields an empty piece, which is
    // skipped, and an empty text gives a filter without directives.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    const std::string_view directive = qm::text::trim(raw);
    if (directive.empty()) continue;
    const std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      // Level names win over targets: a bare "warn" gets the empty target, which is a prefix of
      // every target, while "net" becomes a target at Trace.
      if (auto level = parse_level(directive)) {
        filter.directives_.push_back({"", *level});
      } else if (valid_target(directive)) {
        filter.directives_.push_back({std::string(directive), qm::log::Level::Trace});
      } else {
        return Err{LogFilterError{LogFilterError::Kind::NotTargetOrLevel, std::string(directive)}};
      }
      continue;
    }
    const std::string_view target = qm::text::trim(directive.substr(0, equals));
    const std::string_view level_text = qm::text::trim(directive.substr(equals + 1));
    if (!valid_target(target)) {
      return Err{LogFilterError{LogFilterError::Kind::InvalidTarget, std::string(directive)}};
    }
    auto level = parse_level(level_text);
    if (!level) {
      return Err{LogFilterError{LogFilterError::Kind::UnknownLevel, std::string(directive)}};
    }
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

// Prefixes are compared as plain text, so "net" also covers "network". With
// "info,net=debug,net.http=off", "net.http.get" is off, "net.dns" uses debug and "ui" uses info.
bool LogFilter::enabled(std::string_view target, qm::log::Level level) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    // Later directives of equal length override earlier ones.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  if (!best || !best->level) return false;
  return level >= *best->level;
}

// Off directives are passed over. A level below the result is refused by enabled() for every
// target; no result means that nothing passes.
std::optional<qm::log::Level> LogFilter::most_verbose() const {
  std::optional<qm::log::Level> out;
  for (const auto& d : directives_) {
    if (d.level && (!out || *d.level < *out)) out = d.level;
  }
  return out;
}

}  // namespace qm::debug
