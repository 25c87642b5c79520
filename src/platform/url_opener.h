#pragma once
// Opening an address in the user's default web browser. Only the hand-over is reported: true when
// the desktop took the address (on Linux, xdg-open started), false when nothing could take it.
// What the browser does with it is not known. UI thread only.
#include <string>
#include <vector>

namespace qm::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool open_url(const std::string& url) = 0;
};

// Through Qt (xdg-open on Linux). Needs a QGuiApplication.
class QtUrlOpener final : public UrlOpener {
 public:
  bool open_url(const std::string& url) override;
};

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
