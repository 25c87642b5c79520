#pragma once
// The log filter: comma-separated directives "target=level", "target" (everything of that
// target) or "level" (the default for targets no directive names). The directive with the
// longest matching target prefix decides; a target that no directive names is not written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"
#include "log/log.h"

namespace qm::debug {

class LogFilter {
 public:
  [[nodiscard]] static Result<LogFilter, std::string> parse(std::string_view text);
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
