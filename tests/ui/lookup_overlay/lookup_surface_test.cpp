// The overlay surface offscreen: ids, texts and order for each run state, the caret, the content
// that scrolls instead of being cut off, the coalesced re-render, and pictures of the overlay in
// both Quimbral themes for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include <QtCore/QDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "core/qt_executor.h"
#include "lookup/lookup_run_entity.h"
#include "ui/lookup_overlay/lookup_overlay.h"
#include "ui/lookup_surface/lookup_surface.h"
#include "ui/theme_catalog.h"

namespace qm::ui {
namespace {

using lookup::LookupRun;
using lookup::LookupRunState;
using dictionary::DictionaryCard;
using dictionary::DictionaryCardStatus;

std::unique_ptr<UiContext> quimbral(ThemeAppearance appearance = ThemeAppearance::Light) {
  auto ui = std::make_unique<UiContext>();
  ui->root_font_px = 14;
  EXPECT_TRUE(apply_settings_theme({appearance, "Quimbral Light", "Quimbral Dark"}, nullptr, *ui));
  return ui;
}

LookupRun run_in(LookupRunState state, std::string word = "serendipity") {
  auto snapshot = lookup::LookupTriggerSnapshot::mocked_no_word(7, 700, 300);
  if (state != LookupRunState::NoWord) {
    snapshot.word_candidate = lookup::LookupWordCandidate(lookup::LookupWordFound{word, "Tesseract OCR (English)", {}});
  }
  LookupRun run = LookupRun::make(lookup::LookupTriggerKind::Hotkey, std::move(snapshot), state);
  run.overlay_frame = {460, 308, 480, 320};
  return run;
}

DictionaryCard card(std::string id, std::string title, DictionaryCardStatus status) {
  DictionaryCard c{.dictionary_id = std::move(id), .title = std::move(title), .headword = "serendipity", .status = status};
  if (status == DictionaryCardStatus::Found) {
    c.translations = {"счастливая случайность", "находка"};
    c.definitions = {"The occurrence of events by chance in a happy way.", "A pleasant surprise."};
  }
  if (status == DictionaryCardStatus::Unavailable) c.reason = "The dictionary pack could not be opened.";
  return c;
}

LookupRun found_run() {
  LookupRun run = run_in(LookupRunState::Loading);
  (void)run.apply_dictionary_cards({card("en-ru", "English–Russian", DictionaryCardStatus::Found),
                                    card("wordnet", "WordNet", DictionaryCardStatus::NotFound),
                                    card("oxford-mini", "Oxford mini", DictionaryCardStatus::Found)});
  return run;
}

LookupRun streaming_run(bool with_explanation) {
  LookupRun run = found_run();
  (void)run.start_external_ai_stream();
  lookup::LookupAiAnswer answer{.entry = "serendipity", .translation = "счастливая случайность"};
  if (with_explanation) {
    answer.alternatives = {"удачное стечение обстоятельств", "находка"};
    answer.explanation = "Finding something good without looking for it.";
  }
  (void)run.apply_ai_progress(answer);
  return run;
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
    return root->findChild<T*>(QString::fromUtf8(id));
  }
  QString text(const char* id) const {
    auto* label = find<QLabel>(id);
    return label ? label->text() : QString("<missing %1>").arg(id);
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

// The host's overlay for a run, offscreen.
struct Opened {
  std::unique_ptr<UiContext> ui;
  core::QtMainExecutor main;
  std::shared_ptr<lookup::LookupRunEntity> run;
  std::unique_ptr<QtLookupOverlayHost> host;
  std::optional<lookup::OpenLookupOverlay> open;
  std::vector<lookup::LookupOverlayDismissReason> dismissals;

  explicit Opened(LookupRun r, ThemeAppearance appearance = ThemeAppearance::Light) : ui(quimbral(appearance)) {
    run = std::make_shared<lookup::LookupRunEntity>(main, std::move(r));
    LookupOverlayActions actions;
    actions.dismissed = [this](const auto&, lookup::LookupOverlayWindowId, lookup::LookupOverlayDismissReason reason) {
      dismissals.push_back(reason);
    };
    host = std::make_unique<QtLookupOverlayHost>(*ui, nullptr, std::move(actions));
    open.emplace(host->open_lookup_overlay_window({}, run));
    QApplication::processEvents();
  }
  LookupOverlayShell& shell() { return host->open_views().front()->shell(); }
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
  // The reader's place survives a re-render.
  scroll->verticalScrollBar()->setValue(120);
  o.shell().render_now();
  EXPECT_EQ(lookup_overlay_scroll_area(o.shell().surface())->verticalScrollBar()->value(), 120);
}

TEST(LookupOverlaySurface, ReRendersOncePerTurnAsTheRunChanges) {
  Opened o(found_run());
  const auto before = o.shell().render_count();
  o.run->edit() = streaming_run(false);
  o.run->changed();
  o.run->edit() = streaming_run(true);
  o.run->changed();
  QApplication::processEvents();  // delivers the run's one notification, then the one queued render
  QApplication::processEvents();
  EXPECT_EQ(o.shell().render_count(), before + 1);
  EXPECT_NE(o.shell().surface()->findChild<QLabel*>("popup-lookup-ai-explanation"), nullptr);
}

TEST(LookupOverlaySurface, DismissButtonReportsOnceAndReleasesTheWindow) {
  Opened o(found_run());
  auto* dismiss = o.shell().surface()->findChild<QAbstractButton*>("dismiss-lookup-overlay");
  ASSERT_NE(dismiss, nullptr);
  dismiss->click();
  o.shell().dismiss_with_reason(lookup::LookupOverlayDismissReason::EscapeKey);  // a second source, too late
  EXPECT_EQ(o.dismissals, std::vector{lookup::LookupOverlayDismissReason::DismissButton});
  QApplication::processEvents();
  EXPECT_TRUE(o.host->open_views().empty());
  EXPECT_EQ(o.open->closed.try_recv().status, core::ReceiveStatus::Message) << "the closed signal fires on release";
}

// The warm-up draws off screen only: no window appears and no overlay is counted as open.
TEST(LookupOverlaySurface, WarmUpShowsNoWindow) {
  auto ui = quimbral(ThemeAppearance::Light);
  QtLookupOverlayHost host(*ui, nullptr, {});
  host.warm_up();
  QApplication::processEvents();
  EXPECT_TRUE(host.open_views().empty());
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
}

TEST(LookupOverlaySurface, Pictures) {
  const char* env = std::getenv("QUIMBRAL_SCREENSHOT_DIR");
  const QString dir = env ? QString::fromUtf8(env) : QDir::tempPath();
  LookupRun denied = run_in(LookupRunState::Loading);
  (void)denied.apply_dictionary_cards({});
  (void)denied.finish_ai_error(std::string(lookup::kSignInForAiText));
  const struct {
    const char* name;
    LookupRun run;
  } pictures[] = {
      {"cards", found_run()},
      {"ai-answer", streaming_run(true)},
      {"no-word", run_in(LookupRunState::NoWord)},
      {"ai-denied", denied},
  };
  for (const auto appearance : {ThemeAppearance::Light, ThemeAppearance::Dark}) {
    for (const auto& p : pictures) {
      Opened o(p.run, appearance);
      QWidget* window = o.shell().window();
      const QString file = QString("%1/lookup-overlay-%2-%3.png")
                               .arg(dir, p.name, appearance == ThemeAppearance::Light ? "light" : "dark");
      // Offscreen, translucent pixels would come out black; lay the overlay on a desktop-like grey.
      QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(appearance == ThemeAppearance::Light ? QColor(225, 228, 232) : QColor(40, 42, 46));
      window->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      EXPECT_TRUE(image.save(file)) << file.toStdString();
    }
  }
}

}  // namespace
}  // namespace qm::ui
