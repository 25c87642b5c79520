/*
 * Names the preview windows and gives each kind its texts, usable at compile time. The label goes
 * into the log, title and subtitle into the window's heading, and the suffix into its application
 * id. PreviewWindows also uses the enumerator's value as an index into its slots.
 */
#pragma once
// The three developer preview windows.
#include <array>
#include <cstdint>
#include <string_view>

namespace qm::ui {

// The values index the window slots, so they must stay contiguous from 0. A new kind also has to
// enter kPreviewKinds, which open_count walks, and the switches below.
enum class PreviewKind : std::uint8_t { Ui = 0, Pages = 1, Lookup = 2 };
inline constexpr std::array<PreviewKind, 3> kPreviewKinds = {PreviewKind::Ui, PreviewKind::Pages, PreviewKind::Lookup};

// "UI", "Pages", "Lookup": what the events log in `kind`.
[[nodiscard]] constexpr std::string_view preview_kind_label(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::Ui: return "UI";
    case PreviewKind::Pages: return "Pages";
    case PreviewKind::Lookup: return "Lookup";
  }
  return "UI";
}
[[nodiscard]] constexpr std::string_view preview_kind_title(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::Ui: return "UI Preview";
    case PreviewKind::Pages: return "Pages Preview";
    case PreviewKind::Lookup: return "Lookup Preview";
  }
  return "UI Preview";
}
[[nodiscard]] constexpr std::string_view preview_kind_subtitle(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::Ui: return "Every owned control and primitive, across themes and states.";
    case PreviewKind::Pages: return "Product surfaces and account cards in every state.";
    case PreviewKind::Lookup: return "Every lookup overlay state at real overlay size.";
  }
  return "";
}
[[nodiscard]] constexpr std::string_view preview_kind_app_id_suffix(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::Ui: return ".preview-ui";
    case PreviewKind::Pages: return ".preview-pages";
    case PreviewKind::Lookup: return ".preview-lookup";
  }
  return ".preview-ui";
}

}  // namespace qm::ui
