#include "ui/home_page/home_page.h"

#include <cmath>
#include <functional>

#include <QtCore/QEvent>
#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>

#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/painted.h"
#include "ui/design/primitives.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;

namespace {

// A whole card that acts as one button: hover and pressed looks, the pointing hand, and a
// click (mouse release inside, or Space / Enter while focused).
class CardClick final : public QObject {
 public:
  static constexpr const char* kName = "qm-card-click";
  CardClick(QWidget* card, std::function<void()> on_click) : QObject(card), on_click_(std::move(on_click)) {
    setObjectName(kName);
    card->installEventFilter(this);
  }
  // The card's click, as the accessibility press action asks for it.
  void press() {
    if (on_click_) on_click_();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* card = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) set_pressed(card, true);
        return false;
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        set_pressed(card, false);
        if (card->rect().contains(mouse->position().toPoint()) && on_click_) on_click_();
        return true;
      }
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        if (on_click_) on_click_();
        return true;
      }
      case QEvent::Leave: set_pressed(card, false); return false;
      default: return false;
    }
  }

 private:
  static void set_pressed(QWidget* card, bool pressed) {
    if (card->property("qm_pressed").toBool() == pressed) return;
    card->setProperty("qm_pressed", pressed);
    card->style()->unpolish(card);
    card->style()->polish(card);
  }
  std::function<void()> on_click_;
};

// A card with a CardClick is a button to assistive technology: its press action clicks it.
class PressableCardAccessible final : public QAccessibleWidget {
 public:
  explicit PressableCardAccessible(QWidget* card) : QAccessibleWidget(card, QAccessible::Button) {}
  QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
  void doAction(const QString& name) override {
    if (name != QAccessibleActionInterface::pressAction() || !widget()->isEnabled()) return;
    if (auto* click = widget()->findChild<CardClick*>(CardClick::kName, Qt::FindDirectChildrenOnly)) click->press();
  }
};

QAccessibleInterface* pressable_card_factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr || !widget->property("qm_pressable_card").toBool()) return nullptr;
  return new PressableCardAccessible(widget);
}

// The shortcut card's look: the summary card's, plus a hover colour (dark themes: the
// background blended towards the accent; light themes: no change) and that colour at 85 %
// while pressed.
void style_shortcut_card(QFrame* card, UiContext& ui) {
  card->setAttribute(Qt::WA_Hover, true);
  card->setAttribute(Qt::WA_StyledBackground, true);
  card->setCursor(Qt::PointingHandCursor);
  card->setFocusPolicy(Qt::StrongFocus);
  paint(card, ui,
        {.fill = role(kBackground), .border = role(kBorder), .radius = 8,
         .dark_hover_fill = mix(kBackground, kAccent, 0.3),
         .marked_by = "qm_pressed", .marked = {.fill = role(kBackground, 0.85)}});

}

std::string plan_card_label(std::string_view title, const std::vector<std::string>& lines) {
  if (lines.empty()) return std::string(title);
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  return std::string(title) + ": " + joined;
}

void replace_children(QFrame* container, const std::vector<QWidget*>& next) {
  clear_children(container);
  for (QWidget* child : next) add_child(container, child);
}

}  // namespace

QWidget* render_recent_word_row(std::string_view id, std::string_view word, std::string_view result,
                                std::string_view language_pair, std::string_view recency, UiContext& context) {
  QFrame* row = make_box(Axis::Row, 16, Edges::symmetric(16, 12), CrossAlign::Center);
  const std::string row_id(id);
  set_id_and_label(row, row_id,
                   std::string(word) + ": " + std::string(result) + "; " + std::string(language_pair) + "; " +
                       std::string(recency));
  row->setMinimumHeight(64);
  set_full_width(row);
  row->setMinimumWidth(0);
  paint(row, context, {.border = role(kBorder), .border_sides = BorderSides::Top});

  QFrame* left = make_box(Axis::Column, 4);
  set_fill(left);
  TextBox* word_text = make_text(word, {.weight = 600, .max_lines = 1, .ellipsis = true, .wrap = false}, context);
  set_id_and_label(word_text, row_id + "-word", word);
  add_child(left, word_text);
  TextBox* pair_text = make_text(
      language_pair, {.color = role(kMutedForeground), .max_lines = 1, .ellipsis = true, .wrap = false}, context);
  set_id_and_label(pair_text, row_id + "-language-pair", language_pair);
  add_child(left, pair_text);
  add_child(row, left);

  TextBox* result_text = make_text(result, {.max_lines = 1, .ellipsis = true, .wrap = false, .fill = true}, context);
  set_id_and_label(result_text, row_id + "-result", result);
  add_child(row, result_text);

  TextBox* recency_text =
      make_text(recency, {.color = role(kMutedForeground), .max_lines = 1, .ellipsis = true, .wrap = false,
                          .alignment = Qt::AlignRight | Qt::AlignVCenter},
                context);
  set_id_and_label(recency_text, row_id + "-recency", recency);
  recency_text->setFixedWidth(96);
  recency_text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  set_clips(recency_text);
  add_child(row, recency_text);
  return row;
}

QWidget* render_recent_words_empty_state(UiContext& context) {
  // Its children span its width (so the texts wrap at the width, not at their own) and centre
  // their content.
  QFrame* empty = make_box(Axis::Column, 12, Edges::symmetric(16, 24));
  set_id_and_label(empty, "home-recent-words-empty-state", "No recent words yet");
  empty->setMinimumHeight(128);
  set_full_width(empty);
  paint(empty, context, {.border = role(kBorder), .border_sides = BorderSides::Top});
  QFrame* circle = make_box(Axis::Row, 0, {}, CrossAlign::Center, MainPack::Center);
  circle->setFixedSize(40, 40);
  paint(circle, context, {.fill = role(kMuted), .radius = 20});
  set_center_x(circle);
  add_child(circle, icon_element(AppIcon::ClockCounterClockwise, 20, role(kMutedForeground), context));
  add_child(empty, circle);
  add_child(empty, make_text("No recent words yet", {.weight = 500, .alignment = Qt::AlignCenter}, context));
  TextBox* text = make_text("Successful lookup results will appear here.",
                            {.line_height = 1.35, .color = role(kMutedForeground), .alignment = Qt::AlignCenter},
                            context);
  // Centred across the full width: the sentence fits on one line long before 640 px, so a
  // narrower box would only make it wrap sooner.
  add_child(empty, text);
  empty->layout()->setAlignment(Qt::AlignVCenter);
  return empty;
}

QPushButton* render_account_card_action(account::AccountCardAction action, UiContext& context) {
  using account::AccountCardAction;
  struct Look {
    const char* id;
    const char* label;
    const char* accessible;
    ButtonStyle style;
  };
  Look look{};
  switch (action) {
    case AccountCardAction::SignIn: look = {"home-sign-in", "Sign in", "Sign in to Quimbral", ButtonStyle::Primary}; break;
    case AccountCardAction::RetrySignIn:
      look = {"home-sign-in-retry", "Try Again", "Try signing in again", ButtonStyle::Primary};
      break;
    case AccountCardAction::RetryAccount:
      look = {"home-account-retry", "Retry", "Retry Quimbral account check", ButtonStyle::Primary};
      break;
    case AccountCardAction::Upgrade: look = {"home-upgrade-plan", "Upgrade", "Upgrade account", ButtonStyle::Primary}; break;
    case AccountCardAction::ManageBilling:
      look = {"home-manage-billing", "Manage", "Manage Quimbral billing", ButtonStyle::Outline};
      break;
    case AccountCardAction::CopySignInUrl:
      look = {"home-copy-sign-in-url", "Copy", "Copy the sign-in address", ButtonStyle::Primary};
      break;
    case AccountCardAction::CancelSignIn:
      look = {"home-cancel-sign-in", "Cancel", "Cancel signing in", ButtonStyle::Outline};
      break;
    case AccountCardAction::None: return nullptr;
  }
  return styled_button(look.id, look.label, look.accessible, look.style, ButtonSize::Small, context);
}

QFrame* render_home_account_card_preview(std::string_view id, std::string_view title, std::vector<std::string> lines,
                                         bool attention, QWidget* action, UiContext& context) {
  QFrame* card = summary_card(id, context);
  card->setAccessibleName(qstr(plan_card_label(title, lines)));
  card->setProperty("qm_pack", "between");
  if (auto* layout = card->layout()) layout->setSpacing(12);
  QFrame* header = make_box(Axis::Row, 16, {}, CrossAlign::Stretch, MainPack::Between);
  set_full_width(header);
  QFrame* column = make_box(Axis::Column, 4);
  set_fill(column);
  column->layout()->setAlignment(Qt::AlignTop);
  add_child(column, make_text(title, {.size_px = 15, .weight = 600, .max_lines = 1, .ellipsis = true, .wrap = false},
                              context));
  for (const auto& line : lines) {
    TextBox* text = make_text(line, {.line_height = 1.35, .color = role(attention ? kWarning : kMutedForeground),
                                     .max_lines = 1, .ellipsis = true, .wrap = false},
                              context);
    text->setProperty("qm_attention", attention);
    add_child(column, text);
  }
  add_child(header, column);
  if (action != nullptr) {
    QFrame* holder = make_box(Axis::Column, 0);
    holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    add_child(holder, action);
    if (auto* layout = holder->layout()) layout->setAlignment(Qt::AlignTop);
    add_child(header, holder);
  }
  add_child(card, header);
  return card;
}

HomePage::HomePage(UiContext& ui, HomePageSource& source, account::AccountCommands& account,
                   platform::Clipboard& clipboard, HomePageLinks& links)
    : ui_(ui), account_(account), clipboard_(clipboard), links_(links) {
  QFrame* root = make_box(Axis::Column, 0, Edges::all(24));
  set_id(root, "desktop-vexa-page-scroll-content");
  set_fill(root);
  // In a window too short for the cards and every recent word, the page scrolls as a whole, as
  // the other pages do, rather than Recent Words inside it; a taller one gives Recent Words the
  // rest of the height.
  root_ = content_scroll_area(root);

  QFrame* page = production_page_with_width("home-panel", "Welcome", "Look up any word on your screen.", 900, ui_);
  page->layout()->setAlignment(Qt::Alignment());
  set_fill(page);
  page->setMinimumHeight(0);

  // Empty, and so taking no room, unless the session limits what Quimbral can read.
  session_notice_box_ = make_box(Axis::Column, 0);
  set_id_and_label(session_notice_box_, "home-session-notice-box", "Session notice");
  set_full_width(session_notice_box_);
  set_max_width(session_notice_box_, 900);
  session_notice_box_->setVisible(false);
  add_child(page, session_notice_box_);

  // The shortcut card, and the plan card beside it once the first refresh draws it.
  QFrame* summary = make_box(Axis::Row, 16);
  set_id_and_label(summary, "home-summary-cards", "Home summary");
  set_full_width(summary);
  set_max_width(summary, 900);
  summary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  add_child(summary, make_shortcut_card());
  summary_row_ = summary;
  add_child(page, summary);

  add_child(page, make_recent_words());
  add_child(root, page);
  follower_ = std::make_unique<SourceFollower<HomePanelSnapshot>>(
      source, *root_, [this](const HomePanelSnapshot& snapshot) { refresh(snapshot); });
}

QFrame* HomePage::make_shortcut_card() {
  QFrame* shortcut = summary_card("home-lookup-shortcut-card", ui_);
  shortcut->setProperty("qm_pressable_card", true);  // before anything asks for its accessible
  shortcut->setAccessibleName("Lookup shortcut. Click to change in Settings.");
  // The content is taller than the card's inner height once padded; it is centred, so it uses
  // some of the padding at the top and the bottom instead of being squeezed.
  shortcut->layout()->setContentsMargins(20, 6, 20, 6);
  style_shortcut_card(shortcut, ui_);
  new CardClick(shortcut, [this] {
    links_.open_settings();
  });
  static const bool factory_installed = [] {
    QAccessible::installFactory(pressable_card_factory);
    return true;
  }();
  (void)factory_installed;
  // An interface made before the card was marked (its label set while assistive technology
  // listened) is the plain frame's: drop it, so the next query makes the button's.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(shortcut); made && made->role() != QAccessible::Button) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
  // The label and the hint; show_hotkey puts the keycaps between them.
  QFrame* content = make_box(Axis::Column, 12, {}, CrossAlign::Center);
  set_fill(content);
  content->layout()->setAlignment(Qt::AlignCenter);
  add_child(content, section_label_text("Lookup Shortcut", ui_));
  add_child(content, make_text("Click to change", {.line_height = 1.25, .color = role(kMutedForeground),
                                                   .alignment = Qt::AlignCenter},
                               ui_));
  for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  }
  add_child(shortcut, content);
  shortcut_content_ = content;
  set_fill(shortcut);
  return shortcut;
}

QFrame* HomePage::make_recent_words() {
  QFrame* recent = make_box(Axis::Column, 0);
  set_id_and_label(recent, "home-recent-words", "Recent Words");
  set_full_width(recent);
  set_max_width(recent, 900);
  set_fill(recent);
  recent->setMinimumHeight(0);
  QFrame* group = production_group("home-recent-words-list", "Recent Words", ui_);
  group->layout()->setAlignment(Qt::Alignment());
  set_fill(group);
  group->setMinimumHeight(0);
  QFrame* header = make_box(Axis::Row, 16, Edges::symmetric(16, 12), CrossAlign::Center, MainPack::Between);
  set_id_and_label(header, "home-recent-words-header", "Recent Words");
  header->setMinimumHeight(56);
  header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  add_child(header, section_label_text("Recent Words", ui_));
  see_all_ = styled_button("home-recent-words-see-all", "See all", "See all", ButtonStyle::Outline,
                           ButtonSize::Default, ui_);
  QObject::connect(see_all_, &QPushButton::clicked, see_all_, [this] {
    links_.open_history();
  });
  see_all_->hide();
  add_child(header, see_all_);
  add_child(group, header);
  add_child(group, make_recent_words_viewport());
  add_child(recent, group);
  return recent;
}

QFrame* HomePage::make_recent_words_viewport() {
  QFrame* viewport = make_box(Axis::Column, 0);
  set_id_and_label(viewport, "home-recent-words-scroll-viewport", "Recent Words scroll viewport");
  set_fill(viewport);
  viewport->setMinimumHeight(0);
  set_clips(viewport);
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The group behind it paints the background.
  scroll->setObjectName("home-recent-words-scroller");
  scroll->setFocusPolicy(Qt::NoFocus);  // its rows never need scrolling: no Tab stop
  scroll->viewport()->setObjectName("home-recent-words-scroller-viewport");
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  QFrame* area = make_box(Axis::Column, 0);
  set_id_and_label(area, "home-recent-words-scroll-area", "Recent Words scroll area");
  area->setAutoFillBackground(false);
  QFrame* rows = make_box(Axis::Column, 0);
  set_id_and_label(rows, "home-recent-words-rows", "Recent Words rows");
  set_full_width(rows);
  rows->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  add_child(area, rows);
  if (auto* box = area->layout()) box->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  scroll->setWidget(area);
  set_fill(scroll);
  add_child(viewport, scroll);
  rows_ = rows;
  return viewport;
}

HomePage::~HomePage() = default;

void HomePage::refresh() { follower_->refresh(); }

std::string home_wayland_notice() {
  return "This is a Wayland session: Quimbral can read only the windows of X11 programs, and its hotkey works "
         "only while one of them has the focus. The README's section \"What it does not do on Linux\" says more.";
}

void HomePage::refresh(const HomePanelSnapshot& snapshot) {
  if (!shown_ || shown_->session_notice != snapshot.session_notice) show_session_notice(snapshot.session_notice);
  if (!shown_ || shown_->hotkey != snapshot.hotkey) show_hotkey(snapshot.hotkey);
  if (!shown_ || shown_->account_card != snapshot.account_card) show_plan_card(snapshot.account_card);
  if (!shown_ || shown_->recent_words != snapshot.recent_words) show_recent_words(snapshot.recent_words);
  shown_ = snapshot;
}

void HomePage::show_session_notice(const std::optional<std::string>& notice) {
  retire(session_notice_);
  session_notice_ = nullptr;
  session_notice_box_->setVisible(notice.has_value());
  if (!notice) return;
  // The warning tone of the notices in the permission group, but as wide as the cards below.
  QFrame* box = make_box(Axis::Row, 12, Edges::all(12), CrossAlign::Center);
  set_id_and_label(box, "home-session-notice", *notice);
  set_full_width(box);
  paint(box, ui_, {.fill = role(kWarning, 0.08), .border = role(kWarning, 0.35), .radius = 8});
  add_child(box, icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_));
  add_child(box, make_text(*notice, {.size_px = 14, .line_height = 1.35, .color = role(kMutedForeground), .fill = true},
                           ui_));
  session_notice_ = box;
  add_child(session_notice_box_, session_notice_);
}

void HomePage::show_hotkey(const hotkey::LookupHotkey& hotkey) {
  auto* layout = qobject_cast<QBoxLayout*>(shortcut_content_->layout());
  retire(keycaps_);
  keycaps_ = render_hotkey_keycaps("home-lookup-shortcut", hotkey, ui_);
  keycaps_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  for (QWidget* child : keycaps_->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  // Between the label and the hint.
  layout->insertWidget(1, keycaps_, 0, Qt::AlignHCenter);
}

void HomePage::show_plan_card(const account::AccountCardPresentation& card) {
  const auto make_button = [this, &card](account::AccountCardAction action) {
    QPushButton* button = render_account_card_action(action, ui_);
    if (button == nullptr) return button;
    QObject::connect(button, &QPushButton::clicked, button, [this, action, lines = card.lines] {
      // The address of the sign-in that waits is the card's last line.
      if (action == account::AccountCardAction::CopySignInUrl && !lines.empty()) {
        clipboard_.write_text(lines.back());
        return;
      }
      run(action);
    });
    return button;
  };
  QWidget* action = make_button(card.action);
  if (QPushButton* second = make_button(card.second_action)) {
    QFrame* both = make_box(Axis::Row, 8, {}, CrossAlign::Center);
    if (action != nullptr) add_child(both, action);
    add_child(both, second);
    action = both;
  }
  QFrame* next = render_home_account_card_preview("home-plan-card", card.title, card.lines, card.warning, action, ui_);
  set_fill(next);
  retire(plan_card_);
  plan_card_ = next;
  add_child(summary_row_, next);
  // Tab follows the page's layout: the shortcut card, the plan card's buttons beside it, then
  // "See all" below. A plan card built after "See all" would otherwise come after it, and after
  // every control built before it.
  QWidget* previous = shortcut_content_->parentWidget();
  for (QPushButton* button : next->findChildren<QPushButton*>()) {
    QWidget::setTabOrder(previous, button);
    previous = button;
  }
  QWidget::setTabOrder(previous, see_all_);
}

void HomePage::show_recent_words(const std::vector<RecentWordView>& words) {
  std::vector<QWidget*> next;
  for (const RecentWordView& word : words) {
    next.push_back(render_recent_word_row("home-recent-word-" + std::to_string(word.id), word.word, word.result,
                                          word.language_pair, word.recency, ui_));
  }
  if (next.empty()) next.push_back(render_recent_words_empty_state(ui_));
  replace_children(rows_, next);
  see_all_->setVisible(!words.empty());
  // The few recent words always show whole: their list is never shorter than its rows, and each
  // box around it (all of them fill the height left, so only a minimum of their own counts)
  // is never shorter than what it holds.
  if (auto* scroller = root_->findChild<QScrollArea*>("home-recent-words-scroller")) {
    scroller->setMinimumHeight(rows_->sizeHint().height());
    auto* scroll = static_cast<QScrollArea*>(root_);
    for (QWidget* box = scroller->parentWidget(); box != nullptr; box = box->parentWidget()) {
      if (QLayout* layout = box->layout()) {
        layout->invalidate();
        box->setMinimumHeight(layout->totalMinimumSize().height());
      }
      if (box == scroll->widget()) break;
    }
  }
}

void HomePage::run(account::AccountCardAction action) {
  using account::AccountCardAction;
  switch (action) {
    case AccountCardAction::SignIn:
    case AccountCardAction::RetrySignIn: account_.sign_in(); return;
    case AccountCardAction::RetryAccount: account_.retry_account_check(); return;
    case AccountCardAction::Upgrade: account_.open_upgrade_link(); return;
    case AccountCardAction::ManageBilling: account_.open_manage_billing_link(); return;
    case AccountCardAction::CancelSignIn: account_.cancel_sign_in(); return;
    case AccountCardAction::CopySignInUrl:  // the button copies its card's address itself
    case AccountCardAction::None: return;
  }
}

}  // namespace qm::ui
