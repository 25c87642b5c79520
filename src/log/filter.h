#pragma once
// The log filter: comma-separated directives "target=level", "target" (everything of that
// target) or "level" (the default for targets no directive names). The directive with the
// longest matching target prefix decides; a target that no directive names is not written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"
#include "log/log.h"

namespace qm::debug {

// A directive the filter cannot read: the directive as written and what is wrong with it.
struct LogFilterError {
  enum class Kind : std::uint8_t {
    NotTargetOrLevel,  // a bare word that is neither
    InvalidTarget,     // "target=level" with a target of other characters
    UnknownLevel,      // "target=level" with no such level
  };
  Kind kind = Kind::NotTargetOrLevel;
  std::string directive;
  // "invalid filter directive `{directive}`: " and the reason.
  [[nodiscard]] std::string message() const;
};

class LogFilter {
 public:
  [[nodiscard]] static Result<LogFilter, LogFilterError> parse(std::string_view text);
  [[nodiscard]] bool enabled(std::string_view target, qm::log::Level level) const;
  // The most verbose level any directive lets through, or nothing when all are off.
  [[nodiscard]] std::optional<qm::log::Level> most_verbose() const;

 private:
  struct Directive {
    std::string target;                   // empty: the default directive
    std::optional<qm::log::Level> level;  // nothing: off
  };
  std::vector<Directive> directives_;
};

}  // namespace qm::debug
