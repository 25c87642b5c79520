#pragma once
// The question asked before an action that cannot be taken back (clearing the history, removing
// a dictionary pack): a window-modal box over the window it is asked from, whose safe answer,
// Cancel, is the default button and Escape's. Main thread only.
#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace qm::ui::design {

struct ConfirmQuestion {
  std::string id;             // the box's element id; its buttons are "{id}-confirm" and "{id}-cancel"
  std::string title;          // the box's title and accessible name
  std::string text;           // what the action does, with its extent ("Clear all 15 history entries?")
  std::string detail;         // what it costs ("This cannot be undone.")
  std::string confirm_label;  // the action's own verb ("Clear History")
};

// Opens the box over `parent`'s window and returns at once; `confirmed` runs only when the action's
// button is chosen, after the box has closed. The box deletes itself when answered; it goes with
// `parent` if that goes first.
QMessageBox* ask_to_confirm(QWidget& parent, const ConfirmQuestion& question, std::function<void()> confirmed);

}  // namespace qm::ui::design
