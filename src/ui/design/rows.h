#pragma once
// Rows and notices: the finished elements stacked inside a production_group.
#include <cstdint>
#include <string_view>

#include <QWidget>

#include "core/permission_status.h"
#include "ui/theme.h"

namespace qm::ui::design {

using core::PermissionStatus;
using core::permission_status_label;

// Lower-cases ASCII A to Z and turns each blank into "-"; every other byte stays.
[[nodiscard]] std::string info_row_slug(std::string_view label);

[[nodiscard]] QWidget* settings_like_row(std::string_view id, std::string_view title, std::string_view description,
                                         bool divider, QWidget* trailing, UiContext& context);
[[nodiscard]] QWidget* settings_like_row_with_detail_warning(std::string_view id, std::string_view title,
                                                             std::string_view detail, bool warning, bool divider,
                                                             QWidget* trailing, UiContext& context);
[[nodiscard]] QWidget* settings_value_row(std::string_view id, std::string_view title, std::string_view value,
                                          std::string_view detail, bool divider, UiContext& context);
[[nodiscard]] QWidget* startup_next_step_row(std::string_view id, std::string_view label, std::string_view text,
                                             UiContext& context);
[[nodiscard]] QWidget* permission_gate_row(std::string_view id, std::string_view title, std::string_view description,
                                           PermissionStatus status, bool divider, QWidget* action, UiContext& context);
// The value is cut to `value_max_lines` lines (0: as many as it needs).
[[nodiscard]] QWidget* info_row_with_id(std::string_view id_prefix, std::string_view label, std::string_view value,
                                        UiContext& context, int value_max_lines = 2);
[[nodiscard]] QWidget* warning_notice(std::string_view id, QWidget* icon, std::string_view message,
                                      UiContext& context);

}  // namespace qm::ui::design
