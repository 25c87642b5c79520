/*
 * Puts an icon with a menu in the system tray and turns clicks into commands for the rest of the
 * program. The signal handlers only put an item's id on a menu channel; a forwarder thread looks
 * each id up in one constant table and passes the command on. Shutdown rests on who holds the
 * channel's senders: they live in the signal connections, so destroying the icon and the menu
 * closes the channel, the thread's loop ends and it can be joined.
 */
#include "platform/status_tray.h"

#include <QtCore/QFile>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <array>
#include <cstdlib>

#include "log/log.h"

namespace qm::platform {
namespace {

constexpr const char* kTrayLog = "quimbral_desktop_vexa::platform::tray";
constexpr int kIconSize = 512;

// The order matters: build_tray_menu places its separators by index, and a left click on the icon
// sends the id of entry 0. The views point at string literals, so they stay valid for the whole
// run.
constexpr std::array<TrayMenuItem, 4> kItems = {{
    {TrayCommand::Show, "show", "Show Quimbral"},
    {TrayCommand::LookUp, "lookup", "Look Up"},
    {TrayCommand::Preferences, "preferences", "Preferences\u2026"},
    {TrayCommand::Quit, "quit", "Quit Quimbral"},
}};

QString to_qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

std::span<const TrayMenuItem> tray_menu_items() { return kItems; }

std::optional<TrayCommand> tray_command_for_menu_id(std::string_view id) {
  for (const auto& item : kItems) {
    if (item.id == id) return item.command;
  }
  return std::nullopt;
}

void build_tray_menu(QMenu& menu, const core::Sender<TrayMenuEvent>& events) {
  const auto append = [&](const TrayMenuItem& item) {
    QAction* action = menu.addAction(to_qstring(item.label));
    action->setObjectName(to_qstring(item.id));
    action->setEnabled(true);
    // Each connection owns a copy of the sender and is released with its action, so deleting the
    // menu gives these senders up.
    QObject::connect(action, &QAction::triggered, action,
                     [events, id = std::string(item.id)] { events.send(TrayMenuEvent{id}); });
  };
  append(kItems[0]);
  append(kItems[1]);
  menu.addSeparator();
  append(kItems[2]);
  menu.addSeparator();
  append(kItems[3]);
}

std::optional<QImage> load_tray_icon() {
  QFile file(":/quimbral/tray_icon.svg");
  QSvgRenderer renderer;
  // The || stops at a failed open, so isOpen() afterwards tells the two failures apart: false
  // means the resource could not be opened, true that its content is no valid SVG.
  if (!file.open(QIODevice::ReadOnly) || !renderer.load(file.readAll())) {
    qm::log::warn(kTrayLog, "Could not decode tray icon",
                  {{"operation", "tray_init"}, {"error", file.isOpen() ? "invalid SVG data" : file.errorString().toStdString()}});
    return std::nullopt;
  }
  QImage image(kIconSize, kIconSize, QImage::Format_RGBA8888);
  // QImage reports a failed allocation by being null, not by throwing.
  if (image.isNull()) {
    qm::log::warn(kTrayLog, "Could not build tray icon", {{"operation", "tray_init"}, {"error", "out of memory"}});
    return std::nullopt;
  }
  // A new QImage holds uninitialised pixels, and the SVG is blended over them; without the fill,
  // garbage would show wherever the drawing is transparent.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  // Painting has to end before the image is moved into the result, since an active painter still
  // refers to it.
  painter.end();
  return image;
}

std::thread spawn_menu_forwarder(core::Receiver<TrayMenuEvent> events, core::Sender<TrayCommand> commands) {
  try {
    return std::thread([events = std::move(events), commands = std::move(commands)]() mutable {
      // recv() yields nothing once the menu channel is closed, which ends the thread; a failed
      // send, with nobody left to take commands, ends it early.
      while (std::optional<TrayMenuEvent> event = events.recv()) {
        const std::optional<TrayCommand> command = tray_command_for_menu_id(event->id);
        if (!command) continue;
        if (!commands.send(*command)) return;
      }
    });
  } catch (const std::system_error&) {
    qm::log::error(kTrayLog, "failed to spawn thread", {{"operation", "tray_init"}});
    std::abort();
  }
}

std::unique_ptr<StatusTray> StatusTray::start(core::Sender<TrayCommand> commands, TrayHost host) {
  const bool available = host == TrayHost::Available ||
                         (host == TrayHost::Detect && QSystemTrayIcon::isSystemTrayAvailable());
  if (!available) {
    qm::log::warn(kTrayLog, "Could not create status-bar tray; continuing without a menulet",
                  {{"operation", "tray_init"}, {"error", "no system tray host is running on this desktop"}});
    return nullptr;
  }
  auto [event_sender, event_receiver] = core::make_channel<TrayMenuEvent>();
  std::unique_ptr<StatusTray> tray(new StatusTray());
  tray->menu_ = std::make_unique<QMenu>();
  build_tray_menu(*tray->menu_, event_sender);
  tray->icon_ = std::make_unique<QSystemTrayIcon>();
  tray->icon_->setToolTip("Quimbral");
  // The icon does not take ownership of the menu: menu_ keeps it alive, and the destructor
  // therefore drops the icon first.
  tray->icon_->setContextMenu(tray->menu_.get());
  // Without an image the tray is still set up, just with no picture set.
  if (std::optional<QImage> image = load_tray_icon()) tray->icon_->setIcon(QIcon(QPixmap::fromImage(*image)));
  // A left click shows the main window, as "Show Quimbral" does; the right click opens the menu.
  QObject::connect(tray->icon_.get(), &QSystemTrayIcon::activated, tray->icon_.get(),
                   [events = event_sender](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) events.send(TrayMenuEvent{std::string(kItems[0].id)});
                   });
  tray->icon_->show();
  {
    auto drop = std::move(event_sender);  // only the icon and the menu's items keep the menu channel open
  }
  tray->forwarder_ = spawn_menu_forwarder(std::move(event_receiver), std::move(commands));
  qm::log::info(kTrayLog, "Status-bar tray created", {{"operation", "tray_init"}});
  return tray;
}

StatusTray::~StatusTray() {
  icon_.reset();
  menu_.reset();  // its items held the last senders of the menu channel: the forwarder ends
  // Joining comes last: before the senders are gone the forwarder would still be waiting in
  // recv(), and this call would hang.
  if (forwarder_.joinable()) forwarder_.join();
}

}  // namespace qm::platform
