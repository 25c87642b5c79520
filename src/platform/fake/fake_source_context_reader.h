#pragma once
// A front-window reader that answers what the test set.
#include <chrono>
#include <functional>

#include "platform/source_context_reader.h"

namespace qm::platform {

// Test double: answers with `next` and counts the calls.
class FakeSourceContextReader final : public SourceContextReader {
 public:
  source_context::RawSourceContext next;
  int reads = 0;
  std::function<void()> on_read;  // called as each read is made
  source_context::RawSourceContext read_raw(std::chrono::milliseconds) override {
    ++reads;
    if (on_read) on_read();
    return next;
  }
};

}  // namespace qm::platform
