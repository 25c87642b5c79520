/*
 * Sends each event first to the taps and then, if the filter agrees, to the sinks of one
 * process-wide pipeline. The pipeline is installed once and never replaced; events written before
 * that reach only the taps. write_event and flush copy its shared pointer under a shared lock and
 * call the sinks after releasing it, so a slow sink does not block install, and a sink may itself
 * log. Taps live in a separate list under their own mutex.
 */
#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>

#include "qm/text.h"

namespace qm::log {

namespace {

struct Pipeline {
  FilterFn filter;
  std::vector<std::shared_ptr<Sink>> sinks;
};

// Function-local statics are built on first use, so code that logs while other globals are being
// initialised finds them ready.
std::shared_mutex& pipeline_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}
std::shared_ptr<Pipeline>& pipeline() {
  static std::shared_ptr<Pipeline> installed;
  return installed;
}

struct Taps {
  std::mutex mutex;
  std::vector<std::weak_ptr<Sink>> sinks;
};
Taps& taps() {
  static Taps t;
  return t;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

Field Field::debug(std::string_view n, std::string_view v) {
  Field f(n, qm::text::quoted(v, qm::text::ControlEscapes::Debug));
  f.form = FieldForm::Debug;
  return f;
}

Field Field::debug_raw(std::string_view n, std::string_view v) {
  Field f(n, v);
  f.form = FieldForm::Debug;
  return f;
}

// Returns the first field of that name, while value takes the last: with a=1 and a=2, field finds
// 1 and value gives 2. The pointer leads into fields and holds only until that vector changes.
const Field* Event::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::optional<std::string> Event::value(std::string_view name) const {
  // The last field of a name wins, as in the feed's visitor.
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (it->name == name) return it->value;
  }
  return std::nullopt;
}

bool install(FilterFn filter, std::vector<std::shared_ptr<Sink>> sinks) {
  std::unique_lock lock(pipeline_mutex());
  if (pipeline()) return false;
  pipeline() = std::make_shared<Pipeline>(Pipeline{std::move(filter), std::move(sinks)});
  return true;
}

namespace {
class ForwardingSink final : public Sink {
 public:
  explicit ForwardingSink(void (*write)(const void*)) : write_(write) {}
  void write(const Event& event) override { write_(&event); }

 private:
  void (*write_)(const void*);
};
}  // namespace

bool install_forwarding_to(void (*write)(const void* event)) {
  if (!write) return false;
  return install([](std::string_view, Level) { return true; }, {std::make_shared<ForwardingSink>(write)});
}

// False until a pipeline is installed; an empty filter function lets everything through. Taps play
// no part in the answer.
bool enabled(std::string_view target, Level level) {
  std::shared_lock lock(pipeline_mutex());
  const auto& p = pipeline();
  return p && (!p->filter || p->filter(target, level));
}

void write_event(Event event) {
  {
    // Under the lock, so that a tap sees the events of all threads in one order.
    std::lock_guard lock(taps().mutex);
    auto& sinks = taps().sinks;
    std::erase_if(sinks, [](const std::weak_ptr<Sink>& w) { return w.expired(); });
    for (auto& weak : sinks) {
      // A tap runs with the taps mutex held, so it must not log or add a tap itself. The result of
      // lock() is tested because the owner may let go just after the purge above.
      if (auto tap = weak.lock()) tap->write(event);
    }
  }
  std::shared_ptr<Pipeline> p;
  {
    std::shared_lock lock(pipeline_mutex());
    p = pipeline();
  }
  if (!p) return;
  if (p->filter && !p->filter(event.target, event.level)) return;
  for (const auto& sink : p->sinks) sink->write(event);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  write_event(Event{level, std::string(target), std::string(message), std::vector<Field>(fields)});
}

void flush(std::chrono::milliseconds limit) {
  std::shared_ptr<Pipeline> p;
  {
    std::shared_lock lock(pipeline_mutex());
    p = pipeline();
  }
  if (!p) return;
  for (const auto& sink : p->sinks) sink->flush(limit);
}

// A tap added twice hears each event twice.
void add_tap(const std::shared_ptr<Sink>& tap) {
  std::lock_guard lock(taps().mutex);
  taps().sinks.push_back(tap);
}

}  // namespace qm::log
