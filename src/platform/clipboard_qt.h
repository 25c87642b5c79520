#pragma once
// The clipboard through Qt.
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace qm::platform {

// The application's clipboard through Qt (the X11 CLIPBOARD selection). Needs a
// QGuiApplication.
class QtClipboard final : public Clipboard {
 public:
  void write_text(const std::string& utf8) override;
  std::optional<std::string> read_text() override;
};

}  // namespace qm::platform
