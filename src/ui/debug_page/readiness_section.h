#pragma once
// The Debug page's last section: how this run was started, the copy and link actions, and the
// release checklist of nine desktop capabilities. A pure render; the model is rebuilt per render.
// Main thread only.
#include <functional>
#include <string>
#include <string_view>

#include <QWidget>

#include "ui/theme.h"

namespace qm::ui {

struct ReadinessModel {
  std::string startup_to_window;
  std::string executable_size;
  std::string app_bundle_size;
  std::string launch_context;
  std::string last_event;  // "No events yet." when the feed is empty
  bool operator==(const ReadinessModel&) const = default;
};

struct ReadinessActions {
  std::function<void()> copy_readiness_summary;
  std::function<void()> open_project_link;
};

// The reference framework the checklist's baseline column compares against.
inline constexpr std::string_view kReadinessReferenceFramework = "Reference framework";

// Lower-cases ASCII letters, keeps digits and turns every other byte into one "-".
[[nodiscard]] std::string readiness_slug(std::string_view capability);

[[nodiscard]] QWidget* render_readiness_section(const ReadinessModel& model, const ReadinessActions& actions,
                                                UiContext& context);

}  // namespace qm::ui
