#pragma once
// Opening an address in the user's default web browser. Only the hand-over is reported: true when
// the desktop took the address (on Linux, xdg-open started), false when nothing could take it.
// What the browser does with it is not known. UI thread only.
#include <string>

namespace qm::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool open_url(const std::string& url) = 0;
};

}  // namespace qm::platform
