#pragma once
// One dictionary card drawn by one widget. A card built from a dozen labels and boxes costs a
// dozen widgets to make, a nested layout pass that measures each wrapped text at several widths,
// and a dozen paint events; the overlay shows one card per selected dictionary, so that cost grew
// with the number of packs. CardBlock keeps the card as a value, measures each of its texts once
// per width (a text that fits on one line once for every width it fits in; a wrapped one again
// only for a width that would move its line breaks), places its parts as the design's boxes
// place them, and paints them in one pass. Its parts (heading, headword, title, chips, definition
// rows and texts, reason) are children in the accessibility tree with the element ids and labels
// the boxes had; accessible_card_part_id() reads a part's id. Main thread only.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QtGui/QAccessible>
#include <QtGui/QFont>

class QPainter;
#include <QtWidgets/QWidget>

#include "qm/dictionary_card.h"
#include "ui/theme.h"

namespace qm::ui {

// A part of a drawn card, in the block's coordinates.
struct CardPart {
  std::string id;
  QString name;   // the accessible name
  QString shown;  // the text drawn (a title upper-cased, cut with "…"); empty for a container
  QAccessible::Role role = QAccessible::StaticText;
  QRect rect;
  // 0: a child of the card; n: a child of the nearest earlier part at depth n - 1.
  int depth = 0;
};

class CardBlock final : public QWidget {
 public:
  // `separator`: a 1 px line in the border colour above the card and 12 px below it, for every
  // card after the first drawn one.
  CardBlock(std::string_view prefix, dictionary::DictionaryCard card, bool separator, UiContext& ui);
  ~CardBlock() override;

  // Another card of the same shape (dictionary, status, numbers of translations and senses):
  // its words replace the shown ones. Only the texts that changed are measured again.
  void set_card(dictionary::DictionaryCard card);
  [[nodiscard]] const dictionary::DictionaryCard& card() const { return card_; }

  // Every part at the block's current width, in reading order, each before its children.
  [[nodiscard]] std::vector<CardPart> parts() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // How often a text was measured (laid out to know its size); for tests and benchmarks.
  [[nodiscard]] std::size_t measures() const { return measures_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Text;
  struct Placed;
  // A text's font, from the block's own, with what the layout needs of its metrics.
  struct Face {
    QFont font;
    qreal leading = 0;
    int line_spacing = 0;
  };
  [[nodiscard]] const Face& face_of(const Text& text) const;
  void build_texts();
  void lay(Text& text, int width) const;
  [[nodiscard]] QSize line_size(Text& text) const;
  void draw(QPainter& painter, Text& text, const QRect& rect) const;
  [[nodiscard]] int wrapped_height(Text& text, int width) const;
  // Places every part at `width`; `placed` null: only the height.
  int place(int width, Placed* placed) const;
  [[nodiscard]] const Placed& placed_at(int width) const;

  std::string base_;  // "{prefix}-dictionary-card-{id}"
  std::string prefix_;
  dictionary::DictionaryCard card_;
  UiContext& ui_;
  // headword, separator dot, title, reason, one per chip, one per definition
  std::vector<std::unique_ptr<Text>> texts_;
  mutable std::array<std::optional<Face>, 5> faces_;  // by Text::Face, made when first asked
  mutable std::unique_ptr<Placed> placed_;
  mutable std::vector<std::pair<int, int>> heights_;  // (width, height), the latest last
  mutable std::size_t measures_ = 0;
};

// The element id of a card part's accessibility node, or empty when `node` is not one.
[[nodiscard]] std::string accessible_card_part_id(QAccessibleInterface* node);

// The card part with element id `id` drawn by any card block under `root`, if one draws it.
[[nodiscard]] std::optional<CardPart> find_card_part(const QWidget* root, std::string_view id);

}  // namespace qm::ui
