/*
 * Opens a short-lived session bus connection and asks the bus daemon whether a known keyring name
 * has an owner, then whether one can be started on demand. The first hit ends the check with
 * success. A call that fails or times out counts as a miss, so it ends in NoKeyring at worst.
 */
#include <QtCore/QAtomicInteger>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>

#include <optional>

#include "platform/secret_service_dbus.h"

namespace qm::platform {
namespace {

// Applies per call: three ownership questions and one listing can add up to about 8 s.
constexpr int kCallTimeoutMs = 2'000;
const char* const kKeyringNames[] = {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5"};

QDBusMessage bus_call(const char* method) {
  return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                        QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
}

}  // namespace

Result<void, KeyringMissing> DbusSecretServiceProbe::check() {
  // A connection of its own, named per call: the shared session-bus object belongs to the thread
  // that made it, and this is called from changing worker threads.
  static QAtomicInteger<int> serial;
  // Relaxed order is enough, since the number only has to be unique; connecting under a name in
  // use would return that existing connection.
  const QString name = QStringLiteral("quimbral-keyring-probe-%1").arg(serial.fetchAndAddRelaxed(1));
  // Declared before `bus`, so on each return the handle is destroyed first and the name dropped
  // after it.
  struct Disconnect {
    QString name;
    ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
  } disconnect{name};
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
  if (!bus.isConnected()) return Err{KeyringMissing{KeyringMissing::Kind::NoSessionBus}};

  for (const char* service : kKeyringNames) {
    QDBusMessage ask = bus_call("NameHasOwner");
    ask << QString::fromLatin1(service);
    const QDBusReply<bool> owned = bus.call(ask, QDBus::Block, kCallTimeoutMs);
    if (owned.isValid() && owned.value()) return {};
  }
  const QDBusReply<QStringList> activatable = bus.call(bus_call("ListActivatableNames"), QDBus::Block, kCallTimeoutMs);
  if (activatable.isValid()) {
    for (const char* service : kKeyringNames) {
      if (activatable.value().contains(QString::fromLatin1(service))) return {};
    }
  }
  return Err{KeyringMissing{KeyringMissing::Kind::NoKeyring}};
}

}  // namespace qm::platform
