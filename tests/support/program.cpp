/*
 * Builds the program in start-up's order: the settings file, the environment, the stores, the
 * bridge over them and last the window over the bridge's sources. Those sources can be changed
 * twice on the way to the window, first by the `ready` wrappers and then by the test's own
 * `edit_sources`. Clicks and shows end by settling the manual `main` executor, so a test sees
 * their results on return. Teardown runs the other way, since each layer refers to the one below.
 */
#include "program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "files.h"

namespace qm::testing {

Program::Program(ProgramOptions options) : Program(std::make_unique<ui::UiContext>(), nullptr, std::move(options)) {}

Program::Program(ui::UiContext& context, ProgramOptions options) : Program(nullptr, &context, std::move(options)) {}

// `own_ui_` is declared before `ui`, so it is already set when the reference binds to it.
Program::Program(std::unique_ptr<ui::UiContext> own, ui::UiContext* context, ProgramOptions options)
    : own_ui_(std::move(own)),
      ui(context ? *context : *own_ui_),
      edit_sources_(std::move(options.edit_sources)),
      ready_(options.ready) {
  if (own_ui_) {
    EXPECT_TRUE(ui::register_component_themes(ui));
  }
  const std::filesystem::path settings_path = dir / "settings.json";
  if (options.settings_text) write_file(settings_path, *options.settings_text);
  // The settings file in the program's folder, then the options' variables; no other variable.
  struct ProgramEnv final : boot::BootEnvSource {
    ProgramEnv(const std::filesystem::path& settings_path, const ProgramOptions& options)
        : settings_path(settings_path), options(options) {}
    const std::filesystem::path& settings_path;
    const ProgramOptions& options;
    std::optional<std::string> variable(const char* name) const override {
      // Tested before the map, so an entry of the same name in `options.env` has no effect.
      if (std::string(name) == "QUIMBRAL_VEXA_SETTINGS_PATH") return settings_path.string();
      if (const auto found = options.env.find(name); found != options.env.end()) return found->second;
      return std::nullopt;
    }
  };
  const auto boot = boot::BootEnv::from_env(ProgramEnv(settings_path, options));
  boot::UiThemeApplier saved_theme(ui);
  boot::ThemeApplier* const apply_theme = options.saved_theme == SavedTheme::Applied ? &saved_theme : nullptr;
  core::Executor& background = options.background ? *options.background : pool;
  stores = boot::Stores::build(boot, main, background, permissions, url_opener, lookup_desktop.desktop(), apply_theme,
                               std::move(options.service_backend));
  // The bridge and window are still null here, so the callback may use the stores but not root(),
  // find() or click().
  if (options.edit_stores) options.edit_stores(*this);
  bridge = std::make_unique<boot::WindowBridge>(
      *stores,
      boot::WindowDesktop{
          .clipboard = clipboard, .save_dialog = save_dialog, .url_opener = *url_opener, .start_at_login = nullptr},
      debug::DebugEventFeed{}, std::chrono::steady_clock::now());
  if (ready_) {
    // Every stage the window sees is a fresh Ready one.
    const ui::PageSources stored = bridge->sources();
    ready_shell_ = std::make_unique<EditedSource<ui::ShellSnapshot>>(
        stored.shell, [](ui::ShellSnapshot& shell) { shell.ready = true; });
    ready_startup_ = std::make_unique<EditedSource<startup::StartupSnapshot>>(
        stored.startup, [](startup::StartupSnapshot& startup) {
          // Cleared whole first, so that nothing of the real start-up's state shows beside the
          // Ready stage.
          startup = {};
          startup.stage = startup::StartupStageKind::Ready;
        });
    ready_settings_ = std::make_unique<EditedSource<ui::SettingsPanelSnapshot>>(
        stored.settings, [](ui::SettingsPanelSnapshot& panel) {
          // Takes the permissions from a default snapshot, the same values the start-up source
          // above hands out, so the two agree. The casts rely on both enums numbering their
          // statuses alike.
          const startup::StartupSnapshot ready;
          panel.screen_recording = static_cast<ui::design::PermissionStatus>(ready.screen_recording);
          panel.accessibility = static_cast<ui::design::PermissionStatus>(ready.accessibility);
        });
  }
  if (options.build_window) window = make_window();
}

Program::~Program() {
  // Spelled out because member order alone would destroy the ready sources, declared last, before
  // the window that reads them. They in turn refer to the bridge's sources, so they go before the
  // bridge.
  window.reset();
  ready_shell_.reset();
  ready_startup_.reset();
  ready_settings_.reset();
  bridge.reset();
  stores.reset();
}

ui::PageSources Program::window_sources() {
  ui::PageSources sources = bridge->sources();
  if (!ready_) return sources;
  return {.shell = *ready_shell_,
          .startup = *ready_startup_,
          .home = sources.home,
          .lookup = sources.lookup,
          .history = sources.history,
          .dictionary = sources.dictionary,
          .settings = *ready_settings_,
          .debug = sources.debug,
          .feedback = sources.feedback};
}

std::unique_ptr<ui::MainWindow> Program::make_window() {
  const ui::PageSources sources = window_sources();
  // The edit comes after the `ready` wrappers, so it receives the Ready sources and can still
  // replace them.
  return std::make_unique<ui::MainWindow>(edit_sources_ ? edit_sources_(sources) : sources, bridge->actions(), ui);
}

void Program::click(const std::string& id) {
  // Qualified, because the member of the same name would hide the free function.
  qm::testing::click(root(), id);
  settle();
}

void Program::settle() { qm::testing::settle(main); }

void Program::show(QSize size) {
  root()->resize(size);
  root()->show();
  settle();
}

void Program::save_screenshot(const std::string& name) {
  // With no screenshot folder set, the window is neither resized nor shown.
  if (!screenshot_dir()) return;
  show();
  qm::testing::save_screenshot(root(), name);
}

}  // namespace qm::testing
