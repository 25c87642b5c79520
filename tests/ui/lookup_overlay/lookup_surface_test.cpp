// The overlay surface offscreen: ids, texts and order for each run state, the caret, the content
// that scrolls instead of being cut off, the coalesced re-render. The pictures of the overlay in
// both Quimbral themes are drawn by the screenshot tool from the same runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtGui/QPainter>
#include <QtTest/QTest>

#include "core/qt_executor.h"
#include "lookup/lookup_run_entity.h"
#include "lookup_run_fixtures.h"
#include "overlay_commands.h"
#include "ui/design/frames.h"
#include "ui/design/painted.h"
#include "ui/lookup_overlay/lookup_overlay.h"
#include "ui/lookup_surface/card_block.h"
#include "ui/lookup_surface/lookup_surface.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"

namespace qm::ui {
namespace {

using lookup::LookupRun;
using lookup::LookupRunState;
using lookup::RunChange;
using dictionary::DictionaryCard;
using dictionary::DictionaryCardStatus;
using namespace testing;

std::unique_ptr<UiContext> quimbral(ThemeAppearance appearance = ThemeAppearance::Light) {
  auto ui = std::make_unique<UiContext>();
  ui->root_font_px = 14;
  EXPECT_TRUE(apply_settings_theme({appearance, "Quimbral Light", "Quimbral Dark"}, nullptr, *ui));
  return ui;
}

struct Surface {
  std::unique_ptr<UiContext> ui = quimbral();
  std::unique_ptr<QWidget> root;
  explicit Surface(const LookupRun& run) {
    LookupOverlaySurfaceControls controls{overlay_dismiss_button(*ui), overlay_copy_button(false, *ui),
                                          overlay_retry_button(*ui), nullptr, nullptr};
    if (run.state == LookupRunState::NoWord) controls.ask_ai = overlay_ask_ai_button(*ui);
    if (auto p = run.overlay_answer_presentation(); p && p->offers_sign_in) controls.sign_in = overlay_sign_in_button(*ui);
    root.reset(render_lookup_overlay_surface("popup", run, controls, *ui));
    root->resize(480, 320);
  }
  template <class T = QWidget>
  T* find(const char* id) const {
    if (root->objectName() == QString::fromUtf8(id)) return qobject_cast<T*>(root.get());
    return qm::testing::try_find<T>(root.get(), id);
  }
  // A label's text, or the text a card draws for one of its parts.
  QString text(const char* id) const {
    if (auto* label = find<QLabel>(id)) return label->text();
    if (auto part = find_card_part(root.get(), id)) return part->shown;
    return QString("<missing %1>").arg(id);
  }
  // The ids of a container's child widgets in layout order.
  QStringList children_of(const char* id) const {
    QStringList ids;
    QWidget* container = find(id);
    if (container == nullptr || container->layout() == nullptr) return ids;
    for (int i = 0; i < container->layout()->count(); ++i) {
      if (QWidget* w = container->layout()->itemAt(i)->widget()) ids << w->objectName();
    }
    return ids;
  }
};

TEST(LookupOverlaySurface, LoadingShowsItsStatusAndPendingCards) {
  Surface s(run_in(LookupRunState::Loading));
  ASSERT_NE(s.find("popup-lookup-overlay"), nullptr);
  EXPECT_EQ(s.find("popup-lookup-overlay")->accessibleName(), "Lookup overlay window");
  ASSERT_NE(s.find("popup-lookup-loading-status"), nullptr);
  EXPECT_EQ(s.find("popup-lookup-loading-status")->accessibleName(), "Looking up local dictionaries...");
  ASSERT_NE(s.find("popup-lookup-dictionary-cards"), nullptr);
  EXPECT_EQ(s.find("popup-lookup-dictionary-cards")->accessibleName(), "Dictionary cards pending");
  EXPECT_NE(s.find("popup-lookup-answer-block"), nullptr);
  EXPECT_EQ(s.find("popup-lookup-body-text"), nullptr);
  EXPECT_EQ(s.children_of("popup-overlay-actions"),
            (QStringList{"copy-lookup-result", "retry-lookup", "dismiss-lookup-overlay"}));
  EXPECT_EQ(s.find("dismiss-lookup-overlay")->accessibleName(), "Dismiss overlay");
  EXPECT_EQ(s.find("copy-lookup-result")->toolTip(), "Copy result");
}

TEST(LookupOverlaySurface, FoundRunShowsOneCardPerDictionaryInOrder) {
  Surface s(found_run());
  EXPECT_EQ(s.find("popup-lookup-dictionary-cards")->accessibleName(), "Dictionary cards");
  EXPECT_EQ(s.children_of("popup-lookup-dictionary-cards"),
            (QStringList{"popup-dictionary-card-en-ru", "popup-dictionary-card-oxford-mini",
                         "popup-dictionary-miss-summary"}));
  EXPECT_EQ(s.find("popup-dictionary-card-en-ru")->accessibleName(), "Dictionary card: English–Russian");
  EXPECT_EQ(s.text("popup-dictionary-card-en-ru-title"), "ENGLISH–RUSSIAN");
  EXPECT_EQ(s.text("popup-dictionary-card-en-ru-headword"), "serendipity");
  EXPECT_EQ(s.text("popup-dictionary-card-en-ru-definition-text-1"), "A pleasant surprise.");
  EXPECT_EQ(s.text("popup-dictionary-miss-summary-title"), "No match in WordNet");
  EXPECT_EQ(s.find("popup-dictionary-miss-summary-wordnet"), nullptr) << "one miss: no list";
  EXPECT_EQ(s.find("popup-lookup-answer-block"), nullptr) << "a found run with cards has no answer area";
  ASSERT_NE(s.find("popup-overlay-header-spacer"), nullptr);
}

// A definition's dot sits in the middle of its first line (8 px down a 20 px line), for a
// one-line definition and for one that wraps to several lines alike.
TEST(LookupOverlaySurface, DefinitionBulletsStandBesideTheFirstLine) {
  LookupRun run = run_in(LookupRunState::Loading);
  DictionaryCard long_card = card("en-ru", "English–Russian", DictionaryCardStatus::Found);
  long_card.definitions = {"A pleasant surprise.",
                           "The faculty of making fortunate discoveries by accident, while looking for something "
                           "else entirely, as the three princes of Serendip did on their travels through the land."};
  (void)run.apply_dictionary_cards({long_card});
  Surface s(run);
  s.root->show();
  qm::testing::lay_out(s.root.get());
  QWidget* block = s.find("popup-dictionary-card-en-ru");
  ASSERT_NE(block, nullptr);
  const QImage drawn = block->grab().toImage();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "one line" : "several lines");
    const auto row = find_card_part(block, "popup-dictionary-card-en-ru-definition-row-" + std::to_string(i));
    const auto text = find_card_part(block, "popup-dictionary-card-en-ru-definition-text-" + std::to_string(i));
    ASSERT_TRUE(row && text);
    EXPECT_EQ(row->name.toStdString(), long_card.definitions[std::size_t(i)]);
    if (i == 1) {
      ASSERT_GT(text->rect.height(), 2 * 20) << "the long definition wraps";
    }
    // The dot is the only ink left of the text; its top is 8 px below the text's.
    const QColor paper = drawn.pixelColor(row->rect.left(), row->rect.top());
    int dot_top = -1;
    for (int y = row->rect.top(); y <= row->rect.bottom() && dot_top < 0; ++y) {
      for (int x = row->rect.left(); x < text->rect.left(); ++x) {
        if (drawn.pixelColor(x, y) != paper) {
          dot_top = y;
          break;
        }
      }
    }
    EXPECT_EQ(dot_top - text->rect.top(), 8) << "dot at " << dot_top << ", text at " << text->rect.top();
  }
}

TEST(LookupOverlaySurface, StreamingAnswerCarriesTheCaretOnItsLastField) {
  {
    SCOPED_TRACE("translation only");
    Surface s(streaming_run(false));
    EXPECT_EQ(s.text("popup-lookup-ai-translation"), QString::fromUtf8("счастливая случайность ▌"));
    EXPECT_EQ(s.find("popup-overlay-context-label")->accessibleName(), "AI Context: serendipity");
  }
  {
    SCOPED_TRACE("the explanation takes the caret");
    Surface s(streaming_run(true));
    EXPECT_EQ(s.text("popup-lookup-ai-translation"), QString::fromUtf8("счастливая случайность"));
    EXPECT_EQ(s.text("popup-lookup-ai-alternatives"), QString::fromUtf8("Also: удачное стечение обстоятельств, находка"));
    EXPECT_EQ(s.text("popup-lookup-ai-explanation"), QString::fromUtf8("Finding something good without looking for it. ▌"));
  }
}

TEST(LookupOverlaySurface, NoWordOffersAskAiAndAiDeniedOffersSignIn) {
  {
    Surface s(run_in(LookupRunState::NoWord));
    EXPECT_NE(s.find("popup-overlay-header-spacer"), nullptr);
    EXPECT_EQ(s.text("popup-lookup-body-text"), "No readable word was found under the cursor. Try again over a word.");
    ASSERT_NE(s.find("popup-direct-ai-action-row"), nullptr);
    EXPECT_NE(s.find("popup-direct-ai-action-row")->findChild<QAbstractButton*>("ask-ai-about-screen"), nullptr);
    EXPECT_EQ(s.find("popup-lookup-dictionary-cards")->accessibleName(), "Dictionary cards pending");
  }
  {
    LookupRun run = run_in(LookupRunState::Loading);
    (void)run.apply_dictionary_cards({});
    (void)run.finish_ai_error(std::string(lookup::kSignInForAiText));
    Surface s(run);
    EXPECT_EQ(s.text("popup-lookup-body-text"), "Sign in to use AI Context.");
    ASSERT_NE(s.find("popup-ai-sign-in-action-row"), nullptr);
    EXPECT_EQ(s.find("lookup-ai-sign-in")->accessibleName(), "Sign in to use AI Context");
  }
}

// The missing-model sentence names a Debian package to install: at no width of the overlay does
// a line start inside the name ("tesseract-" / "ocr-jpn"), whether the surface is made for the run
// or brought to it from another run without a word; it is read aloud as written.
TEST(LookupOverlaySurface, TheMissingModelSentenceNeverBreaksThePackageName) {
  const LookupRun missing = missing_model_run();
  const struct {
    const char* description;
    bool from_another_run;
  } cases[] = {
      {"made for the run", false},
      {"brought to it from a run without a word", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto ui = quimbral();
    LookupOverlaySurface surface("popup", c.from_another_run ? run_in(LookupRunState::NoWord) : missing, {}, *ui);
    const std::unique_ptr<QWidget> root(surface.widget());
    if (c.from_another_run) surface.show_run(missing);
    root->show();
    int widths_wrapped = 0;
    for (int width = 240; width <= 720; width += 3) {
      SCOPED_TRACE(width);
      root->resize(width, 320);
      qm::testing::lay_out(root.get());
      auto* label = qm::testing::find<QLabel>(root.get(), "popup-lookup-body-text");
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->accessibleName(), QString::fromUtf8(kMissingJapaneseModel)) << "read aloud as written";
      const auto inside = qm::testing::line_starting_inside(*label, QStringLiteral("tesseract"), QStringLiteral("jpn"));
      EXPECT_FALSE(inside) << "a line starts inside the package name: " << inside->toStdString();
      widths_wrapped += qm::testing::wrapped_lines(*label).size() > 1 ? 1 : 0;
    }
    EXPECT_GT(widths_wrapped, 20) << "the widths tried wrap the sentence";
  }
}

// The host's overlay for a run, offscreen.
struct Opened {
  std::unique_ptr<UiContext> ui;
  core::QtMainExecutor main;
  std::shared_ptr<lookup::LookupRunEntity> run;
  std::unique_ptr<QtLookupOverlayHost> host;
  std::optional<lookup::OpenLookupOverlay> open;
  qm::testing::RecordingOverlayCommands commands;

  explicit Opened(LookupRun r, ThemeAppearance appearance = ThemeAppearance::Light) : ui(quimbral(appearance)) {
    run = std::make_shared<lookup::LookupRunEntity>(main, std::move(r));
    host = std::make_unique<QtLookupOverlayHost>(*ui, nullptr);
    open.emplace(host->open_lookup_overlay_window(commands, run));
    QApplication::processEvents();
  }
  LookupOverlayView& view() { return *host->open_views().front(); }
  LookupOverlayShell& shell() { return view().shell(); }
  template <class T = QWidget>
  T* find(const char* id) { return qm::testing::try_find<T>(shell().window(), id); }
  QString text(const char* id) {
    if (auto* label = find<QLabel>(id)) return label->text();
    if (auto part = find_card_part(shell().window(), id)) return part->shown;
    return QString("<missing %1>").arg(id);
  }
  QStringList children_of(const char* id) {
    QStringList ids;
    QWidget* container = find(id);
    if (container == nullptr || container->layout() == nullptr) return ids;
    for (int i = 0; i < container->layout()->count(); ++i) {
      if (QWidget* w = container->layout()->itemAt(i)->widget()) ids << w->objectName();
    }
    return ids;
  }
};

TEST(LookupOverlaySurface, ContentLongerThanTheFrameScrolls) {
  LookupRun run = run_in(LookupRunState::Loading);
  std::vector<DictionaryCard> cards;
  for (int i = 0; i < 6; ++i) cards.push_back(card("pack-" + std::to_string(i), "Pack " + std::to_string(i), DictionaryCardStatus::Found));
  (void)run.apply_dictionary_cards(cards);
  Opened o(std::move(run));
  QScrollArea* scroll = lookup_overlay_scroll_area(o.shell().surface());
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->objectName(), "popup-lookup-overlay-scroll");
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the cards must be reachable by scrolling";
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The reader's place survives the answer streaming in.
  scroll->verticalScrollBar()->setValue(120);
  o.run->update([](LookupRun& r) {
    (void)r.start_external_ai_stream();
    (void)r.apply_ai_progress({.entry = "serendipity", .translation = "находка"});
    return RunChange::Status | RunChange::AiText;
  });
  QApplication::processEvents();
  EXPECT_EQ(lookup_overlay_scroll_area(o.shell().surface())->verticalScrollBar()->value(), 120);
}

TEST(LookupOverlaySurface, UpdatesOncePerTurnWithEveryChangeOfTheTurn) {
  Opened o(found_run());
  const auto before = o.view().update_count();
  o.run->update([](LookupRun& r) {
    r = streaming_run(false);
    return RunChange::Status | RunChange::AiText;
  });
  o.run->update([](LookupRun& r) {
    r = streaming_run(true);
    return RunChange::AiText;
  });
  QApplication::processEvents();  // the run's one delivery updates the surface inside it: one hop
  EXPECT_EQ(o.view().update_count(), before + 1);
  EXPECT_NE(o.shell().surface()->findChild<QLabel*>("popup-lookup-ai-explanation"), nullptr);
}

// Every widget under the overlay's window, and each label's text.
struct Tree {
  std::vector<QPointer<QWidget>> widgets;
  std::map<QWidget*, QString> texts;
  explicit Tree(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
      widgets.emplace_back(w);
      if (auto* label = qobject_cast<QLabel*>(w)) texts[w] = label->text();
    }
  }
  // The widgets of `before` still alive and in the tree, and the labels whose text changed.
  static std::pair<std::size_t, std::vector<QString>> compare(const Tree& before, const Tree& after) {
    std::size_t alive = 0;
    for (const auto& w : before.widgets) alive += w && std::count(after.widgets.begin(), after.widgets.end(), w) ? 1 : 0;
    std::vector<QString> changed;
    for (const auto& [w, text] : after.texts)
      if (auto old = before.texts.find(w); old != before.texts.end() && old->second != text) changed.push_back(w->objectName());
    return {alive, changed};
  }
};

// Counts the children added anywhere: a widget built and put into the tree adds one.
class ChildAddedCounter final : public QObject {
 public:
  ChildAddedCounter() { qApp->installEventFilter(this); }
  ~ChildAddedCounter() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded && watched->isWidgetType()) ++added;
    return false;
  }
  int added = 0;
};

TEST(LookupOverlaySurface, AStreamedTokenSetsTheTextOfOneLabelAndBuildsNothing) {
  Opened o(streaming_run(true));
  QWidget* window = o.shell().window();
  const Tree before(window);
  const auto builds = o.view().surface().builds();
  ChildAddedCounter counter;
  o.run->update([](LookupRun& r) {
    lookup::LookupAiAnswer answer = r.ai_answer;
    answer.explanation += " And more.";
    (void)r.apply_ai_progress(answer);
    return RunChange::AiText;
  });
  QApplication::processEvents();
  const Tree after(window);
  const auto [alive, changed] = Tree::compare(before, after);
  EXPECT_EQ(alive, before.widgets.size()) << "every widget survives";
  EXPECT_EQ(after.widgets.size(), before.widgets.size()) << "and none is added";
  EXPECT_EQ(counter.added, 0);
  EXPECT_EQ(changed, std::vector<QString>{"popup-lookup-ai-explanation"});
  EXPECT_EQ(o.text("popup-lookup-ai-explanation"),
            QString::fromUtf8("Finding something good without looking for it. And more. ▌"));
  EXPECT_EQ(o.view().surface().builds().answer, builds.answer);
}

// The answer's streamed fields are laid out once per change; they must still take the height and
// draw the pixels a word-wrapped label of the same width, font and colour would.
TEST(LookupOverlaySurface, StreamedFieldsLookLikeWordWrappedLabels) {
  const struct {
    const char* description;
    std::string explanation;
  } cases[] = {
      {"one line", "Finding something good."},
      {"several lines", "Finding something good without looking for it, which happens to careful readers more often "
                        "than to anyone else, in libraries, markets and old bookshops alike."},
      {"a line break", "First paragraph.\nSecond paragraph after a break."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LookupRun run = found_run();
    (void)run.start_external_ai_stream();
    (void)run.apply_ai_progress({.entry = "serendipity", .translation = "находка", .explanation = c.explanation});
    Opened o(std::move(run));
    o.shell().window()->resize(480, 320);
    QApplication::processEvents();
    for (const char* id : {"popup-lookup-ai-translation", "popup-lookup-ai-explanation"}) {
      SCOPED_TRACE(id);
      auto* field = o.find<QLabel>(id);
      ASSERT_NE(field, nullptr);
      QLabel plain(field->text());
      plain.setWordWrap(true);
      plain.setFont(field->font());
      plain.setPalette(field->palette());
      plain.resize(field->width(), plain.heightForWidth(field->width()));
      EXPECT_EQ(field->height(), plain.height());
      const auto picture = [](QWidget* widget) {
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
      };
      EXPECT_TRUE(picture(field) == picture(&plain)) << "the field draws what the label would";
    }
  }
}

// Where a label would cut a word wider than the column at its edge, the field goes on with it
// over the next lines: every letter is drawn, and the field is as tall as those lines.
TEST(LookupOverlaySurface, AStreamedWordWiderThanTheColumnGoesOnOverLines) {
  const std::string word = std::string(120, 'w');
  LookupRun run = found_run();
  (void)run.start_external_ai_stream();
  (void)run.apply_ai_progress({.entry = "serendipity", .translation = word, .explanation = word + " end"});
  Opened o(std::move(run));
  o.shell().window()->resize(480, 320);
  QApplication::processEvents();
  const auto ink = [](QWidget* widget, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    long dark = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
    return dark;
  };
  for (const char* id : {"popup-lookup-ai-translation", "popup-lookup-ai-explanation"}) {
    SCOPED_TRACE(id);
    auto* field = o.find<QLabel>(id);
    ASSERT_NE(field, nullptr);
    const QFontMetrics metrics(field->font());
    const int lines = metrics.horizontalAdvance(QString::fromStdString(word)) / field->width() + 1;
    EXPECT_GE(field->height(), lines * metrics.lineSpacing() - metrics.leading()) << "one line for each width of it";
    // The whole text on one line, wide enough for all of it: the ink the field must draw too.
    QLabel whole(field->text());
    whole.setFont(field->font());
    whole.setPalette(field->palette());
    whole.resize(whole.sizeHint());
    const long drawn = ink(field, field->size()), all = ink(&whole, whole.size());
    EXPECT_GT(drawn, all * 97 / 100) << "every letter is drawn";
    EXPECT_LT(drawn, all * 103 / 100);
  }
}

// Counts the layout requests that reach the widgets under a window.
class LayoutRequestCounter final : public QObject {
 public:
  explicit LayoutRequestCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~LayoutRequestCounter() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() &&
        (watched == window_ || window_->isAncestorOf(static_cast<QWidget*>(watched))))
      ++requests;
    return false;
  }
  int requests = 0;

 private:
  QWidget* window_;
};

// A token that leaves the field's line count alone is drawn without a layout pass; one that adds
// a line lays the overlay out again.
TEST(LookupOverlaySurface, OnlyANewLineOfAStreamedFieldLaysTheOverlayOut) {
  const struct {
    const char* description;
    std::string added;
    bool lays_out;
  } cases[] = {
      {"a word on the same line", " Yes.", false},
      {"words that wrap onto a new line", std::string(" and more words") + std::string(40, 'x') + " end", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LookupRun run = found_run();
    (void)run.start_external_ai_stream();
    (void)run.apply_ai_progress({.entry = "serendipity", .translation = "находка", .explanation = "Good."});
    Opened o(std::move(run));
    QWidget* window = o.shell().window();
    for (int pass = 0; pass < 3; ++pass) {  // the opening's own layout passes end first
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    const int height = o.find("popup-lookup-ai-explanation")->height();
    LayoutRequestCounter counter(window);
    o.run->update([&](LookupRun& r) {
      lookup::LookupAiAnswer answer = r.ai_answer;
      answer.explanation += c.added;
      (void)r.apply_ai_progress(answer);
      return RunChange::AiText;
    });
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(counter.requests > 0, c.lays_out);
    EXPECT_EQ(o.find("popup-lookup-ai-explanation")->height() > height, c.lays_out);
  }
}

// What each change of the run rebuilds; whatever is not rebuilt keeps its widgets.
TEST(LookupOverlaySurface, EachChangeRebuildsOnlyItsPart) {
  const auto refined = [](LookupRun& r) {
    (void)r.apply_ai_refined_dictionary_cards("serendipity", {card("en-ru", "English–Russian", DictionaryCardStatus::Found)});
    return RunChange::Cards;
  };
  const auto copied = [](LookupRun& r) {
    r.copy_status = {lookup::LookupCopyStatus::Kind::Copied, {}};
    return RunChange::Copy;
  };
  const auto first_explanation = [](LookupRun& r) {
    lookup::LookupAiAnswer answer = r.ai_answer;
    answer.explanation = "Finding something good.";
    (void)r.apply_ai_progress(answer);
    return RunChange::AiText;
  };
  const auto finished = [](LookupRun& r) {
    (void)r.finish_ai_answer(r.ai_answer);
    return RunChange::Status | RunChange::AiText;
  };
  const auto retried = [](LookupRun& r) {
    r.restart_from_snapshot();
    return RunChange::All;
  };
  const struct {
    const char* description;
    bool with_explanation;
    std::function<RunChange(LookupRun&)> edit;
    LookupOverlaySurface::Builds added;
    const char* survivor;  // a widget that must be the same one after the change
  } cases[] = {
      {"new cards rebuild the cards block only", true, refined, {.cards = 1}, "popup-lookup-ai-explanation"},
      {"a copy swaps the copy button only", true, copied, {.copy = 1}, "popup-dictionary-card-en-ru"},
      {"a field that appears rebuilds the answer block", false, first_explanation, {.answer = 1},
       "popup-dictionary-card-en-ru"},
      {"the finished answer loses its caret in place", true, finished, {}, "popup-lookup-ai-explanation"},
      {"a retry starts over", true, retried, {.lead = 1, .answer = 1, .cards = 1}, "popup-overlay-actions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Opened o(streaming_run(c.with_explanation));
    const auto before = o.view().surface().builds();
    QWidget* survivor = o.shell().window()->findChild<QWidget*>(c.survivor);
    ASSERT_NE(survivor, nullptr);
    o.run->update(c.edit);
    QApplication::processEvents();
    const auto after = o.view().surface().builds();
    EXPECT_EQ(after.lead - before.lead, c.added.lead);
    EXPECT_EQ(after.answer - before.answer, c.added.answer);
    EXPECT_EQ(after.cards - before.cards, c.added.cards);
    EXPECT_EQ(after.copy - before.copy, c.added.copy);
    EXPECT_EQ(o.shell().window()->findChild<QWidget*>(c.survivor), survivor);
  }
}

// A found run has no answer area; new cards for it must not read the answer it does not have.
TEST(LookupOverlaySurface, NewCardsForARunWithoutAnAnswerAreaRebuildTheCardsOnly) {
  Opened o(found_run());
  ASSERT_EQ(o.find("popup-lookup-answer-block"), nullptr);
  const auto before = o.view().surface().builds();
  o.run->update([](LookupRun& r) {
    r.cards = {card("wordnet", "WordNet", DictionaryCardStatus::Found)};
    return RunChange::Cards;
  });
  QApplication::processEvents();
  EXPECT_EQ(o.view().surface().builds().cards, before.cards + 1);
  EXPECT_EQ(o.view().surface().builds().answer, before.answer);
  EXPECT_EQ(o.children_of("popup-lookup-dictionary-cards"), QStringList{"popup-dictionary-card-wordnet"});
}

// Each element of a cards section in layout order: id, accessible label and, for a text, its text.
QStringList cards_tree(QWidget* section) {
  QStringList lines;
  const std::function<void(QWidget*, int)> walk = [&](QWidget* widget, int depth) {
    QString line = QString(depth * 2, ' ') + widget->objectName() + " | " + widget->accessibleName();
    if (auto* label = qobject_cast<QLabel*>(widget)) line += " | " + label->text();
    lines << line;
    if (auto* block = dynamic_cast<CardBlock*>(widget)) {
      for (const CardPart& part : block->parts()) {
        lines << QString((depth + 2 + part.depth) * 2, ' ') + QString::fromStdString(part.id) + " | " + part.name +
                     " | " + part.shown;
      }
    }
    if (widget->layout() == nullptr) return;
    for (int i = 0; i < widget->layout()->count(); ++i) {
      if (QWidget* child = widget->layout()->itemAt(i)->widget()) walk(child, depth + 1);
    }
  };
  if (section != nullptr) walk(section, 0);
  return lines;
}

// The next lookup's cards in the window: the same dictionaries with senses of the same counts
// keep their blocks and take the new words; any other cards are built anew. Either way the
// section is the one a fresh surface draws for those cards.
TEST(LookupOverlaySurface, TheNextCardsShowAsAFreshSurfaceDrawsThem) {
  const auto harbour = [](std::string id, std::string title, DictionaryCardStatus status) {
    DictionaryCard c = card(std::move(id), std::move(title), status);
    c.headword = "harbour";
    if (status == DictionaryCardStatus::Found) {
      c.translations = {"гавань", "порт"};
      c.definitions = {"A place on the coast where ships may moor.", "A place of refuge."};
    }
    if (status == DictionaryCardStatus::Unavailable) c.reason = "The dictionary pack was removed.";
    return c;
  };
  const struct {
    const char* description;
    std::vector<DictionaryCard> first;
    std::vector<DictionaryCard> next;
    bool in_place;
  } cases[] = {
      {"the same dictionaries with other words keep their blocks",
       found_run().cards,
       {harbour("en-ru", "English–Russian", DictionaryCardStatus::Found),
        harbour("wordnet", "WordNet", DictionaryCardStatus::NotFound),
        harbour("oxford-mini", "Oxford mini", DictionaryCardStatus::Found)},
       true},
      {"an unavailable card takes its new reason in place",
       {card("en-ru", "English–Russian", DictionaryCardStatus::Unavailable)},
       {harbour("en-ru", "English–Russian", DictionaryCardStatus::Unavailable)},
       true},
      {"a card with another number of senses is built anew",
       found_run().cards,
       [&] {
         std::vector<DictionaryCard> cards{harbour("en-ru", "English–Russian", DictionaryCardStatus::Found),
                                           harbour("wordnet", "WordNet", DictionaryCardStatus::NotFound),
                                           harbour("oxford-mini", "Oxford mini", DictionaryCardStatus::Found)};
         cards[2].definitions.push_back("Shelter.");
         return cards;
       }(),
       false},
      {"a dictionary that found nothing this time is built anew",
       found_run().cards,
       {harbour("en-ru", "English–Russian", DictionaryCardStatus::Found),
        harbour("wordnet", "WordNet", DictionaryCardStatus::Found),
        harbour("oxford-mini", "Oxford mini", DictionaryCardStatus::NotFound)},
       false},
      {"the dictionaries in another order are built anew",
       found_run().cards,
       {harbour("oxford-mini", "Oxford mini", DictionaryCardStatus::Found),
        harbour("wordnet", "WordNet", DictionaryCardStatus::NotFound),
        harbour("en-ru", "English–Russian", DictionaryCardStatus::Found)},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LookupRun first = run_in(LookupRunState::Loading);
    (void)first.apply_dictionary_cards(c.first);
    Opened o(std::move(first));
    QWidget* section = o.find("popup-lookup-dictionary-cards");
    const auto before = o.view().surface().builds();
    o.run->update([&](LookupRun& r) {
      r.cards = c.next;
      return RunChange::Cards;
    });
    QApplication::processEvents();
    const auto after = o.view().surface().builds();
    EXPECT_EQ(after.cards - before.cards, c.in_place ? 0u : 1u);
    EXPECT_EQ(after.cards_in_place - before.cards_in_place, c.in_place ? 1u : 0u);
    if (c.in_place) EXPECT_EQ(o.find("popup-lookup-dictionary-cards"), section);

    LookupRun fresh_run = run_in(LookupRunState::Loading);
    (void)fresh_run.apply_dictionary_cards(c.next);
    const Surface fresh(fresh_run);
    EXPECT_EQ(cards_tree(o.find("popup-lookup-dictionary-cards")), cards_tree(fresh.find("popup-lookup-dictionary-cards")));
  }
}

// Many cards on a shown overlay: those below the visible part come on later turns, yet the
// section ends as a fresh surface draws the same cards, in the cards' order, with the miss
// summary last; cards of the same shape that arrive meanwhile are what the late blocks show.
TEST(LookupOverlaySurface, ManyCardsEndInTheirOrderWithTheBlocksBelowBuiltLater) {
  const auto many = [](const std::string& headword) {
    std::vector<DictionaryCard> cards;
    for (int i = 0; i < 30; ++i) {
      const auto status = i == 7 || i == 21 ? DictionaryCardStatus::NotFound
                          : i == 12         ? DictionaryCardStatus::Unavailable
                                            : DictionaryCardStatus::Found;
      DictionaryCard c = card("pack-" + std::to_string(i), "Pack " + std::to_string(i), status);
      c.headword = headword;
      if (status == DictionaryCardStatus::Found) c.definitions[0] = headword + " in pack " + std::to_string(i);
      cards.push_back(std::move(c));
    }
    return cards;
  };
  const struct {
    const char* description;
    std::vector<std::vector<DictionaryCard>> arrivals;  // each in its own change, without a turn between
  } cases[] = {
      {"one batch", {many("serendipity")}},
      {"the next word's cards before the late blocks are built", {many("serendipity"), many("harbour")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Opened o(run_in(LookupRunState::Loading));
    for (const auto& cards : c.arrivals) {
      o.run->update([&](LookupRun& r) {
        (void)r.apply_dictionary_cards(cards);
        return RunChange::Status | RunChange::Cards;
      });
      QCoreApplication::sendPostedEvents();  // the run's delivery, not the late blocks
    }
    EXPECT_TRUE(o.view().surface().cards_deferred()) << "the cards must reach below the visible part";
    QTRY_VERIFY(!o.view().surface().cards_deferred());
    LookupRun fresh_run = run_in(LookupRunState::Loading);
    (void)fresh_run.apply_dictionary_cards(c.arrivals.back());
    const Surface fresh(fresh_run);
    EXPECT_EQ(cards_tree(o.find("popup-lookup-dictionary-cards")), cards_tree(fresh.find("popup-lookup-dictionary-cards")));
  }
}

// The answer a wrapped text gives for its height follows its text, font and margins, however
// often the same width was asked before.
// A card block draws each text where its label used to stand: a definition is as tall as a
// word-wrapped label of the same font at the width beside the dot, the headword as tall as its
// label's one line wherever it fits, at the boundary where a definition starts to wrap and past
// it. Where the headword is wider than the card, it goes on over lines within the card's width.
TEST(CardBlock, TextsTakeTheHeightsTheirLabelsHad) {
  auto ui = quimbral();
  QWidget holder;  // the overlay's root text size, which the card's fonts start from
  QFont root = ui->theme.ui_font();
  root.setPixelSize(14);
  holder.setFont(root);
  const std::string one_line = "A pleasant surprise.";
  const std::string long_text = "The faculty of making fortunate discoveries by accident, while looking for something "
                                "else entirely, as the three princes of Serendip did.";
  const auto label_for = [&](const std::string& text) {
    auto* label = design::make_text(text, {.size_px = ui->rem(0.875), .line_height = 1.45,
                                           .color = design::role(design::kMutedForeground), .fill = true,
                                           .alignment = Qt::AlignLeft | Qt::AlignTop},
                                    *ui);
    label->setParent(&holder);
    return label;
  };
  const int one_line_width = label_for(one_line)->sizeHint().width();
  const struct {
    const char* description;
    std::string definition;
    int text_width;
  } cases[] = {
      {"a short definition at the overlay's width", one_line, 420},
      {"exactly as wide as its line", one_line, one_line_width},
      {"a pixel narrower than its line: it wraps", one_line, one_line_width - 1},
      {"a long definition wrapping at the overlay's width", long_text, 420},
      {"the same, narrower", long_text, 260},
      {"the same, very narrow", long_text, 90},
      {"lines broken by the pack", "First sense.\nSecond line of it.", 420},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    DictionaryCard found = card("en-ru", "English–Russian", DictionaryCardStatus::Found);
    found.definitions = {c.definition};
    auto* block = new CardBlock("popup", found, false, *ui);
    block->setParent(&holder);
    const int width = c.text_width + 12;  // the dot and its gap
    block->resize(width, block->heightForWidth(width));
    const auto text = find_card_part(block, "popup-dictionary-card-en-ru-definition-text-0");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->rect.width(), c.text_width);
    EXPECT_EQ(text->rect.height(), std::max(12, label_for(c.definition)->heightForWidth(c.text_width)));
    auto* headword = design::make_text(found.headword, {.size_px = 18, .weight = 600, .line_height = 1.25, .wrap = false},
                                       *ui);
    headword->setParent(&holder);
    const QRect heading = find_card_part(block, "popup-dictionary-card-en-ru-heading")->rect;
    const QRect shown = find_card_part(block, "popup-dictionary-card-en-ru-headword")->rect;
    if (headword->sizeHint().width() <= heading.width()) {
      EXPECT_EQ(shown.size(), headword->sizeHint());
    } else {
      EXPECT_EQ(shown.width(), heading.width()) << "broken within the card";
      EXPECT_GT(shown.height(), headword->sizeHint().height()) << "over more than one line";
    }
  }
}

// Each text is shaped and measured once, and measured again only for a width that moves its line
// breaks: the layout pass, the scroll bar and the budget ask a card for its height at several
// widths, and the next word's cards of the same shape measure only the texts that changed.
TEST(CardBlock, MeasuresATextAgainOnlyWhenItsLinesWouldChange) {
  auto ui = quimbral();
  DictionaryCard found = card("en-ru", "English–Russian", DictionaryCardStatus::Found);
  found.translations = {"находка"};
  found.definitions = {"A pleasant surprise.", "The faculty of making fortunate discoveries by accident."};
  CardBlock block("popup", found, true, *ui);
  const std::size_t texts = 6;  // headword, dot, title, one chip, two definitions
  (void)block.heightForWidth(446);
  EXPECT_EQ(block.measures(), texts) << "each text once";
  for (int width : {432, 446, 500, 640, 420}) (void)block.heightForWidth(width);
  EXPECT_EQ(block.measures(), texts) << "every line fits at these widths";
  const int narrow = block.heightForWidth(200);
  EXPECT_GT(narrow, block.heightForWidth(446));
  EXPECT_EQ(block.measures(), texts + 1) << "the long definition wraps at 200 px";
  (void)block.heightForWidth(199);
  EXPECT_EQ(block.measures(), texts + 1) << "the same breaks a pixel narrower";
  (void)block.heightForWidth(100);
  EXPECT_EQ(block.measures(), texts + 4) << "both definitions wrap at 100 px, and the headword breaks";

  DictionaryCard next = found;
  next.headword = "harbour";
  block.set_card(next);
  (void)block.heightForWidth(446);
  EXPECT_EQ(block.measures(), texts + 5) << "only the headword changed";
  EXPECT_EQ(find_card_part(&block, "popup-dictionary-card-en-ru-headword")->shown, "harbour");
}

// With many packs the cards below the visible part are built on later turns; once built, every
// card is in the accessibility tree in card order, each part under its card with the element id
// and label its box had, and found by id as a widget is.
TEST(LookupOverlaySurface, CardsBuiltLaterAreReadInCardOrder) {
  std::vector<DictionaryCard> cards;
  std::vector<std::string> drawn;
  for (int i = 0; i < 24; ++i) {
    const auto status = i == 5 ? DictionaryCardStatus::NotFound
                        : i == 17 ? DictionaryCardStatus::Unavailable
                                  : DictionaryCardStatus::Found;
    DictionaryCard c = card("pack-" + std::to_string(i), "Pack " + std::to_string(i), status);
    c.headword = "serendipity " + std::to_string(i);
    cards.push_back(c);
    if (status != DictionaryCardStatus::NotFound) drawn.push_back("popup-dictionary-card-pack-" + std::to_string(i));
  }
  Opened o(run_in(LookupRunState::Loading));
  o.run->update([&](LookupRun& r) {
    (void)r.apply_dictionary_cards(cards);
    return RunChange::Status | RunChange::Cards;
  });
  QCoreApplication::sendPostedEvents();
  ASSERT_TRUE(o.view().surface().cards_deferred());
  QTRY_VERIFY(!o.view().surface().cards_deferred());

  QWidget* window = o.shell().window();
  std::vector<std::string> headwords;
  std::vector<std::string> blocks;
  for (QAccessibleInterface* node : qm::testing::accessible_nodes(window)) {
    const std::string id = ui::accessible_element_id(node);
    if (id.starts_with("popup-dictionary-card-pack-") && id.ends_with("-headword")) {
      headwords.push_back(id.substr(0, id.size() - std::string("-headword").size()));
      // A part's parent is its heading, whose parent is the card.
      QAccessibleInterface* card_node = node->parent() ? node->parent()->parent() : nullptr;
      ASSERT_NE(card_node, nullptr) << id;
      blocks.push_back(ui::accessible_element_id(card_node));
    }
  }
  EXPECT_EQ(headwords, drawn);
  EXPECT_EQ(blocks, drawn);
  QAccessibleInterface* definition = qm::testing::find_element(window, "popup-dictionary-card-pack-23-definition-text-1");
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(qm::testing::name_of(definition), "A pleasant surprise.");
  EXPECT_EQ(qm::testing::name_of(qm::testing::find_element(window, "popup-dictionary-card-pack-23-headword")), "serendipity 23");
  EXPECT_EQ(qm::testing::name_of(qm::testing::find_element(window, "popup-dictionary-card-pack-17-reason")), "The dictionary pack could not be opened.");
  EXPECT_EQ(qm::testing::name_of(qm::testing::find_element(window, "popup-dictionary-card-pack-9-translations")), "Pack 9 translations");
  EXPECT_EQ(qm::testing::name_of(qm::testing::find_element(window, "popup-dictionary-card-находка-translation")), "находка");
  // The part on screen is where its card is: the last card lies below the visible part.
  EXPECT_TRUE(definition->state().offscreen);
  EXPECT_FALSE(qm::testing::find_element(window, "popup-dictionary-card-pack-0-headword")->state().offscreen);
}

// The dictionary stage's cards on a shown overlay are laid out, with the scroll bar they call
// for, before the window paints: the first frame paints each card shown once, at its width.
TEST(LookupOverlaySurface, NewCardsArePaintedOnceAtTheirWidth) {
  const struct {
    const char* description;
    int count;
    bool scrolls;
  } cases[] = {
      {"one card: no scroll bar", 1, false},
      {"fifty cards: the scroll bar narrows the content before the first paint", 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<DictionaryCard> cards;
    for (int i = 0; i < c.count; ++i)
      cards.push_back(card("pack-" + std::to_string(i), "Pack " + std::to_string(i), DictionaryCardStatus::Found));
    Opened o(run_in(LookupRunState::Loading));
    QWidget* window = o.shell().window();
    QTRY_VERIFY(window->isVisible());
    qm::testing::settle();
    struct PaintLog final : QObject {
      std::vector<int> widths;  // of the first card, at each of its paints
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == "popup-dictionary-card-pack-0")
          widths.push_back(static_cast<QWidget*>(watched)->width());
        return false;
      }
    } log;
    qApp->installEventFilter(&log);
    o.run->update([&](LookupRun& r) {
      (void)r.apply_dictionary_cards(cards);
      return RunChange::Status | RunChange::Cards;
    });
    // The frame the event loop draws next: what the change posted, its layout and its paint,
    // delivered until nothing is left of them (the cards below the visible part wait on a timer).
    for (int pass = 0; pass < 3; ++pass) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
    qApp->removeEventFilter(&log);
    EXPECT_EQ(o.view().surface().cards_deferred(), c.scrolls);
    QWidget* block = o.find("popup-dictionary-card-pack-0");
    ASSERT_NE(block, nullptr);
    QScrollArea* scroll = lookup_overlay_scroll_area(o.shell().surface());
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.scrolls);
    EXPECT_EQ(log.widths, std::vector<int>{block->width()});
    QTRY_VERIFY(!o.view().surface().cards_deferred());
    EXPECT_EQ(block->width(), log.widths.front()) << "the cards built later leave the width as it was";
  }
}

TEST(LookupOverlaySurface, AWrappedTextsHeightFollowsItsText) {
  auto ui = quimbral();
  const QString one_line = "A pleasant surprise.";
  const QString long_text = "The occurrence and development of events by chance in a happy or beneficial way, "
                            "as when one finds something good without looking for it.";
  const struct {
    const char* description;
    std::function<void(design::TextBox&)> change;
  } cases[] = {
      {"a longer text", [&](design::TextBox& box) { box.setText(long_text); }},
      {"a larger font", [](design::TextBox& box) {
         QFont font = box.font();
         font.setPixelSize(40);
         box.setFont(font);
       }},
      {"wider margins", [](design::TextBox& box) { box.setContentsMargins(0, 30, 0, 30); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::unique_ptr<design::TextBox> box(design::make_text(one_line.toStdString(), {.size_px = 14}, *ui));
    const int before = box->heightForWidth(120);
    EXPECT_EQ(box->heightForWidth(120), before);
    c.change(*box);
    QLabel plain(box->text());
    plain.setWordWrap(true);
    plain.setFont(box->font());
    plain.setContentsMargins(box->contentsMargins());
    plain.setAlignment(box->alignment());
    EXPECT_GT(box->heightForWidth(120), before);
    EXPECT_EQ(box->heightForWidth(120), plain.heightForWidth(120));
  }
}

TEST(LookupOverlaySurface, TheRebuiltPartsShowTheNewRun) {
  Opened o(streaming_run(true));
  o.run->update([](LookupRun& r) {
    r.copy_status = {lookup::LookupCopyStatus::Kind::Copied, {}};
    (void)r.apply_ai_refined_dictionary_cards("serendipity", {card("wordnet", "WordNet", DictionaryCardStatus::Found)});
    return RunChange::Copy | RunChange::Cards;
  });
  QApplication::processEvents();
  EXPECT_EQ(o.children_of("popup-overlay-actions"),
            (QStringList{"copy-lookup-result", "retry-lookup", "dismiss-lookup-overlay"}));
  EXPECT_EQ(o.find("copy-lookup-result")->accessibleName(), "Copied");
  EXPECT_EQ(o.children_of("popup-lookup-overlay-body"),
            (QStringList{"popup-lookup-answer-block", "popup-lookup-dictionary-cards"}));
  EXPECT_EQ(o.children_of("popup-lookup-dictionary-cards"), QStringList{"popup-dictionary-card-wordnet"});

  o.run->update([](LookupRun& r) {
    r.restart_from_snapshot();
    return RunChange::All;
  });
  QApplication::processEvents();
  EXPECT_EQ(o.find("popup-lookup-loading-status")->accessibleName(), "Looking up local dictionaries...");
  EXPECT_EQ(o.find("popup-lookup-dictionary-cards")->accessibleName(), "Dictionary cards pending");
  EXPECT_EQ(o.find("popup-lookup-ai-fields"), nullptr);
  EXPECT_EQ(o.find("copy-lookup-result")->accessibleName(), "Copy result");
}

// Without an AI block the header names the word that was read.
TEST(LookupOverlaySurface, TheTermStandsInTheContextRowWithoutAnAiBlock) {
  LookupRun signed_out = run_in(LookupRunState::Loading);
  (void)signed_out.apply_dictionary_cards({card("wordnet", "WordNet", DictionaryCardStatus::NotFound)});
  (void)signed_out.finish_ai_error(std::string(lookup::kSignInForAiText));
  LookupRun ai_off = found_run();
  ai_off.ai_context_enabled = false;
  (void)ai_off.start_external_ai_stream();
  const struct {
    const char* description;
    LookupRun run;
    bool term;
  } cases[] = {
      {"signed out", signed_out, true},
      {"AI Context off", ai_off, true},
      {"no word was read", run_in(LookupRunState::NoWord), false},
      {"the AI block names it itself", streaming_run(true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Surface s(c.run);
    QWidget* term = s.find("popup-overlay-term-label");
    EXPECT_EQ(term != nullptr, c.term);
    if (term == nullptr) continue;
    EXPECT_EQ(term->accessibleName(), "Recognised word: serendipity");
    EXPECT_EQ(term->findChild<QLabel*>()->text(), "serendipity");
    EXPECT_EQ(s.find("popup-overlay-header-spacer"), nullptr);
  }
}

TEST(LookupOverlaySurface, ACappedAnswerShowsItsCut) {
  LookupRun run = found_run();
  (void)run.start_external_ai_stream();
  (void)run.apply_ai_progress({.entry = "serendipity", .translation = "находка", .explanation = std::string(900'000, 'w')});
  Surface s(run);
  const QString shown = s.text("popup-lookup-ai-explanation");
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8("w… ▌"))) << shown.right(8).toStdString();
  // The cap counts the mark; the caret (a space and one character) follows it.
  EXPECT_EQ(shown.size(), static_cast<qsizetype>(lookup::kAiAnswerCaps.explanation + 2));
}

TEST(LookupOverlaySurface, DismissButtonReportsOnceAndReleasesTheWindow) {
  Opened o(found_run());
  auto* dismiss = o.shell().surface()->findChild<QAbstractButton*>("dismiss-lookup-overlay");
  ASSERT_NE(dismiss, nullptr);
  dismiss->click();
  o.shell().dismiss_with_reason(lookup::LookupOverlayDismissReason::EscapeKey);  // a second source, too late
  EXPECT_EQ(o.commands.dismissals, std::vector{lookup::LookupOverlayDismissReason::DismissButton});
  QApplication::processEvents();
  EXPECT_TRUE(o.host->open_views().empty());
  EXPECT_EQ(o.open->closed.try_recv().status, core::ReceiveStatus::Message) << "the closed signal fires on release";
}

// The window and its surface are made once (at the warm-up) and shown for every run: the next run
// finds the same window, placed at its own frame, with its own content at the top, and the
// buttons act on the run shown when they are clicked.
TEST(LookupOverlaySurface, EveryRunIsShownInTheOneWindowMadeAtTheWarmUp) {
  auto ui = quimbral(ThemeAppearance::Light);
  core::QtMainExecutor main;
  qm::testing::RecordingOverlayCommands commands;
  const auto& retried = commands.retried;
  QtLookupOverlayHost host(*ui, nullptr);
  host.warm_up();
  QTRY_VERIFY(host.warm_up_next() == OverlayWarmUpStep::Done);
  int windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) windows += w->objectName() == "desktop-vexa-lookup-overlay-window";
  EXPECT_EQ(windows, 1) << "the warm-up makes the window";

  auto first = std::make_shared<lookup::LookupRunEntity>(main, found_run());
  auto first_open = host.open_lookup_overlay_window(commands, first);
  QWidget* window = host.open_views().front()->shell().window();
  QApplication::processEvents();
  lookup_overlay_scroll_area(window)->verticalScrollBar()->setValue(40);
  first_open.window->close();
  QApplication::processEvents();
  EXPECT_TRUE(host.open_views().empty());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(first_open.closed.try_recv().status, core::ReceiveStatus::Message) << "the first run's release";

  LookupRun next = run_in(LookupRunState::Loading, "harbour");
  next.overlay_frame = {100, 120, 480, 320};
  (void)next.apply_dictionary_cards({card("wordnet", "WordNet", DictionaryCardStatus::Found)});
  auto second = std::make_shared<lookup::LookupRunEntity>(main, std::move(next));
  auto second_open = host.open_lookup_overlay_window(commands, second);
  QApplication::processEvents();
  ASSERT_EQ(host.open_views().size(), 1u);
  EXPECT_EQ(host.open_views().front()->shell().window(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(host.open_views().front()->shell().frame_on_screen(), (platform::RectF{100, 120, 480, 320}));
  const auto cards_of = [&] {
    QStringList ids;
    QWidget* cards = window->findChild<QWidget*>("popup-lookup-dictionary-cards");
    for (int i = 0; cards != nullptr && i < cards->layout()->count(); ++i)
      if (QWidget* w = cards->layout()->itemAt(i)->widget()) ids << w->objectName();
    return ids;
  };
  EXPECT_EQ(cards_of(), QStringList{"popup-dictionary-card-wordnet"});
  EXPECT_EQ(lookup_overlay_scroll_area(window)->verticalScrollBar()->value(), 0);
  window->findChild<QAbstractButton*>("retry-lookup")->click();
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_EQ(retried[0], second) << "the button acts on the run shown now";
}

// The warm-up draws off screen only: no window appears at any of its steps, none is counted as
// open, and once done its timer is stopped (an idle program wakes for nothing).
TEST(LookupOverlaySurface, WarmUpShowsNoWindow) {
  auto ui = quimbral(ThemeAppearance::Light);
  QtLookupOverlayHost host(*ui, nullptr);
    qm::testing::RecordingOverlayCommands commands;
  const auto nothing_shown = [&](const char* when) {
    EXPECT_TRUE(host.open_views().empty()) << when;
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(w->isVisible()) << when << ": " << w->objectName().toStdString();
  };
  host.warm_up();
  EXPECT_EQ(host.warm_up_next(), OverlayWarmUpStep::Make) << "the steps wait for idle turns";
  while (host.warm_up_next() != OverlayWarmUpStep::Done) {
    const OverlayWarmUpStep next = host.warm_up_next();
    QTRY_VERIFY(host.warm_up_next() != next);
    nothing_shown(overlay_warm_up_step_name(next).data());
  }
  QApplication::processEvents();
  nothing_shown("done");
  EXPECT_FALSE(host.warm_up_running());
  EXPECT_EQ(host.warm_up_step(), OverlayWarmUpStep::Done) << "a finished warm-up does nothing more";

  QtLookupOverlayHost stepped(*ui, nullptr);
  std::vector<OverlayWarmUpStep> taken;
  for (int i = 0; i < 12; ++i) taken.push_back(stepped.warm_up_step());
  using enum OverlayWarmUpStep;
  EXPECT_EQ(taken, (std::vector{Make, LayFound, DrawFound, LayMissed, DrawMissed, LayLoading, DrawLoading, Store,
                                AskBackdrop, TakeBackdrop, Done, Done}));
  nothing_shown("stepped by hand");
}

// What the window shows of a run: each visible element's id, place, size and text, by place; and
// the pixels.
struct Shown {
  std::vector<std::string> tree;
  QImage picture;   // as drawn
  QImage compared;  // a spinner turns on its own timer: its square is left out
};

Shown shown_in(QWidget* window) {
  Shown shown;
  qm::testing::lay_out(window);
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window)) continue;
    const QPoint at = w->mapTo(window, QPoint(0, 0));
    QString line = QString("%1,%2 %3x%4 ")
                       .arg(at.y(), 4)
                       .arg(at.x(), 4)
                       .arg(w->width())
                       .arg(w->height()) +
                   w->objectName();
    if (auto* label = qobject_cast<QLabel*>(w)) line += " " + label->text();
    shown.tree.push_back(line.toStdString());
  }
  std::ranges::sort(shown.tree);
  shown.picture = window->grab().toImage();
  shown.compared = shown.picture;
  QPainter painter(&shown.compared);
  for (QWidget* w : window->findChildren<QWidget*>())
    if (dynamic_cast<design::Spinner*>(w) != nullptr && w->isVisibleTo(window))
      painter.fillRect(QRect(w->mapTo(window, QPoint(0, 0)), w->size()), Qt::magenta);
  return shown;
}

// A lookup that comes at any point of the warm-up (or after it) shows exactly what it would have
// shown in a window made for it: its loading state, then its cards, with no trace of the sample
// runs. The warm-up ends there and takes no further step.
TEST(LookupOverlaySurface, ALookupDuringOrAfterTheWarmUpShowsAsWithoutIt) {
  struct Case {
    const char* description;
    int steps_before;  // warm-up steps taken before the lookup comes
  };
  const Case cases[] = {
      {"no warm-up", -1},
      {"warm-up started, no step taken", 0},
      {"after the window is made", 1},
      {"after the found sample is laid out", 2},
      {"after the found sample is drawn", 3},
      {"after the missed sample is laid out", 4},
      {"after the missed sample is drawn", 5},
      {"after the loading sample is laid out", 6},
      {"after the loading sample is drawn", 7},
      {"after the backing store", 8},
      {"with the screen behind asked for", 9},
      {"after the whole warm-up", 10},
  };
  const auto show = [](int steps_before, ThemeAppearance appearance, const char* picture) {
    auto ui = quimbral(appearance);
    core::QtMainExecutor main;
    QtLookupOverlayHost host(*ui, nullptr);
    qm::testing::RecordingOverlayCommands commands;
    if (steps_before >= 0) host.warm_up();
    for (int i = 0; i < steps_before; ++i) (void)host.warm_up_step();
    LookupRun run = run_in(LookupRunState::Loading, "harbour");
    run.overlay_frame = {100, 120, 480, 320};
    auto entity = std::make_shared<lookup::LookupRunEntity>(main, std::move(run));
    auto open = host.open_lookup_overlay_window(commands, entity);
    EXPECT_EQ(host.warm_up_next(), OverlayWarmUpStep::Done);
    QWidget* window = host.open_views().front()->shell().window();
    EXPECT_TRUE(window->isVisible());
    std::vector<Shown> shown{shown_in(window)};
    entity->update([](LookupRun& r) {
      // As the flow's dictionary stage changes it.
      return r.apply_dictionary_cards({card("en-ru", "English–Russian", DictionaryCardStatus::Found),
                                       card("wordnet", "WordNet", DictionaryCardStatus::NotFound)})
                 ? RunChange::Status | RunChange::Cards
                 : RunChange::None;
    });
    QApplication::processEvents();
    shown.push_back(shown_in(window));
    if (picture != nullptr) qm::testing::save_screenshot(shown.back().picture, picture);
    open.window->close();
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    return shown;
  };
  for (const ThemeAppearance appearance : {ThemeAppearance::Light, ThemeAppearance::Dark}) {
    const std::vector<Shown> expected = show(-1, appearance, nullptr);
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_TRUE(std::ranges::any_of(expected[1].tree, [](const std::string& line) {
      return line.ends_with(" popup-dictionary-card-en-ru");
    })) << "the found card is shown";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.description);
      const bool last = c.steps_before == 10;
      const char* picture = !last ? nullptr
                            : appearance == ThemeAppearance::Light ? "lookup-overlay-after-warm-up-light.png"
                                                                   : "lookup-overlay-after-warm-up-dark.png";
      const std::vector<Shown> got = show(c.steps_before, appearance, picture);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].tree, expected[0].tree) << "loading";
      EXPECT_TRUE(got[0].compared == expected[0].compared) << "loading: the pictures differ";
      EXPECT_EQ(got[1].tree, expected[1].tree) << "cards";
      EXPECT_TRUE(got[1].compared == expected[1].compared) << "cards: the pictures differ";
    }
  }
}

}  // namespace
}  // namespace qm::ui
