#pragma once
// The lookup flow's log events: the trigger, the capture task and every stage write under one
// target, so a filter can follow a lookup from its trigger to its hand-off.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"

namespace qm::lookup {

inline constexpr std::string_view kFlowTarget = "quimbral_desktop_vexa::lookup::flow";

inline void emit_flow_event(log::Level level, std::string_view message, std::vector<log::Field> fields) {
  log::write_event({level, std::string(kFlowTarget), std::string(message), std::move(fields)});
}

// One line of the flow's log as a value: the lookup state and the stages name the line, and only
// the flow writes it.
struct LookupLogLine {
  log::Level level = log::Level::Info;
  std::string_view message;  // a literal
  std::vector<log::Field> fields;
};

inline void emit_flow_line(LookupLogLine line) { emit_flow_event(line.level, line.message, std::move(line.fields)); }

// The capture worker's clock is not the UI's; the flow's figures stay the process's real time.
inline std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A figure in milliseconds, as the log lines give it: whole, and 0 when not positive.
inline std::uint64_t whole_ms(double ms) { return ms > 0 ? static_cast<std::uint64_t>(ms) : 0; }

}  // namespace qm::lookup
