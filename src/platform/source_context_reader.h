#pragma once
// Reads which application is in front and the title of its focused window.
#include <chrono>
#include <optional>

#include "qm/source_context.h"

namespace qm::platform {

class SourceContextReader {
 public:
  virtual ~SourceContextReader() = default;
  // The UI thread calls this at every trigger. Every missing or unreadable part is left absent;
  // nothing is reported. Never blocks longer than `timeout` in all.
  [[nodiscard]] virtual source_context::RawSourceContext read_raw(std::chrono::milliseconds timeout) = 0;
};

// The library's entry point: the platform reading, normalised; absent when no name can be found.
[[nodiscard]] inline std::optional<source_context::SourceContext> current_source_context(
    SourceContextReader& reader, std::chrono::milliseconds timeout = std::chrono::milliseconds(250)) {
  return reader.read_raw(timeout).into_source_context();
}

}  // namespace qm::platform
