#pragma once
// The status-bar tray: an icon with a four-command menu. A left click on the icon counts as
// "Show Quimbral". Each click goes, as a menu event with the item's id, to a forwarder thread
// that turns it into a TrayCommand on the tray command channel; the command task on the UI
// thread (boot/tray_task.h) executes it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <QtGui/QImage>

#include "core/channel.h"

class QMenu;
class QSystemTrayIcon;

namespace qm::platform {

enum class TrayCommand : std::uint8_t { Show = 0, LookUp = 1, Preferences = 2, Quit = 3 };

struct TrayMenuItem {
  TrayCommand command;
  std::string_view id;
  std::string_view label;
};

// Show "show" "Show Quimbral", LookUp "lookup" "Look Up", Preferences "preferences"
// "Preferences…", Quit "quit" "Quit Quimbral", in menu order.
[[nodiscard]] std::span<const TrayMenuItem> tray_menu_items();
// Exact, case-sensitive; nothing for any other id.
[[nodiscard]] std::optional<TrayCommand> tray_command_for_menu_id(std::string_view id);

// One click on a tray menu item.
struct TrayMenuEvent {
  std::string id;
};

// Appends "Show Quimbral", "Look Up", separator, "Preferences…", separator, "Quit Quimbral";
// each item sends its id on `events` when triggered.
void build_tray_menu(QMenu& menu, const core::Sender<TrayMenuEvent>& events);

// The built-in 512 × 512 icon as 8-bit RGBA, or nothing (after a warning) when it cannot be
// decoded or converted.
[[nodiscard]] std::optional<QImage> load_tray_icon();

// Reads menu events until their channel closes and sends the matching commands; unknown ids
// are ignored, a closed command channel ends it.
[[nodiscard]] std::thread spawn_menu_forwarder(core::Receiver<TrayMenuEvent> events,
                                               core::Sender<TrayCommand> commands);

// Whether a tray host is there to show the item. Detect asks the desktop.
enum class TrayHost { Detect, Available, Unavailable };

// The created status item. Dropping it removes the item and ends the forwarder.
class StatusTray {
 public:
  // UI thread. Nothing (after the warning "Could not create status-bar tray; continuing
  // without a menulet") when no tray host exists; `commands` is then dropped.
  [[nodiscard]] static std::unique_ptr<StatusTray> start(core::Sender<TrayCommand> commands,
                                                         TrayHost host = TrayHost::Detect);
  ~StatusTray();
  StatusTray(const StatusTray&) = delete;
  StatusTray& operator=(const StatusTray&) = delete;

  [[nodiscard]] QSystemTrayIcon& icon() const { return *icon_; }
  [[nodiscard]] QMenu& menu() const { return *menu_; }

 private:
  StatusTray() = default;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::thread forwarder_;
};

}  // namespace qm::platform
