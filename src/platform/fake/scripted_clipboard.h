#pragma once
// The scripted clipboard: keeps what was written and scripts each read-back.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace qm::platform {

// For tests: keeps what was written; `read_back` scripts a different answer for one read each.
class ScriptedClipboard final : public Clipboard {
 public:
  std::vector<std::string> written;
  std::deque<std::optional<std::string>> read_back;
  std::optional<std::string> content;

  void write_text(const std::string& utf8) override {
    written.push_back(utf8);
    content = utf8;
  }
  std::optional<std::string> read_text() override {
    if (read_back.empty()) return content;
    auto answer = read_back.front();
    read_back.pop_front();
    return answer;
  }
};

}  // namespace qm::platform
