#pragma once
// The program's pictures for people to look at: the block galleries, every page of the main
// window, the History page and the lookup overlay in both Quimbral themes, drawn offscreen from
// fixtures and written as PNG files.
#include <QString>

namespace qm::tools {

// Writes every picture into `dir` (made when missing). Needs a QApplication. The number of
// pictures that could not be written; 0 when all were.
[[nodiscard]] int write_pictures(const QString& dir);

}  // namespace qm::tools
