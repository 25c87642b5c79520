#pragma once
// The colour keys the program reads from a theme, with the fallback themes' values. One line per
// key: the enumerator, the key as theme-set documents spell it, the light and the dark fallback.
// Neutral greys with a blue primary; every key has a value, so a theme set may list only the keys
// it cares about.
#define QM_THEME_COLOR_KEYS(X) \
  X(Background, "background", "#FFFFFF", "#0A0A0A") \
  X(Foreground, "foreground", "#0A0A0A", "#FAFAFA") \
  X(Border, "border", "#E5E5E5", "#262626") \
  X(InputBorder, "input.border", "#E5E5E5", "#262626") \
  X(Ring, "ring", "#2563EB", "#3B82F6") \
  X(Caret, "caret", "#0A0A0A", "#FAFAFA") \
  X(AccentBackground, "accent.background", "#F5F5F5", "#171717") \
  X(AccentForeground, "accent.foreground", "#171717", "#FAFAFA") \
  X(MutedBackground, "muted.background", "#F5F5F5", "#262626") \
  X(MutedForeground, "muted.foreground", "#737373", "#A3A3A3") \
  X(SidebarBackground, "sidebar.background", "#FAFAFA", "#0A0A0A") \
  X(SidebarBorder, "sidebar.border", "#E5E5E5", "#262626") \
  X(SidebarForeground, "sidebar.foreground", "#0A0A0A", "#FAFAFA") \
  X(SidebarPrimaryBackground, "sidebar.primary.background", "#2563EB", "#3B82F6") \
  X(SidebarPrimaryForeground, "sidebar.primary.foreground", "#FFFFFF", "#FFFFFF") \
  X(SidebarAccentBackground, "sidebar.accent.background", "#F5F5F5", "#171717") \
  X(SidebarAccentForeground, "sidebar.accent.foreground", "#171717", "#FAFAFA") \
  X(PopoverBackground, "popover.background", "#FFFFFF", "#0A0A0A") \
  X(PopoverForeground, "popover.foreground", "#0A0A0A", "#FAFAFA") \
  X(TitleBarBackground, "title_bar.background", "#FAFAFA", "#0A0A0A") \
  X(TitleBarBorder, "title_bar.border", "#E5E5E5", "#262626") \
  X(PrimaryBackground, "primary.background", "#2563EB", "#3B82F6") \
  X(PrimaryForeground, "primary.foreground", "#FFFFFF", "#FFFFFF") \
  X(PrimaryHoverBackground, "primary.hover.background", "#1D4ED8", "#2563EB") \
  X(PrimaryActiveBackground, "primary.active.background", "#1E40AF", "#1D4ED8") \
  X(SecondaryBackground, "secondary.background", "#F5F5F5", "#262626") \
  X(SecondaryForeground, "secondary.foreground", "#171717", "#FAFAFA") \
  X(SecondaryHoverBackground, "secondary.hover.background", "#E5E5E5", "#404040") \
  X(SecondaryActiveBackground, "secondary.active.background", "#D4D4D4", "#525252") \
  X(DangerBackground, "danger.background", "#DC2626", "#EF4444") \
  X(DangerForeground, "danger.foreground", "#FFFFFF", "#FFFFFF") \
  X(DangerHoverBackground, "danger.hover.background", "#B91C1C", "#DC2626") \
  X(DangerActiveBackground, "danger.active.background", "#991B1B", "#B91C1C") \
  X(SuccessBackground, "success.background", "#16A34A", "#22C55E") \
  X(SuccessForeground, "success.foreground", "#FFFFFF", "#0A0A0A") \
  X(SuccessHoverBackground, "success.hover.background", "#15803D", "#16A34A") \
  X(SuccessActiveBackground, "success.active.background", "#166534", "#15803D") \
  X(WarningBackground, "warning.background", "#D97706", "#F59E0B") \
  X(WarningForeground, "warning.foreground", "#FFFFFF", "#0A0A0A") \
  X(WarningHoverBackground, "warning.hover.background", "#B45309", "#D97706") \
  X(WarningActiveBackground, "warning.active.background", "#92400E", "#B45309") \
  X(InfoBackground, "info.background", "#0284C7", "#0EA5E9") \
  X(InfoForeground, "info.foreground", "#FFFFFF", "#FFFFFF") \
  X(Link, "link", "#2563EB", "#60A5FA") \
  X(ListBackground, "list.background", "#FFFFFF", "#0A0A0A") \
  X(ListHoverBackground, "list.hover.background", "#F5F5F5", "#171717") \
  X(ListActiveBackground, "list.active.background", "#2563EB1F", "#3B82F626") \
  X(ListActiveBorder, "list.active.border", "#2563EB", "#3B82F6") \
  X(SelectionBackground, "selection.background", "#2563EB40", "#3B82F64D") \
  X(ScrollbarBackground, "scrollbar.background", "#00000000", "#00000000") \
  X(ScrollbarThumbBackground, "scrollbar.thumb.background", "#D4D4D4", "#404040") \
  X(SwitchBackground, "switch.background", "#D4D4D4", "#404040") \
  X(SwitchThumbBackground, "switch.thumb.background", "#FFFFFF", "#FAFAFA") \
  X(TabBarSegmentedBackground, "tab_bar.segmented.background", "#F5F5F5", "#171717") \
  X(TabActiveBackground, "tab.active.background", "#FFFFFF", "#262626") \
  X(TabForeground, "tab.foreground", "#737373", "#A3A3A3") \
  X(TabActiveForeground, "tab.active.foreground", "#0A0A0A", "#FAFAFA") \
  X(SkeletonBackground, "skeleton.background", "#F5F5F5", "#262626") \
  X(GroupBoxBackground, "group_box.background", "#FAFAFA", "#111111") \
  X(ProgressBarBackground, "progress.bar.background", "#2563EB", "#3B82F6") \
  X(BaseRed, "base.red", "#DC2626", "#F87171") \
  X(BaseGreen, "base.green", "#16A34A", "#4ADE80") \
  X(BaseYellow, "base.yellow", "#CA8A04", "#FACC15") \
  X(BaseBlue, "base.blue", "#2563EB", "#60A5FA") \
  X(BaseCyan, "base.cyan", "#0891B2", "#22D3EE") \
  X(BaseMagenta, "base.magenta", "#C026D3", "#E879F9")
