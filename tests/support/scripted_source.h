#pragma once
// A page's source whose value and change signal the test sets by hand.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <QtCore/QPointer>

#include "ui/page_source.h"

namespace qm::ui::testing {

// A page's source in a test: snapshot() returns `value`, or what `read` computes when it is set;
// changed() raises the change signal for each subscriber whose context still lives.
template <class Snapshot>
struct ScriptedSource final : PageSource<Snapshot> {
  Snapshot value{};
  std::function<Snapshot()> read;
  std::uint64_t reads = 0;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> subscribers;

  Snapshot snapshot() override {
    ++reads;
    return read ? read() : value;
  }
  void subscribe(QObject& context, std::function<void()> changed) override {
    subscribers.emplace_back(&context, std::move(changed));
  }
  void changed() {
    const auto now = subscribers;  // a callback may subscribe again
    for (const auto& [context, callback] : now) {
      if (context) callback();
    }
  }
  // Holds `next` and signals the change.
  void set(Snapshot next) {
    value = std::move(next);
    changed();
  }
};

}  // namespace qm::ui::testing
