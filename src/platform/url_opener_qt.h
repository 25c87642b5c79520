#pragma once
// Opening addresses through Qt.
#include <string>

#include "platform/url_opener.h"

namespace qm::platform {

// Through Qt (xdg-open on Linux). Needs a QGuiApplication.
class QtUrlOpener final : public UrlOpener {
 public:
  bool open_url(const std::string& url) override;
};

}  // namespace qm::platform
