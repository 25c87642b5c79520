/*
 * Turns the saved appearance settings into the running theme. apply_settings_theme drives the
 * work: it registers the built-in sets, resolves a light and a dark theme with a fallback for
 * each, picks the mode, writes the pair into the context's theme, then installs the style and
 * repaints. DesktopFollower is a process-wide object holding the desktop's last palette and the
 * last applied settings; when the desktop's mode changes it calls back into apply_settings_theme.
 * It must be created before ThemeStyle::install replaces the application palette, and after the Qt
 * application object exists.
 */
#include "ui/theme_catalog.h"
#include "ui/theme_desktop_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include "log/log.h"
#include "ui/theme_binding.h"
#include "ui/theme_style.h"

namespace qm::ui {
namespace {

constexpr std::string_view kLogTarget = "quimbral_desktop_vexa::ui::theme_catalog";
// Present exactly when the first two sets loaded; its absence means registration must run again.
constexpr std::string_view kRegistrationMarker = "One Dark";

// Merges several lambdas into one callable, so std::visit picks the overload by the alternative's
// type. An alternative added to the variant without a lambda here fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string ThemeCatalogError::message() const {
  return std::visit(Overloaded{
                        [](const LoadFailed& e) {
                          // A missing gruvbox resource reads "failed to load qm-ui theme gruvbox:
                          // resource not found".
                          return "failed to load " + std::string(kThemeRegistryName) + " theme " + e.file_name + ": " +
                                 e.error;
                        },
                        [](const UnknownTheme& e) { return "unknown theme: " + e.name; },
                        [](const ModeMismatch& e) {
                          return "theme " + e.name + " has " + std::string(theme_mode_name(e.actual)) + " mode but " +
                                 std::string(theme_mode_name(e.expected)) + " mode was expected";
                        },
                    },
                    kind);
}

const std::vector<BuiltinThemeSet>& builtin_theme_sets() {
  // Built on the first call and kept until exit, so the returned reference stays valid for callers
  // that hold it.
  static const std::vector<BuiltinThemeSet> sets = {
      {"quimbral", ":/themes/quimbral.json"}, {"one", ":/themes/one.json"},
      {"catppuccin", ":/themes/catppuccin.json"}, {"gruvbox", ":/themes/gruvbox.json"},
      {"tokyonight", ":/themes/tokyonight.json"},
  };
  return sets;
}

Result<void, ThemeCatalogError> register_component_themes(UiContext& context) {
  if (context.registry.find(kRegistrationMarker) != nullptr) return {};
  return register_theme_sets(context, builtin_theme_sets());
}

Result<void, ThemeCatalogError> register_theme_sets(UiContext& context, const std::vector<BuiltinThemeSet>& sets) {
  for (const auto& set : sets) {
    // A string_view need not end in a null byte, so its size is passed along.
    QFile file(QString::fromUtf8(set.resource_path.data(), static_cast<qsizetype>(set.resource_path.size())));
    if (!file.open(QIODevice::ReadOnly)) {
      return Err{ThemeCatalogError{ThemeCatalogError::LoadFailed{std::string(set.file_name), "resource not found"}}};
    }
    const QByteArray bytes = file.readAll();
    // The view points into `bytes`, which lives only until the end of this iteration.
    auto loaded = context.registry.load_theme_set(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!loaded) {
      return Err{ThemeCatalogError{ThemeCatalogError::LoadFailed{std::string(set.file_name), loaded.error().message()}}};
    }
  }
  return {};
}

Result<const ThemeConfig*, ThemeCatalogError> selected_theme(const ThemeRegistry& registry, std::string_view name,
                                                             ThemeMode mode) {
  const ThemeConfig* theme = registry.find(name);
  if (theme == nullptr) return Err{ThemeCatalogError{ThemeCatalogError::UnknownTheme{std::string(name)}}};
  // A saved name can exist and still be wrong for its slot: "One Dark" saved as the light theme
  // would be found here and, being dark, end as ModeMismatch rather than UnknownTheme.
  if (theme->mode != mode) {
    return Err{ThemeCatalogError{ThemeCatalogError::ModeMismatch{std::string(name), mode, theme->mode}}};
  }
  return theme;
}

Result<const ThemeConfig*, ThemeCatalogError> selected_theme_or_default(const ThemeRegistry& registry,
                                                                        std::string_view requested,
                                                                        std::string_view default_name, ThemeMode mode) {
  auto found = selected_theme(registry, requested, mode);
  if (found) return found;
  const std::string user_event = "Saved theme \"" + std::string(requested) + "\" is unavailable; using \"" +
                                 std::string(default_name) + "\".";
  // Logged before the default is looked up, so the warning appears even if that lookup fails as
  // well.
  log::warn(kLogTarget, "Saved theme not found; applied the default",
            {{"operation", "theme_resolve"},
             {"requested", requested},
             {"fallback", default_name},
             {"error", found.error().message()},
             {"user_event", user_event}});
  // The default passes the same name and mode checks, and there is no second fallback: its error
  // goes to the caller.
  return selected_theme(registry, default_name, mode);
}

namespace {

// Works on lightness from 0 to 255: a window of 30 with text of 220 is Dark, 240 with 20 is Light,
// and equal values count as Light.
ThemeMode palette_mode(const QPalette& palette) {
  // A dark appearance draws light text on a dark window; comparing the two is robust against
  // mid-grey window colours.
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
             ? ThemeMode::Dark
             : ThemeMode::Light;
}

// The platform's palette under the application's: Qt resolves an empty application palette to
// it. Costs two palette changes of every widget, so it runs only when the desktop says its
// theme changed.
QPalette read_platform_palette() {
  const QPalette ours = QGuiApplication::palette();
  QGuiApplication::setPalette(QPalette());
  // Has to be read between the two setPalette calls; after the second one palette() gives the
  // application's own colours again.
  QPalette platform = QGuiApplication::palette();
  QGuiApplication::setPalette(ours);
  return platform;
}

// Follows the desktop's live appearance change while the appearance setting is System: the
// application filter sees the desktop's ThemeChange (sent to every window) and re-applies the
// saved pair once per change.
class DesktopFollower final : public QObject {
 public:
  static DesktopFollower& instance() {
    // Created once and never deleted, so the event filter stays installed for the life of the
    // application.
    static auto* follower = [] {
      auto* made = new DesktopFollower;
      made->desktop_ = QGuiApplication::palette();  // before the theme's palette replaces it
      QCoreApplication::instance()->installEventFilter(made);
      return made;
    }();
    return *follower;
  }

  void follow(const ThemeSettings& settings, UiContext& context) {
    // The settings are copied, so the caller's object may go away. When the call comes from
    // desktop_changed, `settings` is settings_ itself and this is a harmless self-assignment.
    settings_ = settings;
    context_ = &context;
    // context_ is a bare pointer; alive_ becomes null when the context's lifetime object is
    // destroyed, and desktop_changed checks it before using context_.
    alive_ = context.lifetime();
  }
  [[nodiscard]] const QPalette& desktop_palette() const { return desktop_; }
  std::function<QPalette()> platform_palette = read_platform_palette;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // With three windows, three ThemeChange events arrive but only the first queues a call,
    // because pending_ stays set until that call runs. reading_ ignores events that arrive while
    // the platform palette is being read, which itself swaps the application palette. The event is
    // never swallowed; the base class result is returned.
    if (event->type() == QEvent::ThemeChange && !pending_ && !reading_) {
      pending_ = true;
      QMetaObject::invokeMethod(this, [this] { desktop_changed(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void desktop_changed() {
    pending_ = false;
    reading_ = true;
    // Refreshed even when the appearance is not System, so a later switch to System starts from
    // the current desktop palette.
    desktop_ = platform_palette();
    reading_ = false;
    if (alive_.isNull() || context_ == nullptr || settings_.appearance != ThemeAppearance::System) return;
    // A palette change within the same mode, say from one dark desktop theme to another, needs no
    // new theme.
    if (palette_mode(desktop_) == context_->theme.mode()) return;
    // The null window makes this repaint every top-level window.
    if (auto applied = apply_settings_theme(settings_, nullptr, *context_); !applied) {
      log::warn(kLogTarget, "Desktop theme change not followed",
                {{"operation", "theme_follow"}, {"error", applied.error().message()}});
    }
  }

  QPalette desktop_;
  ThemeSettings settings_;
  UiContext* context_ = nullptr;
  QPointer<const QObject> alive_;
  bool pending_ = false;
  bool reading_ = false;
};

}  // namespace

void set_platform_palette_source(std::function<QPalette()> source) {
  // Swaps only the reader; desktop_ keeps its value until the next ThemeChange event.
  DesktopFollower::instance().platform_palette = source ? std::move(source) : read_platform_palette;
}

ThemeMode system_theme_mode(const QWidget* window) {
  // Once the theme's palette is the application's, the desktop's is the one last read from
  // the platform.
  if (ThemeStyle::active() != nullptr) return palette_mode(DesktopFollower::instance().desktop_palette());
  // Reached only while ThemeStyle is not the application's style; after that the `window` argument
  // has no effect on the mode.
  return palette_mode(window != nullptr ? window->palette() : QGuiApplication::palette());
}

Result<void, ThemeCatalogError> apply_settings_theme(const ThemeSettings& settings, QWidget* window,
                                                     UiContext& context) {
  (void)DesktopFollower::instance();  // reads the desktop's palette before the theme's replaces it
  if (auto registered = register_component_themes(context); !registered) return Err{registered.error()};
  // Both themes are resolved whatever the appearance, since the pair is set as a whole. An
  // unusable dark name therefore logs its warning in light mode too.
  auto light = selected_theme_or_default(context.registry, settings.light_theme, kDefaultLightTheme, ThemeMode::Light);
  if (!light) return Err{light.error()};
  auto dark = selected_theme_or_default(context.registry, settings.dark_theme, kDefaultDarkTheme, ThemeMode::Dark);
  if (!dark) return Err{dark.error()};

  ThemeMode mode = ThemeMode::Light;
  switch (settings.appearance) {
    case ThemeAppearance::Light: mode = ThemeMode::Light; break;
    case ThemeAppearance::Dark: mode = ThemeMode::Dark; break;
    case ThemeAppearance::System: mode = system_theme_mode(window); break;
  }

  // No step above writes to the theme and no step below returns an error, which is what keeps the
  // active theme intact on failure. New steps that can fail belong above this line.
  Theme& theme = context.theme;
  // The first star unwraps the Result, the second follows the registry's pointer.
  theme.set_pair(**light, **dark);
  theme.change(mode, context.registry);
  // The program's own presentation values win over whatever the chosen theme says.
  theme.font_family = ".SystemUIFont";
  theme.mono_font_family = "Menlo";
  theme.radius = 6;
  theme.radius_lg = 8;
  theme.list_active_highlight = false;

  // Takes its palette from the theme, so it comes after the last theme write and before the
  // repaint below.
  ThemeStyle::install(context);
  // Recorded only on success: after a failed call the follower keeps the settings applied before.
  DesktopFollower::instance().follow(settings, context);
  if (window != nullptr) {
    restyle_tree(window);
  } else {
    restyle_all_windows();
  }
  return {};
}

std::vector<std::string> available_theme_names(const UiContext& context, ThemeMode mode) {
  const auto defaults = context.registry.default_theme_names();
  std::vector<std::string> names;
  for (const ThemeConfig* theme : context.registry.sorted_themes()) {
    if (theme->mode != mode) continue;
    // Compares exact names and only hides these themes from the list; selected_theme does not
    // consult this filter. The names are copied out, so the result does not depend on the registry
    // afterwards.
    if (std::find(defaults.begin(), defaults.end(), theme->name) != defaults.end()) continue;
    names.push_back(theme->name);
  }
  return names;
}

}  // namespace qm::ui
