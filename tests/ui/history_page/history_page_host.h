#pragma once
// The History page offscreen over one stored history, as the page tests and the screenshot tool
// draw it: the history's verbs recorded over the stored state, a scripted save dialog and
// clipboard, and a re-render whenever the page asks, at a fixed now.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_snapshot.h"
#include "history_page_fixture.h"
#include "platform/fake/scripted_clipboard.h"
#include "platform/save_dialog.h"
#include "ui/design/primitives.h"
#include "ui/design/render.h"
#include "ui/history_page/history_page.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"

namespace qm::history::testing {

inline std::unique_ptr<ui::UiContext> themed_context(ui::ThemeAppearance appearance = ui::ThemeAppearance::Light) {
  auto context = std::make_unique<ui::UiContext>();
  context->root_font_px = 14;
  EXPECT_TRUE(ui::apply_settings_theme({appearance, "Quimbral Light", "Quimbral Dark"}, nullptr, *context));
  return context;
}

using qm::testing::lay_out;

// The history's verbs over the stored state, and the save dialog answering `destination`.
struct FakeActions final : history::HistoryCommands, platform::SaveDialog {
  HistoryState* state = nullptr;
  std::function<void()> changed;
  std::vector<std::string> calls;
  platform::ScriptedClipboard clipboard;
  std::optional<std::filesystem::path> destination;
  std::vector<std::filesystem::path> proposed;
  std::vector<platform::SaveRequest> requests;
  std::function<void(const HistoryExportResult&)> pending_export;

  void reload() override { calls.push_back("reload"); }
  void delete_entry(std::uint64_t id) override {
    calls.push_back("delete:" + std::to_string(id));
    (void)state->delete_entry(id);
    if (changed) changed();
  }
  void clear() override { calls.push_back("clear"); }
  std::optional<std::filesystem::path> choose_save_path(const platform::SaveRequest& request) override {
    requests.push_back(request);
    proposed.push_back(request.proposed);
    return destination;
  }
  void export_to(HistoryExportFormat format, std::filesystem::path path, ExportFinished finished) override {
    calls.push_back("export:" + std::string(history_export_label(format)) + ":" + path.filename().string());
    pending_export = std::move(finished);
  }
};

// The view of a stored history at a fixed now. `drawn`, when set, is called with each view the
// page reads (the host draws it and lays the window out); the host re-renders the page itself
// after each change of the history, so the change signal is not needed. The pictures asked for
// wait until deliver_images() reads them, as the history's worker would.
struct StoredHistoryView final : ui::HistoryPageSource {
  const HistoryState* state = nullptr;
  HistoryTime now;
  std::function<void(const ui::HistoryPageView&)> drawn;
  std::vector<std::pair<HistoryImageRequest, HistoryImageLoaded>> pending_images;
  std::vector<HistoryImageRequest> image_requests;  // every one asked for

  void load_image(HistoryImageRequest request, HistoryImageLoaded loaded) override {
    image_requests.push_back(request);
    pending_images.emplace_back(std::move(request), std::move(loaded));
  }
  // Reads every picture asked for and hands it over; how many it handed over.
  std::size_t deliver_images() {
    std::size_t delivered = 0;
    while (!pending_images.empty()) {
      auto pending = std::move(pending_images);
      pending_images.clear();
      for (auto& [request, loaded] : pending) {
        loaded(read_history_image(std::move(request)));
        ++delivered;
      }
    }
    return delivered;
  }
  [[nodiscard]] ui::HistoryPageView compute(const HistoryFilter& filter, std::optional<std::uint64_t> detail_id) const {
    ui::HistoryPageView view;
    view.page = page_snapshot(*state, filter, now);
    if (detail_id) view.detail = detail_snapshot(*state, *detail_id, now);
    return view;
  }
  ui::HistoryPageView view(const HistoryFilter& filter, std::optional<std::uint64_t> detail_id) override {
    ui::HistoryPageView view = compute(filter, detail_id);
    if (drawn) drawn(view);
    return view;
  }
  void subscribe(QObject&, std::function<void()>) override {}
};

// The page over one stored history, re-rendered whenever it asks, at a fixed now.
struct PageUnderTest {
  std::unique_ptr<StoredHistory> history;
  HistoryTime now;
  std::unique_ptr<ui::UiContext> context;
  FakeActions actions;
  StoredHistoryView source;
  std::unique_ptr<ui::HistoryPage> page;
  QWidget* window = nullptr;

  PageUnderTest(std::unique_ptr<StoredHistory> stored, HistoryTime at,
                ui::ThemeAppearance appearance = ui::ThemeAppearance::Light)
      : history(std::move(stored)), now(at), context(themed_context(appearance)) {
    actions.state = &history->state;
    actions.changed = [this] { render(); };
    source.state = &history->state;
    source.now = now;
    page = std::make_unique<ui::HistoryPage>(*context, source, actions, actions, actions.clipboard);
    // A view the page reads after its own filter or open entry changed is drawn as render() draws.
    source.drawn = [this](const ui::HistoryPageView& view) { draw(view); };
    window = ui::design::make_render_host(*context);
    window->layout()->setAlignment(Qt::Alignment());
    ui::design::add_child(window, page->widget());
    window->resize(1200, 820);
    window->show();
    render();
  }
  ~PageUnderTest() { delete window; }

  // Like the main window, skip a refresh whose view equals the last one drawn.
  bool skip_unchanged = false;
  std::optional<ui::HistoryPageView> last;

  void render() {
    draw(source.compute(page->filter(), page->detail_id()));
  }
  void draw(const ui::HistoryPageView& view) {
    if (skip_unchanged && last == view) return;
    page->refresh(view);
    last = view;
    lay_out(window);
  }
  QWidget* root() const { return page->widget(); }
  // Paints, hands over the pictures the paint asked for, and lays out, until no picture is on its
  // way: the page as a person sees it a moment later.
  void settle() {
    do {
      lay_out(window);
      (void)window->grab();
    } while (source.deliver_images() > 0);
    lay_out(window);
  }
  void save_screenshot(const std::string& name) {
    settle();
    qm::testing::save_screenshot(window, name);
  }
};

}  // namespace qm::history::testing
