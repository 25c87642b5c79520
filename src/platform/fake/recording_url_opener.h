#pragma once
// A URL opener that keeps every address and opens nothing.
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace qm::platform {

// For tests: keeps every address in order, opens nothing, and answers `answer`.
class RecordingUrlOpener final : public UrlOpener {
 public:
  std::vector<std::string> opened;
  bool answer = true;
  bool open_url(const std::string& url) override {
    opened.push_back(url);
    return answer;
  }
};

}  // namespace qm::platform
