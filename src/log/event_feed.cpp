/*
 * Holds the recent event sentences behind one mutex; readers get copies, so they keep no lock.
 */
#include "log/event_feed.h"

namespace qm::debug {

void DebugEventFeed::record(std::string sentence) {
  std::lock_guard lock(shared_->mutex);
  // Making room before the push keeps the size within kCapacity: with 32 held, the oldest goes and
  // the new one makes 32 again.
  if (shared_->entries.size() >= kCapacity) shared_->entries.pop_front();
  shared_->entries.push_back(std::move(sentence));
}

std::optional<std::string> DebugEventFeed::latest() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->entries.empty()) return std::nullopt;
  return shared_->entries.back();
}

std::vector<std::string> DebugEventFeed::entries() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->entries.begin(), shared_->entries.end()};
}

void DebugEventLayer::write(const qm::log::Event& event) {
  if (auto sentence = event.value("user_event")) feed_.record(std::move(*sentence));
}

}  // namespace qm::debug
