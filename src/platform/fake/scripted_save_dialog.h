#pragma once
// A save dialog that answers from a script.
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/save_dialog.h"

namespace qm::platform {

// For tests: keeps every request and answers from the queue, one per call; cancelled when empty.
class ScriptedSaveDialog final : public SaveDialog {
 public:
  std::deque<std::optional<std::filesystem::path>> answers;
  std::vector<SaveRequest> requests;
  [[nodiscard]] std::optional<std::filesystem::path> choose_save_path(const SaveRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) return std::nullopt;
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

}  // namespace qm::platform
