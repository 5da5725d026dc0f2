// SPDX-License-Identifier: GPL-3.0-or-later
#include "SignalLog.h"

#include <QMetaMethod>
#include <QMutexLocker>

// Records an object's argument-less signals as a list of names. watch() walks the meta-object from
// methodOffset(), so inherited signals stay out, and gives each match a SignalLogEntry that holds
// the shortened name. When the signal fires, the entry's record() hands that name to add(), which
// appends it under the mutex that names() and clear() take too.
QStringList argumentlessSignalNames(const QMetaObject& meta)
{
    QStringList names;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0)
            names.append(QString::fromLatin1(method.name()));
    }
    return names;
}

void SignalLog::watch(QObject* sender, Qt::ConnectionType type, const QStringList& leaveOut)
{
    const QMetaObject* const meta = sender->metaObject();
    const QMetaMethod slot
        = SignalLogEntry::staticMetaObject.method(SignalLogEntry::staticMetaObject.indexOfSlot("record()"));
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // leaveOut is matched against the full signal name, before the prefix and ending are cut
        // below.
        if (method.methodType() != QMetaMethod::Signal || method.parameterCount() != 0
            || leaveOut.contains(QString::fromLatin1(method.name())))
            continue;
        QString name = QString::fromLatin1(method.name());
        if (name.startsWith(QLatin1String("sig_")))
            name.remove(0, 4);
        if (name.endsWith(QLatin1String("_entered")))
            name.chop(8);
        // The log is the entry's parent, so entry and connection go when the log does.
        connect(sender, method, new SignalLogEntry(name, this), slot, type);
    }
}

QStringList SignalLog::names() const
{
    QMutexLocker locker(&m_mutex);
    return m_names;
}

void SignalLog::add(const QString& name)
{
    QMutexLocker locker(&m_mutex);
    m_names << name;
}

void SignalLog::clear()
{
    QMutexLocker locker(&m_mutex);
    m_names.clear();
}

SignalLogEntry::SignalLogEntry(const QString& name, QObject* log)
    : QObject(log)
    , m_name(name)
{
}

void SignalLogEntry::record()
{
    // The cast relies on the parent being the log that watch() passed in.
    static_cast<SignalLog*>(parent())->add(m_name);
}
