/*
 * Exercises the theme catalogue from registration to painted pixels. The usual path starts with a
 * new UiContext, registers theme sets or applies saved settings through it, then reads the outcome
 * back from the context's registry and theme. The registry holds the themes by name, while the
 * theme holds the applied light and dark pair and the mode that picks between them. The
 * QApplication, its palette and the platform palette source belong to the whole process and
 * outlast a test's context. The colour mixing test at the end uses no context.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QPalette>
#include <QtTest/QTest>
#include <QWindow>

#include "log/log.h"
#include "log_capture.h"
#include "qt_app.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/theme_binding.h"
#include "ui/theme_catalog.h"
#include "ui/theme_desktop_probe.h"

namespace qm::ui {
namespace {

using testing::qt_app;

// Each call replaces the context, so a reference from an earlier call dangles afterwards: take one
// per test. The application is made first and never deleted, so it still exists when the last
// context is destroyed at exit.
UiContext& fresh_context() {
  qt_app();
  static std::unique_ptr<UiContext> context;
  // The new context is fully built before the assignment destroys the previous one, so for a
  // moment two exist.
  context = std::make_unique<UiContext>();
  return *context;
}

// Four light and nine dark names make thirteen, while the registry holds fifteen themes: the two
// fallbacks are not offered for choice. Both lists are alphabetical.
TEST(ThemeCatalog, ListsTheNamesOfOneModeInDisplayOrder) {
  UiContext& context = fresh_context();
  ASSERT_TRUE(register_component_themes(context));
  EXPECT_EQ(available_theme_names(context, ThemeMode::Light),
            (std::vector<std::string>{"Catppuccin Latte", "Gruvbox Light", "One Light", "Quimbral Light"}));
  EXPECT_EQ(available_theme_names(context, ThemeMode::Dark),
            (std::vector<std::string>{"Catppuccin Frappe", "Catppuccin Macchiato", "Catppuccin Mocha", "Gruvbox Dark",
                                      "One Dark", "Quimbral Dark", "Tokyo Moon", "Tokyo Night", "Tokyo Storm"}));
  // The names reported as defaults and the flag stored in each theme must agree.
  for (const auto& name : context.registry.default_theme_names()) {
    EXPECT_EQ(context.registry.find(name)->is_default, true);
  }
}

TEST(ThemeCatalog, QuimbralThemesCarryTheirOwnColoursExactly) {
  UiContext& context = fresh_context();
  ASSERT_TRUE(register_component_themes(context));
  const ThemeConfig* light = context.registry.find("Quimbral Light");
  const ThemeConfig* dark = context.registry.find("Quimbral Dark");
  // Assertions, not expectations: both pointers are dereferenced below, so a missing theme has to
  // end the test here.
  ASSERT_NE(light, nullptr);
  ASSERT_NE(dark, nullptr);
  // An exact count catches a key dropped from or added to one theme, which the four sampled keys
  // below would not show.
  EXPECT_EQ(light->colors.size(), 59u);
  EXPECT_EQ(dark->colors.size(), 59u);
  EXPECT_EQ(light->colors.front().first, "background");  // document order is kept
  EXPECT_EQ(light->colors.back().first, "scrollbar.background");
  // The last two rows cover alpha, the fourth QColor argument: 0x40 is 64 of 255, about 25
  // percent, and 0x4D is 77, about 30 percent. The scrollbar background is fully transparent in
  // both themes.
  const struct {
    const char* key;
    QColor light;
    QColor dark;
  } cases[] = {
      {"background", QColor(0xFC, 0xFC, 0xFB), QColor(0x0F, 0x0D, 0x0B)},
      {"muted.foreground", QColor(0x61, 0x5D, 0x57), QColor(0x83, 0x80, 0x7B)},
      {"selection.background", QColor(0x00, 0x84, 0x65, 0x40), QColor(0x00, 0x9C, 0x7B, 0x4D)},
      {"scrollbar.background", QColor(0, 0, 0, 0), QColor(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(*light->color(c.key), c.light);
    EXPECT_EQ(*dark->color(c.key), c.dark);
  }
}

TEST(ThemeCatalog, AppliesTheSavedPairByAppearance) {
  UiContext& context = fresh_context();
  ThemeSettings settings{ThemeAppearance::Dark, "Gruvbox Light", "Tokyo Night"};
  // Nothing was registered beforehand: the apply registers the built-in sets itself before it
  // looks up the two names.
  ASSERT_TRUE(apply_settings_theme(settings, nullptr, context));
  // Both themes of the pair are installed whatever the appearance is; the appearance only decides
  // which of them supplies the colours.
  EXPECT_EQ(context.theme.light_theme().name, "Gruvbox Light");
  EXPECT_EQ(context.theme.dark_theme().name, "Tokyo Night");
  EXPECT_EQ(context.theme.mode(), ThemeMode::Dark);
  EXPECT_EQ(context.theme.color("background"), QColor(0x1A, 0x1B, 0x26));

  // Only the appearance changes here, so the background has to move from Tokyo Night's to Gruvbox
  // Light's.
  settings.appearance = ThemeAppearance::Light;
  ASSERT_TRUE(apply_settings_theme(settings, nullptr, context));
  EXPECT_EQ(context.theme.mode(), ThemeMode::Light);
  EXPECT_EQ(context.theme.color("background"), QColor(0xFB, 0xF1, 0xC7));
}

TEST(ThemeCatalog, UnlistedKeysFallBackToTheRegistryDefaults) {
  UiContext& context = fresh_context();
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
  // Not in the program's own set: derived from the theme's own primary and border...
  EXPECT_EQ(context.theme.color("progress.bar.background"), QColor(0x00, 0x84, 0x65));
  // Same value as the progress bar above, because both keys are derived from the primary colour.
  EXPECT_EQ(context.theme.color("sidebar.primary.background"), QColor(0x00, 0x84, 0x65));
  EXPECT_EQ(context.theme.color("input.border"), QColor(0xD9, 0xD7, 0xD5));
  // ...or taken from the fallback theme of the mode.
  EXPECT_EQ(context.theme.color("sidebar.accent.background"), QColor(0xEF, 0xEE, 0xED));
  // Only the presence of the key is checked, so its colour may change without touching this test.
  EXPECT_TRUE(context.theme.has_color("list.background"));
}

// "One Dark" is a registered theme, but its mode is dark, so it cannot fill the light slot. The
// apply still succeeds, with the default light theme in its place.
TEST(ThemeCatalog, SavedLightThemeOfTheDarkModeFallsBackWithAWarning) {
  UiContext& context = fresh_context();
  // Must exist before the apply, since the warning is logged while the apply runs.
  qm::testing::LogCapture capture;
  auto applied = apply_settings_theme({ThemeAppearance::Light, "One Dark", "Quimbral Dark"}, nullptr, context);
  ASSERT_TRUE(applied);
  EXPECT_EQ(context.theme.light_theme().name, "Quimbral Light");
  EXPECT_EQ(context.theme.color("background"), QColor(0xFC, 0xFC, 0xFB));

  const auto warnings = capture.with_message("Saved theme not found; applied the default");
  // Exactly one: "Quimbral Dark" resolves in its own mode and adds no second warning.
  ASSERT_EQ(warnings.size(), 1u);
  const auto& warning = warnings.front();
  EXPECT_EQ(warning.level, log::Level::Warn);
  EXPECT_EQ(warning.value("operation"), "theme_resolve");
  EXPECT_EQ(warning.value("requested"), "One Dark");
  EXPECT_EQ(warning.value("fallback"), "Quimbral Light");
  EXPECT_EQ(warning.value("error"), "theme One Dark has dark mode but light mode was expected");
  // The log entry carries two texts: the resolver's own message under "error", and a sentence for
  // the user that names the requested theme and the one used instead.
  EXPECT_EQ(warning.value("user_event"), "Saved theme \"One Dark\" is unavailable; using \"Quimbral Light\".");
}

TEST(ThemeCatalog, ResolvesNamesWithTheirErrors) {
  UiContext& context = fresh_context();
  ASSERT_TRUE(register_component_themes(context));
  // A row without an error must resolve. Names match exactly, so a difference in case is an
  // unknown theme, and so is the empty name, whose message ends right after the colon and space. A
  // mode error names the theme's own mode first and the expected one second.
  const struct {
    const char* description;
    const char* name;
    ThemeMode mode;
    std::optional<std::string> error;
  } cases[] = {
      {"known theme of the mode", "One Light", ThemeMode::Light, std::nullopt},
      {"other mode", "One Dark", ThemeMode::Light, "theme One Dark has dark mode but light mode was expected"},
      {"other mode, dark asked", "Gruvbox Light", ThemeMode::Dark,
       "theme Gruvbox Light has light mode but dark mode was expected"},
      {"unknown", "Solarized", ThemeMode::Dark, "unknown theme: Solarized"},
      {"empty", "", ThemeMode::Light, "unknown theme: "},
      {"case differs", "one light", ThemeMode::Light, "unknown theme: one light"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto found = selected_theme(context.registry, c.name, c.mode);
    if (c.error) {
      // Stops before error() is read from a result that holds a theme.
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message(), *c.error);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ((*found)->name, c.name);
    }
  }
  // The second name is tried only once the first has failed, and it must have the asked mode as
  // well.
  auto fallback = selected_theme_or_default(context.registry, "Missing", "Quimbral Dark", ThemeMode::Dark);
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)->name, "Quimbral Dark");
  auto both_missing = selected_theme_or_default(context.registry, "Missing", "Gone", ThemeMode::Dark);
  ASSERT_FALSE(both_missing);
  EXPECT_EQ(both_missing.error().message(), "unknown theme: Gone");  // the default's error wins
}

TEST(ThemeCatalog, RegistrationRunsOnceAndRepeatsAfterAMissingMarker) {
  UiContext& context = fresh_context();
  ASSERT_TRUE(apply_settings_theme({}, nullptr, context));
  // The first apply registered the sets, so this count is the full registry. The second apply must
  // leave it unchanged, neither adding themes again nor dropping some.
  const auto count = context.registry.sorted_themes().size();
  EXPECT_EQ(count, 15u);  // thirteen built-in themes and the two fallbacks
  ASSERT_TRUE(apply_settings_theme({}, nullptr, context));
  EXPECT_EQ(context.registry.sorted_themes().size(), count);
}

// Sets are registered in the order given. The broken one stands in the middle, so the test can
// tell what happens to the sets before and after it.
TEST(ThemeCatalog, StopsAtTheFirstRejectedSetAndRetriesLater) {
  UiContext& context = fresh_context();
  const QString broken = QDir::temp().filePath("qm-ui-broken-theme.json");
  {
    // The inner scope closes the file, which flushes the text to disk before the loader reads it.
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text ends inside the open list, so the JSON parser itself fails, before the contents are
    // looked at.
    file.write("{\"name\": \"Broken\", \"themes\": [");
  }
  // A named string keeps the path text alive for the whole call, even if the set only refers to
  // it.
  const std::string broken_path = broken.toStdString();
  auto registered = register_theme_sets(
      context, {{"quimbral", ":/themes/quimbral.json"}, {"broken", broken_path}, {"one", ":/themes/one.json"}});
  ASSERT_FALSE(registered);
  const auto message = registered.error().message();
  // rfind with position 0 is a test for a prefix. The parser's own detail after it is left open
  // and printed on failure.
  EXPECT_EQ(message.rfind("failed to load qm-ui theme broken: invalid JSON", 0), 0u) << message;
  EXPECT_NE(context.registry.find("Quimbral Light"), nullptr);  // loaded before the broken set
  EXPECT_EQ(context.registry.find("One Dark"), nullptr);        // never reached

  // The marker is missing, so the next apply registers the built-in sets again.
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Dark, "Quimbral Light", "One Dark"}, nullptr, context));
  EXPECT_EQ(context.theme.dark_theme().name, "One Dark");
  QFile::remove(broken);
}

TEST(ThemeCatalog, LoaderRejectsMalformedSetsAndRegistersNothingFromThem) {
  UiContext& context = fresh_context();
  // Each text is wrong in one way, from the outer syntax inwards to a single colour. "#1234567"
  // has seven digits, which fits neither six for a plain colour nor eight for one with alpha.
  const struct {
    const char* description;
    const char* json;
    const char* error_part;
  } cases[] = {
      {"not JSON", "{", "invalid JSON"},
      {"no themes list", R"({"name":"X"})", "themes must be a list"},
      {"bad mode", R"({"name":"X","themes":[{"name":"A","mode":"dim"}]})", "mode must be"},
      {"bad colour", R"({"name":"X","themes":[{"name":"A","mode":"light","colors":{"border":"red"}}]})",
       "invalid colour"},
      {"colour of seven digits", R"({"name":"X","themes":[{"name":"A","mode":"light","colors":{"border":"#1234567"}}]})",
       "invalid colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto loaded = context.registry.load_theme_set(c.json);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find(c.error_part), std::string::npos) << loaded.error().message();
    // In the last three rows the theme's name is readable and only a later value is bad, so this
    // shows that a theme is not registered before its whole set has been accepted.
    EXPECT_EQ(context.registry.find("A"), nullptr);
  }
  // Built by hand, so that the whole message can be compared without depending on a parser's
  // wording.
  ThemeCatalogError error{ThemeCatalogError::LoadFailed{"one", "invalid JSON"}};
  EXPECT_EQ(error.message(), "failed to load qm-ui theme one: invalid JSON");
}

TEST(ThemeCatalog, ForcesTheProgramsFontsAndRadii) {
  UiContext& context = fresh_context();
  // Registering first matters: the apply below then finds the built-in sets in place and leaves
  // the replaced "One Dark" alone.
  ASSERT_TRUE(register_component_themes(context));
  // Replaces the built-in One Dark with one that asks for other fonts and radii.
  ASSERT_TRUE(context.registry.load_theme_set(
      R"({"name":"Odd","themes":[{"name":"One Dark","mode":"dark","font.family":"Comic","mono_font.family":"Courier",
          "radius":0,"radius.lg":20}]})"));
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Dark, "Quimbral Light", "One Dark"}, nullptr, context));
  EXPECT_EQ(context.theme.font_family, ".SystemUIFont");
  EXPECT_EQ(context.theme.mono_font_family, "Menlo");
  // The theme asked for 0 and 20; the program's own 6 and 8 win.
  EXPECT_EQ(context.theme.radius, 6);
  EXPECT_EQ(context.theme.radius_lg, 8);
  EXPECT_FALSE(context.theme.list_active_highlight);
  // The family names above are what the theme stores. The fonts made from them must come out as
  // the platform's general and fixed fonts.
  EXPECT_EQ(context.theme.ui_font().family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  EXPECT_EQ(context.theme.mono_font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

// The mode can be read from the contrast: window 240 with text 20 is light, window 30 with text
// 230 is dark. These greys are not the Quimbral backgrounds, so a desktop palette cannot be
// mistaken for the one an apply sets.
QPalette desktop_palette(ThemeMode mode) {
  QPalette palette;
  const bool dark = mode == ThemeMode::Dark;
  palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
  palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
  return palette;
}

// The desktop announces a theme change: Qt sends ThemeChange to every window.
void announce_desktop_change(QWidget& window) {
  // A widget has a window handle only once its native window was created, as by show(); until then
  // the widget itself gets the event. sendEvent returns after delivery, but the theme may follow
  // later, so the callers run the event loop before they check.
  QEvent change(QEvent::ThemeChange);
  QApplication::sendEvent(window.windowHandle() != nullptr ? static_cast<QObject*>(window.windowHandle())
                                                           : static_cast<QObject*>(&window),
                          &change);
}

TEST(ThemeCatalog, SystemAppearanceFollowsTheDesktopsLiveChange) {
  UiContext& context = fresh_context();
  QWidget window;
  window.show();
  // Set before the apply, so that the System appearance starts from a known desktop and not from
  // that of the machine running the test.
  set_platform_palette_source([] { return desktop_palette(ThemeMode::Light); });
  announce_desktop_change(window);
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::System, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
  EXPECT_TRUE(QTest::qWaitFor([&] { return context.theme.mode() == ThemeMode::Light; }));

  // The desktop turns dark: the theme follows without a new apply, on the application palette.
  set_platform_palette_source([] { return desktop_palette(ThemeMode::Dark); });
  announce_desktop_change(window);
  EXPECT_TRUE(QTest::qWaitFor([&] { return context.theme.mode() == ThemeMode::Dark; }));
  // The application palette shows the dark theme's background, not the desktop's grey of 30.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), context.theme.color("background"));
  // The mode of the desktop is asked directly here, without going through a context.
  EXPECT_EQ(system_theme_mode(nullptr), ThemeMode::Dark);

  // A fixed appearance ignores the desktop.
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
  // The desktop is still dark, so a theme that listened would turn dark now. There is no change to
  // wait for, so the pending events are run and the mode is read afterwards.
  announce_desktop_change(window);
  QCoreApplication::processEvents();
  EXPECT_EQ(context.theme.mode(), ThemeMode::Light);

  // Back to System while the desktop is dark: the saved dark theme, not the light palette the
  // application carries now.
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::System, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
  // No waiting here: the mode must be right as soon as the apply returns.
  EXPECT_EQ(context.theme.mode(), ThemeMode::Dark);
  set_platform_palette_source([] { return desktop_palette(ThemeMode::Light); });
  announce_desktop_change(window);
  EXPECT_TRUE(QTest::qWaitFor([&] { return context.theme.mode() == ThemeMode::Light; }));
  // The source is shared by the whole process, so it is taken away again before other tests run.
  set_platform_palette_source(nullptr);
}

TEST(ThemeCatalog, ApplyingRepaintsExistingBlocksInTheNewTheme) {
  UiContext& context = fresh_context();
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
  // The frame has no parent, so the unique_ptr owns it.
  std::unique_ptr<QFrame> group(design::production_group("settings-group", "Settings", context));
  // With this size, (100, 40) is the middle of the frame and (100, 0) lies on its top edge, away
  // from the corners.
  group->resize(200, 80);
  const auto centre = [&] { return group->grab().toImage().pixelColor(100, 40); };
  EXPECT_EQ(centre(), QColor(0xFC, 0xFC, 0xFB));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xFC, 0xFC, 0xFB));
  // The frame is kept, not rebuilt, and is named as the window of the apply; its next grab has to
  // show the dark theme.
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Dark, "Quimbral Light", "Quimbral Dark"}, group.get(), context));
  EXPECT_EQ(centre(), QColor(0x0F, 0x0D, 0x0B));
  EXPECT_EQ(group->grab().toImage().pixelColor(100, 0), QColor(0x30, 0x2D, 0x2B));  // the top border
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x0F, 0x0D, 0x0B));
  EXPECT_EQ(QApplication::palette().color(QPalette::Text), context.theme.color("foreground"));
}

// A widget may live longer than the context it was built with. After that it must neither use the
// old context nor be taken over by the next one.
TEST(ThemeCatalog, WidgetsOutlivingTheirContextStopReadingIt) {
  qt_app();
  auto first = std::make_unique<UiContext>();
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, *first));
  std::unique_ptr<QFrame> orphan(design::production_group("orphan", "Orphan", *first));
  orphan->show();  // a top-level window: repainted by an apply without a window
  // Destroys the context while the widget is still visible, which leaves the widget's link to it
  // to be cleared.
  first.reset();
  // Declared after the frame and therefore destroyed before it, so at the end of the test the
  // frame outlives this context too.
  UiContext second;
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Dark, "Quimbral Light", "Quimbral Dark"}, nullptr, second));
  EXPECT_EQ(design::box_context_of(orphan.get()), nullptr);
  // The new size makes the grab paint the frame again at 120 by 40.
  orphan->resize(120, 40);
  EXPECT_FALSE(orphan->grab().isNull());  // painting reads no dead theme
}

TEST(ThemeCatalog, BuiltinSetsAreServedFromTheResources) {
  qt_app();
  for (const auto& set : builtin_theme_sets()) {
    SCOPED_TRACE(std::string(set.file_name));
    // The length is passed along with the data, so the path needs no terminating zero. Only
    // opening is tested; the contents are covered by the tests that register the sets.
    QFile file(QString::fromUtf8(set.resource_path.data(), static_cast<qsizetype>(set.resource_path.size())));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  }
}

}  // namespace
}  // namespace qm::ui

namespace {

// Mixes in OKLab as CSS color-mix(in oklab, …) does; alpha is mixed linearly.
TEST(ThemeColorMix, MixesInOklab) {
  // Halfway between black and white, OKLab lightness is 0.5. Its cube, 0.125, is the linear light,
  // which sRGB encodes as about 0.389, or 99 of 255: 0x63. The alpha row gives 127.5, listed as
  // 128.
  const struct {
    const char* description;
    QColor from;
    QColor to;
    double fraction;
    QColor mixed;
  } cases[] = {
      {"nothing of the second", QColor("#0F0D0B"), QColor("#2D8C78"), 0, QColor("#0F0D0B")},
      {"all of the second", QColor("#0F0D0B"), QColor("#2D8C78"), 1, QColor("#2D8C78")},
      {"black and white halfway: OKLab lightness 0.5, darker than the sRGB midpoint", QColor(Qt::black),
       QColor(Qt::white), 0.5, QColor("#636363")},
      {"a fraction past 1 is 1", QColor(Qt::black), QColor(Qt::white), 2, QColor(Qt::white)},
      {"alpha halfway between transparent and opaque", QColor(0, 0, 0, 0), QColor(0, 0, 0, 255), 0.5,
       QColor(0, 0, 0, 128)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const QColor mixed = qm::ui::mix_oklab(c.from, c.to, c.fraction);
    // One step of tolerance per channel absorbs rounding, so an alpha of 127 passes where 128 is
    // listed.
    EXPECT_NEAR(mixed.red(), c.mixed.red(), 1);
    EXPECT_NEAR(mixed.green(), c.mixed.green(), 1);
    EXPECT_NEAR(mixed.blue(), c.mixed.blue(), 1);
    EXPECT_NEAR(mixed.alpha(), c.mixed.alpha(), 1);
  }
}

}  // namespace
