#pragma once
// A built page's preparation for its first selection, done while it is hidden in small steps, one
// per turn of the event loop, so that no turn holds the window up for more than a fraction of a
// frame: the style's polish of its widgets and its layout at the size it will show at; one paint
// off screen, band by band, which loads the fonts (the language selects' colour flags among them)
// and fills the glyph caches its texts need; and its show under the page on screen, hidden again
// before anything paints, which gives its widgets their show and their sizes. Its first selection
// then only shows and paints it. Main thread only.
#include <cstdint>
#include <functional>
#include <string_view>

#include <QtCore/QPointer>
#include <QtGui/QImage>

class QObject;
class QStackedWidget;
class QTimer;
class QWidget;

namespace qm::ui {

enum class PreparationStep : std::uint8_t { Lay, Paint, Show, Done };

[[nodiscard]] std::string_view preparation_step_name(PreparationStep step);

class PagePreparation {
 public:
  // The height of one band of the off-screen paint, in pixels: the costliest band seen, the Debug
  // page's first with the fonts not yet loaded, takes about half a frame.
  static constexpr int kBandHeight = 120;

  // `page` is one of `stack`'s pages; both are owned elsewhere (either may go first: the
  // preparation then ends).
  PagePreparation(QStackedWidget* stack, QWidget* page);

  // The step the next call to step() takes.
  [[nodiscard]] PreparationStep next() const { return next_; }
  [[nodiscard]] bool done() const { return next_ == PreparationStep::Done; }
  // Takes the next step and returns it. A page that shows meanwhile (it was selected) has had
  // all of it on screen: its preparation ends there.
  PreparationStep step();

 private:
  void lay();
  void paint_band();
  void show_and_hide();

  QPointer<QStackedWidget> stack_;
  QPointer<QWidget> page_;
  PreparationStep next_ = PreparationStep::Lay;
  int painted_to_ = 0;  // the paint's rows done so far
  QImage band_;  // reused by every band, freed once the paint is done
};

// Runs `step` once per turn of the event loop on a zero-time timer (not a posted call): the event
// dispatcher runs it between the events that arrive, so no turn holds the window up for more than
// one step. Once `step` returns false the timer stays stopped until start() is called again.
class IdleSteps {
 public:
  // The timer is a child of `context`, and goes with it.
  IdleSteps(QObject& context, std::function<bool()> step);
  void start();
  [[nodiscard]] bool running() const;

 private:
  QTimer* timer_;
};

}  // namespace qm::ui
