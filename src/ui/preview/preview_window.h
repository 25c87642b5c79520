#pragma once
// The developer preview windows: one top-level window per PreviewKind with a toolbar and a
// scrolling canvas that holds that kind's gallery, drawn from fixtures through the real render
// functions. Sample controls only count and log; nothing here touches a store, the clipboard,
// the service or the history. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QPointer>
#include <QWidget>

#include "ui/preview/preview_kind.h"
#include "ui/theme.h"

class QScrollArea;

namespace qm::ui {

// Where the galleries' sample controls report; the preview window is one, tests have their own.
class PreviewActionSink {
 public:
  virtual ~PreviewActionSink() = default;
  // A sample button of the components gallery: counted, logged.
  virtual void record_element_action(std::string_view action) = 0;
  // A button of a lookup or account specimen: logged, not counted.
  virtual void record_surface_action(std::string_view surface, std::string_view action) = 0;
  // The components gallery's sample switch.
  virtual void set_ai_context_checked(bool checked) = 0;
};

// The galleries. Each returns a new element the caller owns.
[[nodiscard]] QWidget* render_ui_sections(std::uint64_t action_count, bool ai_context_checked,
                                          PreviewActionSink& sink, UiContext& context);
[[nodiscard]] QWidget* render_lookup_gallery(PreviewActionSink& sink, UiContext& context);
[[nodiscard]] QWidget* render_pages_sections(PreviewActionSink& sink, UiContext& context);

class PreviewWindow final : public PreviewActionSink {
 public:
  PreviewWindow(PreviewKind kind, UiContext& context);
  ~PreviewWindow() override;
  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  [[nodiscard]] QWidget* window() const { return window_; }
  [[nodiscard]] PreviewKind kind() const { return kind_; }
  [[nodiscard]] std::uint64_t action_count() const { return action_count_; }
  [[nodiscard]] bool ai_context_checked() const { return ai_context_checked_; }

  void record_element_action(std::string_view action) override;
  void record_surface_action(std::string_view surface, std::string_view action) override;
  void set_ai_context_checked(bool checked) override;
  void close_window();

 private:
  void render_canvas();

  PreviewKind kind_;
  UiContext& context_;
  QPointer<QWidget> window_;
  QWidget* canvas_ = nullptr;
  std::uint64_t action_count_ = 0;
  bool ai_context_checked_ = true;
};

// The application id of a kind's window: the base id and the kind's suffix.
inline constexpr std::string_view kAppIdBase = "com.quimbral.desktop-vexa";
[[nodiscard]] std::string preview_app_id(PreviewKind kind);

// The last preview window opened per kind. Opening a kind again closes the previous one of
// that kind. A window that cannot be made is logged and refused; the program goes on.
class PreviewWindows {
 public:
  // Makes the window of a kind; null when it cannot be made.
  using Factory = std::function<std::unique_ptr<PreviewWindow>(PreviewKind)>;
  // Without a factory, the real preview windows (none without a GUI application).
  explicit PreviewWindows(UiContext& context, Factory factory = {});
  ~PreviewWindows();

  // Refused (and logged) while `unlocked` is false. True when a window was opened.
  bool open(PreviewKind kind, bool unlocked);
  // The kind's live window, or null (never opened, closed, or replaced).
  [[nodiscard]] PreviewWindow* window(PreviewKind kind) const;
  [[nodiscard]] std::size_t open_count() const;

 private:
  UiContext& context_;
  Factory factory_;
  std::array<std::unique_ptr<PreviewWindow>, 3> windows_;
};

}  // namespace qm::ui
