#pragma once
// The debug event feed: the latest 32 user-visible event sentences, newest last. Shared by the
// logging pipeline (which records) and the Debug page and diagnostics copies (which read).
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"

namespace qm::debug {

class DebugEventFeed {
 public:
  static constexpr std::size_t kCapacity = 32;
  DebugEventFeed() : shared_(std::make_shared<Shared>()) {}

  void record(std::string sentence);
  [[nodiscard]] std::optional<std::string> latest() const;
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::deque<std::string> entries;
  };
  std::shared_ptr<Shared> shared_;  // copies share one feed
};

// The outermost sink: passes an event's `user_event` (the last one wins) to the feed.
class DebugEventLayer final : public qm::log::Sink {
 public:
  explicit DebugEventLayer(DebugEventFeed feed) : feed_(std::move(feed)) {}
  void write(const qm::log::Event& event) override;

 private:
  DebugEventFeed feed_;
};

}  // namespace qm::debug
