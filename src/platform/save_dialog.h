#pragma once
// The desktop's save dialog: where the user wants a file written. UI thread only.
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace qm::platform
