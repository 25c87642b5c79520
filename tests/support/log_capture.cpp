/*
 * Keeps a copy of each log event in one list behind a mutex: logging threads append to it and
 * tests read it. The constructor registers the shared recorder as a log tap, and the public
 * methods go through that recorder. Readers get copies, so they can walk the events without
 * holding up logging.
 */
#include "log_capture.h"

#include <condition_variable>
#include <mutex>

namespace qm::testing {

class LogCapture::Recorder final : public log::Sink {
 public:
  void write(const log::Event& event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    logged_.notify_all();
  }
  bool wait_for(std::string_view message, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return logged_.wait_for(lock, patience, [&] {
      // Runs under the lock before the first sleep and again at each wake-up.
      for (const auto& e : events_) {
        if (e.message == message) return true;
      }
      return false;
    });
  }
  std::vector<log::Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<log::Event> events_;
};

LogCapture::LogCapture() : recorder_(std::make_shared<Recorder>()) { log::add_tap(recorder_); }

std::vector<log::Event> LogCapture::events() const { return recorder_->events(); }

std::vector<log::Event> LogCapture::with_message(std::string_view message) const {
  std::vector<log::Event> out;
  for (auto& e : recorder_->events()) {
    // The loop owns its copy, so moving out leaves the recorder's list intact.
    if (e.message == message) out.push_back(std::move(e));
  }
  return out;
}

bool LogCapture::wait_for(std::string_view message, std::chrono::milliseconds patience) const {
  return recorder_->wait_for(message, patience);
}

void LogCapture::clear() { recorder_->clear(); }

}  // namespace qm::testing
