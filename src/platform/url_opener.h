#pragma once
// Opening an address in the user's default web browser. Nothing is reported back: the system
// hands the address over and the browser takes it from there. UI thread only.
#include <string>
#include <vector>

namespace qm::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open_url(const std::string& url) = 0;
};

// Through Qt (xdg-open on Linux). Needs a QGuiApplication.
class QtUrlOpener final : public UrlOpener {
 public:
  void open_url(const std::string& url) override;
};

// For tests: keeps every address in order and opens nothing.
class RecordingUrlOpener final : public UrlOpener {
 public:
  std::vector<std::string> opened;
  void open_url(const std::string& url) override { opened.push_back(url); }
};

}  // namespace qm::platform
