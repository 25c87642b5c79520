#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

#include "platform/url_opener_qt.h"

namespace qm::platform {

bool QtUrlOpener::open_url(const std::string& url) {
  // Strict parsing: an address that does not parse is not handed to the desktop at all.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  return parsed.isValid() && QDesktopServices::openUrl(parsed);
}

}  // namespace qm::platform
