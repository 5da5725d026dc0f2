// SPDX-License-Identifier: GPL-3.0-or-later
// logind's "sleep" inhibitor lock: the descriptor that Inhibit hands out holds it until it is closed.
#include "platform/SleepHold.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QScopeGuard>

namespace {

// logind answers at once; a bus that does not must not hold up the transfer that asked.
constexpr int inhibitTimeoutMs = 2000;

} // namespace

struct SleepHold::Lock
{
    QDBusUnixFileDescriptor descriptor; // closed with the last copy, which releases the lock
};

SleepHold::SleepHold(const QString& reason)
{
    // A connection of its own for the one call, gone again before the transfer starts: the lock lives in
    // the descriptor, not in the connection, and a bus that was restarted or missing is asked afresh
    // next time. DBUS_SYSTEM_BUS_ADDRESS, where set, names the bus (the tests give one of their own).
    const QString connectionName = QStringLiteral("lumetra-sleep-hold-%1").arg(quintptr(this));
    const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName);
    const auto disconnect
        = qScopeGuard([&connectionName] { QDBusConnection::disconnectFromBus(connectionName); });
    if (!bus.isConnected()) {
        qInfo() << "Sleep is not held off: no system bus:" << bus.lastError().message();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QCoreApplication::applicationName() << reason
         << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, inhibitTimeoutMs);
    if (!reply.isValid()) {
        qInfo() << "Sleep is not held off: logind did not give a lock:" << reply.error().message();
        return;
    }
    m_lock = std::make_unique<Lock>(Lock { reply.value() });
    qInfo() << "Sleep is held off (logind inhibitor lock):" << reason;
}

SleepHold::~SleepHold()
{
    if (!m_lock)
        return;
    m_lock.reset();
    qInfo() << "Sleep is allowed again (logind inhibitor lock released)";
}
