#pragma once
// The save dialog through Qt.
#include <filesystem>
#include <optional>

#include "platform/save_dialog.h"

namespace qm::platform {

// QFileDialog::getSaveFileName over the active window. Needs a QApplication.
class QtSaveDialog final : public SaveDialog {
 public:
  [[nodiscard]] std::optional<std::filesystem::path> choose_save_path(const SaveRequest& request) override;
};

}  // namespace qm::platform
