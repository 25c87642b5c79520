#pragma once
// Records every log event (unfiltered, from any thread) while it lives, for tests that assert on
// what was logged.
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace qm::testing {

class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<log::Event> events() const;
  [[nodiscard]] std::vector<log::Event> with_message(std::string_view message) const;
  [[nodiscard]] bool contains(std::string_view message) const { return !with_message(message).empty(); }
  // Blocks until an event with this message has been recorded (also one recorded before the
  // call); false when none came within `patience`.
  [[nodiscard]] bool wait_for(std::string_view message, std::chrono::milliseconds patience) const;
  void clear();

 private:
  class Recorder;
  std::shared_ptr<Recorder> recorder_;  // the log holds it weakly, so it stops recording with this object
};

}  // namespace qm::testing
