#pragma once
// Structured logging: every event has a level, a target (a module path under
// "quimbral_desktop_vexa"), a fixed message and named fields. A field is recorded by its display
// form (plain text) or its debug form (strings quoted). Events carrying `user_event` also tell the
// user something; only those sentences enter the debug event feed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qm::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };
[[nodiscard]] std::string_view level_name(Level level);  // "TRACE" … "ERROR"

inline constexpr std::string_view kRootTarget = "quimbral_desktop_vexa";

enum class FieldForm { Display, Debug };

struct Field {
  std::string name;
  std::string value;
  FieldForm form = FieldForm::Display;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <class N, std::enable_if_t<std::is_arithmetic_v<N> && !std::is_same_v<N, bool>, int> = 0>
  Field(std::string_view n, N v) : name(n), value(std::to_string(v)) {}

  // The debug form: a string is quoted with its escapes, as a debugger would print it.
  static Field debug(std::string_view n, std::string_view v);
  // The debug form of a value that is already in its debug shape (a variant name, a number).
  static Field debug_raw(std::string_view n, std::string_view v);
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  [[nodiscard]] const Field* field(std::string_view name) const;
  [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
};

// A destination of events that passed the filter. Called from any thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
  virtual void flush(std::chrono::milliseconds) {}
};

// Decides whether an event of `target` at `level` is written.
using FilterFn = std::function<bool(std::string_view target, Level level)>;

// Installs the process-wide pipeline. Returns false (and changes nothing) when one is installed.
bool install(FilterFn filter, std::vector<std::shared_ptr<Sink>> sinks);
// For a shared module, which has a log of its own: installs a pipeline that lets every event
// through to `write`, the loading program's entry (it takes a `const Event*` and filters). False
// when `write` is null or a pipeline is installed.
bool install_forwarding_to(void (*write)(const void* event));
[[nodiscard]] bool enabled(std::string_view target, Level level);
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void write_event(Event event);
// Waits at most `limit` for every sink to hand its queued lines to the disk.
void flush(std::chrono::milliseconds limit);

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Error, target, message, fields);
}

// Adds a sink that sees every event before the filter, also while no pipeline is installed
// (tests record the log through one). It is held weakly: it stops hearing events once its owner
// lets it go. Any thread.
void add_tap(const std::shared_ptr<Sink>& tap);

}  // namespace qm::log
