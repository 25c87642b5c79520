#pragma once
// The desktop's save dialog: where the user wants a file written. UI thread only.
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

// What the dialog offers: its title, the place and name it starts at, and one file type.
struct SaveRequest {
  std::string title;
  std::filesystem::path proposed;
  std::string type_label;  // "CSV"
  std::string extension;   // "csv", without the dot
  bool operator==(const SaveRequest&) const = default;
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Modal over the active window until the user answers; nothing when they cancelled.
  [[nodiscard]] virtual std::optional<std::filesystem::path> choose_save_path(const SaveRequest& request) = 0;
};

// QFileDialog::getSaveFileName over the active window. Needs a QApplication.
class QtSaveDialog final : public SaveDialog {
 public:
  [[nodiscard]] std::optional<std::filesystem::path> choose_save_path(const SaveRequest& request) override;
};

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
