/*
 * Converts between the UTF-8 strings of the interface and Qt's UTF-16 clipboard text, asking Qt
 * for the clipboard on every call.
 */
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include "platform/clipboard_qt.h"

namespace qm::platform {

void QtClipboard::write_text(const std::string& utf8) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), QClipboard::Clipboard);
  }
}

std::optional<std::string> QtClipboard::read_text() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return std::nullopt;
  const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
  // Without the hasText test, a clipboard holding only an image would read as an empty string
  // instead of nullopt.
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

}  // namespace qm::platform
