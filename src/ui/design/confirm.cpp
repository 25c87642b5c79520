/*
 * Builds a message box with a confirming button and Cancel, opens it without blocking and hands it
 * back while it is still unanswered. The answer arrives later in the `finished` handler, which
 * compares the clicked button with the confirming one, logs the outcome and only then runs the
 * action.
 */
#include "ui/design/confirm.h"

#include <QtGui/QIcon>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "log/log.h"

namespace qm::ui::design {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::ui::confirm";
}

QMessageBox* ask_to_confirm(QWidget& parent, const ConfirmQuestion& question, std::function<void()> confirmed) {
  // No icon: the style's icons are image files, and the question says enough.
  auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(question.title),
                              QString::fromStdString(question.text), QMessageBox::NoButton, parent.window());
  box->setObjectName(QString::fromStdString(question.id));
  box->setAccessibleName(QString::fromStdString(question.title));
  box->setInformativeText(QString::fromStdString(question.detail));
  // Blocks input to the parent's window while the question is open, which `open()` does without a
  // nested event loop.
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* confirm = box->addButton(QString::fromStdString(question.confirm_label), QMessageBox::DestructiveRole);
  confirm->setObjectName(QString::fromStdString(question.id + "-confirm"));
  confirm->setAccessibleName(QString::fromStdString(question.confirm_label));
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  cancel->setObjectName(QString::fromStdString(question.id + "-cancel"));
  cancel->setAccessibleName("Cancel");
  // The desktop's icon theme gives the standard Cancel button an icon, and the confirming button
  // has none: the two answers are drawn alike.
  cancel->setIcon(QIcon());
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // The handler runs after this function has returned, so it holds copies of the id and the action
  // and nothing of `question`, which is a reference.
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, confirm, id = question.id, confirmed = std::move(confirmed)](int) {
                     // The handler's int is ignored because the result code is not a standard
                     // button for a custom one. Escape counts as a click on Cancel and so gives
                     // false.
                     const bool yes = box->clickedButton() == confirm;
                     qm::log::info(kTarget, yes ? "Confirmed" : "Not confirmed",
                                   {{"operation", "confirm"}, {"question", id}, {"answer", yes ? "confirm" : "cancel"}});
                     if (yes && confirmed) confirmed();
                   });
  box->open();
  cancel->setFocus();
  return box;
}

}  // namespace qm::ui::design
