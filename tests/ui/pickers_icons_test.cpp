/*
 * Checks the built-in icons, the language list and the theme picker, mostly through their data and
 * the properties of the widgets they build. The icon source sits in front of another asset source:
 * it answers for its own paths, passes other loads on and lists its files after the other's. The
 * language functions and the picker both filter a list by a typed query; the picker's row numbers
 * count within the filtered list, so they shift with each query. Tests that touch widgets or icons
 * call qt_app() first, and the last one draws the picker to a PNG and reads a pixel back.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QLabel>

#include "qt_app.h"
#include <QDir>

#include "ui/design/primitives.h"
#include "ui/design/render.h"
#include "ui/icons.h"
#include "ui/language_select.h"
#include "ui/theme_catalog.h"
#include "ui/theme_picker.h"

namespace qm::ui {
namespace {

using testing::qt_app;

// A scripted stand-in for the views library's own asset source.
class ScriptedAssetSource final : public AssetSource {
 public:
  // Records the paths that get past the built-in icons, in order, so an empty list proves the
  // library was not asked.
  std::vector<std::string> loaded;
  std::vector<std::string> listing = {"icons/library/chevron.svg"};
  // While set, list() fails with this reason instead of returning the listing.
  std::optional<std::string> list_error;
  Result<std::optional<QByteArray>, AssetSourceError> load(std::string_view path) override {
    loaded.emplace_back(path);
    // Success with no bytes, meaning "no such file", which is distinct from an error. Callers
    // therefore check twice: the Result first, then the optional inside it.
    return std::optional<QByteArray>{};
  }
  // The prefix is ignored, so the chevron turns up in each listing below, even under
  // "icons/phosphor/s".
  Result<std::vector<std::string>, AssetSourceError> list(std::string_view) override {
    if (list_error) return Err{AssetSourceError{.reason = *list_error}};
    return listing;
  }
};

TEST(Icons, ServesTheTwentyBuiltInFilesByExactPath) {
  qt_app();
  ScriptedAssetSource library;
  DesktopVexaAssets assets(library);
  for (std::string_view path : builtin_icon_paths()) {
    SCOPED_TRACE(std::string(path));
    auto bytes = assets.load(path);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(bytes->has_value());
    const QByteArray& svg = **bytes;
    // One path filled with currentColor is what allows an icon to be drawn in a single chosen
    // colour.
    EXPECT_TRUE(svg.contains("viewBox=\"0 0 256 256\""));
    EXPECT_EQ(svg.count("<path"), 1);
    EXPECT_TRUE(svg.contains("fill=\"currentColor\""));
  }
  EXPECT_TRUE(library.loaded.empty());
  // Near misses by a capital letter, a leading slash and a trailing space. None is tidied up into
  // a match; each goes to the library exactly as written, and its "no such file" answer comes
  // back.
  for (const char* other : {"icons/phosphor/House.svg", "/icons/phosphor/house.svg", "icons/phosphor/house.svg "}) {
    auto bytes = assets.load(other);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->has_value());
  }
  EXPECT_EQ(library.loaded, (std::vector<std::string>{"icons/phosphor/House.svg", "/icons/phosphor/house.svg",
                                                      "icons/phosphor/house.svg "}));
  // Borrowed from the resources, not copied.
  auto first = builtin_icon_bytes("icons/phosphor/house.svg");
  auto second = builtin_icon_bytes("icons/phosphor/house.svg");
  // Equal addresses show that both calls point at the same bytes.
  EXPECT_EQ(first->constData(), second->constData());
}

TEST(Icons, ListsAfterTheLibrarysEntries) {
  qt_app();
  ScriptedAssetSource library;
  DesktopVexaAssets assets(library);
  auto all = assets.list("icons/phosphor/");
  ASSERT_TRUE(all);
  // One library entry plus the twenty built-in files.
  ASSERT_EQ(all->size(), 21u);
  EXPECT_EQ(all->front(), "icons/library/chevron.svg");
  EXPECT_EQ((*all)[1], "icons/phosphor/arrow-clockwise.svg");
  // The built-in files are not in alphabetical order: check.svg and house.svg would both sort
  // before plus.svg, yet just one file stands between it and arrow-clockwise.svg.
  EXPECT_EQ((*all)[3], "icons/phosphor/plus.svg");
  // The prefix is matched as plain text and may stop in the middle of a file name.
  auto s = assets.list("icons/phosphor/s");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (std::vector<std::string>{"icons/library/chevron.svg", "icons/phosphor/shield-check.svg",
                                          "icons/phosphor/sparkle.svg", "icons/phosphor/squares-four.svg"}));
  EXPECT_EQ(assets.list("")->size(), 21u);
  // Set after assets was built and still seen by it, so assets works on this very object and must
  // not outlive it. A library failure fails the whole listing; the built-in files are not returned
  // on their own.
  library.list_error = "library broken";
  auto failed = assets.list("icons/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "library broken");
}

TEST(Icons, EveryAppIconNamesAServedFileAndRendersInItsColour) {
  qt_app();
  // The cast relies on the AppIcon values running from 0 to kAppIconCount - 1 without gaps.
  for (std::size_t value = 0; value < kAppIconCount; ++value) {
    const auto icon = static_cast<AppIcon>(value);
    SCOPED_TRACE(std::string(app_icon_path(icon)));
    EXPECT_TRUE(builtin_icon_bytes(app_icon_path(icon)).has_value());
  }
  EXPECT_EQ(app_icon_path(AppIcon::House), "icons/phosphor/house.svg");
  EXPECT_EQ(app_icon_path(AppIcon::Check), "icons/phosphor/check.svg");
  const QImage image = render_icon(AppIcon::SquaresFour, QColor(0x00, 0x84, 0x65), 64).toImage();
  int coloured = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Edge pixels are blended and only partly opaque, so the exact colour is compared on fully
      // opaque pixels alone.
      if (pixel.alpha() == 255) {
        ++coloured;
        EXPECT_EQ(pixel.rgb(), QColor(0x00, 0x84, 0x65).rgb());
      }
    }
  }
  // Without this a blank image would pass, as the loop would have found nothing to compare.
  EXPECT_GT(coloured, 100);
}

TEST(LanguageSelect, OptionsFollowTheTableAndMatchQueries) {
  const auto options = language_select::language_options();
  ASSERT_EQ(options.size(), 11u);
  EXPECT_EQ(*options[0].code, "en");
  EXPECT_EQ(*options[0].label, "\U0001F1FA\U0001F1F8 English");
  EXPECT_EQ(*options[10].label, "\U0001F1F7\U0001F1FA Russian");
  EXPECT_EQ(options[2].display_title(), "\U0001F1E8\U0001F1F3 Chinese (Simplified)");
  const auto copy = options[3];
  // Copies of an option point at the same strings, so copying one does not duplicate its texts.
  EXPECT_EQ(copy.code.get(), options[3].code.get());  // shared texts

  auto codes = [&](const char* query) {
    std::vector<std::string> out;
    // The filter returns positions in options, in table order; they are turned into codes to make
    // the expected lists readable.
    for (std::size_t index : language_select::filter_options(options, query)) out.push_back(*options[index].code);
    return out;
  };
  // Queries are trimmed, ignore case and match inside both code and name. "an" finds Japanese,
  // Korean and Spanish by name but the two Chinese entries by "Hans" and "Hant" in their codes. A
  // query of nothing but blanks matches the whole table.
  const struct {
    const char* query;
    std::vector<std::string> codes;
  } cases[] = {
      {" RU ", {"ru"}},
      {"an", {"ja", "zh-Hans", "zh-Hant", "ko", "es", "de", "it", "ru"}},
      {"hans", {"zh-Hans"}},
      {"chinese", {"zh-Hans", "zh-Hant"}},
      {" \t ", {"en", "ja", "zh-Hans", "zh-Hant", "ko", "es", "fr", "de", "it", "pt", "ru"}},
      {"xyz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(codes(c.query), c.codes);
  }
  EXPECT_EQ(language_select::initial_selection(options, "zh-Hant"), 3u);
  // Unlike the filter, the initial selection needs the exact code, case included.
  EXPECT_EQ(language_select::initial_selection(options, "ZH-HANS"), std::nullopt);
  EXPECT_EQ(language_select::initial_selection(options, "xx"), std::nullopt);
  EXPECT_EQ(language_select::display_label_with_flag("xx"), "xx");
}

TEST(ThemePicker, FiltersAndSelectsTheCurrentTheme) {
  qt_app();
  UiContext context;
  // The themes have to be registered before a delegate is built from the context, since that is
  // where it gets its names.
  ASSERT_TRUE(register_component_themes(context));
  theme_picker::ThemePickerDelegate dark(ThemeMode::Dark, context, "One Dark");
  EXPECT_EQ(dark.filtered_names().size(), 9u);
  EXPECT_EQ(dark.selected_index(), 4u);

  dark.match_query("  DARK ");
  EXPECT_EQ(dark.filtered_names(), (std::vector<std::string>{"Gruvbox Dark", "One Dark", "Quimbral Dark"}));
  // The index counts within the filtered rows: One Dark was at 4 in the full list and is at 1
  // among these three.
  EXPECT_EQ(dark.selected_index(), 1u);
  dark.match_query("tokyo");  // hides the current theme: the first remaining row
  EXPECT_EQ(dark.selected_index(), 0u);
  dark.match_query("nothing here");
  EXPECT_TRUE(dark.filtered_names().empty());
  EXPECT_EQ(dark.selected_index(), std::nullopt);
  dark.match_query("");
  // The current theme is remembered by name while a query hides it, so clearing the query brings
  // back index 4.
  EXPECT_EQ(dark.selected_index(), 4u);

  theme_picker::ThemePickerDelegate light(ThemeMode::Light, context, "Removed Theme");
  // An unknown theme puts the highlight on row 0, but no row may claim to be the selected theme,
  // as the loop below checks.
  EXPECT_EQ(light.selected_index(), 0u);
  for (std::size_t row = 0; row < light.filtered_names().size(); ++row) {
    // The row comes back without a parent, so the caller owns it.
    std::unique_ptr<QWidget> item(light.render_item(row, context));
    EXPECT_FALSE(item->accessibleName().endsWith(". Selected"));
  }
  light.reset("Quimbral Light");
  EXPECT_EQ(light.selected_index(), 3u);
}

TEST(ThemePicker, RowsCarryStableIdsAndLabels) {
  qt_app();
  UiContext context;
  // This form takes its names directly, so no themes need registering in the context.
  theme_picker::ThemePickerDelegate light(ThemeMode::Light,
                                          {"Catppuccin Latte", "One Light", "Quimbral Light", "Café"}, "One Light");
  std::unique_ptr<QWidget> selected(light.render_item(1, context));
  EXPECT_EQ(selected->objectName(), "theme-picker-light-one-light");
  EXPECT_EQ(selected->accessibleName(), "Light theme option: One Light. Selected");
  EXPECT_TRUE(selected->inherits("QAbstractButton"));
  std::unique_ptr<QWidget> other(light.render_item(0, context));
  EXPECT_EQ(other->accessibleName(), "Light theme option: Catppuccin Latte");
  std::unique_ptr<QWidget> accented(light.render_item(3, context));
  // The accented letter is not kept in the id; a hyphen takes its place.
  EXPECT_EQ(accented->objectName(), "theme-picker-light-caf-");
  // Row 4 is one past the last of the four names and gives null instead of a widget.
  EXPECT_EQ(light.render_item(4, context), nullptr);
  EXPECT_EQ(*light.name_at(2), "Quimbral Light");

  theme_picker::ThemePickerDelegate dark(ThemeMode::Dark, {"One Light"}, "");
  std::unique_ptr<QWidget> dark_row(dark.render_item(0, context));
  EXPECT_EQ(dark_row->objectName(), "theme-picker-dark-one-light");  // the mode keeps the lists apart
  // Ids do not tell similar names apart: case is dropped, and spaces and punctuation end up like
  // hyphens.
  EXPECT_EQ(dark.item_id("One  Light!"), dark.item_id("one--light-"));

  std::unique_ptr<QWidget> empty(light.render_empty(context));
  EXPECT_EQ(static_cast<QLabel*>(empty.get())->text(), "No matches");
}

}  // namespace
}  // namespace qm::ui

namespace qm::ui {
namespace {

TEST(ThemePicker, RendersItsRowsInTheActiveTheme) {
  qt_app();
  UiContext context;
  context.root_font_px = 14;
  ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Light, "Catppuccin Latte", "Quimbral Dark"}, nullptr, context));
  theme_picker::ThemePickerDelegate light(ThemeMode::Light, context, "Catppuccin Latte");
  QFrame* list = design::make_box(design::Axis::Column, 2);
  // Here the rows are handed to the list's layout box, so they are not wrapped in a unique_ptr as
  // in the tests above.
  for (std::size_t row = 0; row < light.filtered_names().size(); ++row) design::add_child(list, light.render_item(row, context));
  const QString path = QDir::temp().filePath("qm-ui-render/theme-picker-light.png");
  // Created up front because saving an image does not create missing folders.
  QDir().mkpath(QDir::temp().filePath("qm-ui-render"));
  ASSERT_TRUE(design::render_element_png(list, QSize(300, 0), path, context));
  // Loaded back from disk, so the check covers the file as written. If it could not be read,
  // pixelColor() would give an invalid colour and the comparison would fail.
  const QImage image(path);
  EXPECT_EQ(image.pixelColor(1, 1), QColor(0xEF, 0xF1, 0xF5));  // Latte's base
}

}  // namespace
}  // namespace qm::ui
