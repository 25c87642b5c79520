/*
 * Shows Qt's blocking file chooser and turns its answer into a path, or into nothing when the
 * answer is empty.
 */
#include "platform/save_dialog_qt.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

namespace qm::platform {

std::optional<std::filesystem::path> QtSaveDialog::choose_save_path(const SaveRequest& request) {
  // Label "CSV" and extension "csv" give the filter "CSV (*.csv)".
  const QString chosen = QFileDialog::getSaveFileName(
      QApplication::activeWindow(), QString::fromStdString(request.title),
      QString::fromStdString(request.proposed.string()),
      QString("%1 (*.%2)").arg(QString::fromStdString(request.type_label), QString::fromStdString(request.extension)));
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

}  // namespace qm::platform
