#pragma once
// The main window's tabs and the debug-unlock gesture: plain values, no widgets. Any thread; a
// gesture belongs to the thread that records its clicks.
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/app_version.h"
#include "ui/icons.h"

namespace qm::ui {

enum class MainTab : std::uint8_t { Home = 0, Lookup = 1, History = 2, Dictionary = 3, Settings = 4, Debug = 5 };

struct MainTabInfo {
  MainTab tab;
  std::string_view name;
  std::string_view id;
  AppIcon icon;
};

inline constexpr std::array<MainTabInfo, 6> kMainTabs = {{
    {MainTab::Home, "Home", "tab-home", AppIcon::House},
    {MainTab::Lookup, "Lookup", "tab-lookup", AppIcon::Translate},
    {MainTab::History, "History", "tab-history", AppIcon::ClockCounterClockwise},
    {MainTab::Dictionary, "Dictionary", "tab-dictionary", AppIcon::Books},
    {MainTab::Settings, "Settings", "tab-settings", AppIcon::Gear},
    {MainTab::Debug, "Debug", "tab-debug", AppIcon::Terminal},
}};
// The sidebar lists the first five; Debug is reached through "Open Debug" only.
inline constexpr std::size_t kSidebarTabCount = 5;

[[nodiscard]] inline const MainTabInfo& tab_info(MainTab tab) { return kMainTabs[static_cast<std::size_t>(tab)]; }

inline constexpr std::string_view kAppVersion = core::kAppVersion;

// Five clicks on the version label within three seconds unlock the Debug tools for this run.
class VersionClickGesture {
 public:
  static constexpr std::size_t kClicks = 5;
  static constexpr std::chrono::milliseconds kWindow{3000};
  using TimePoint = std::chrono::steady_clock::time_point;

  // True when this click completes the gesture (the clicks are then forgotten).
  bool record(TimePoint now) {
    std::erase_if(clicks_, [&](TimePoint t) { return now - t > kWindow; });
    clicks_.push_back(now);
    if (clicks_.size() < kClicks) return false;
    clicks_.clear();
    return true;
  }
  [[nodiscard]] std::size_t pending() const { return clicks_.size(); }

 private:
  std::vector<TimePoint> clicks_;
};

}  // namespace qm::ui
