// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>

// One watched signal: knows its name, since sender() is not set for a direct call from another thread.
class SignalLogEntry : public QObject
{
    Q_OBJECT

public:
    SignalLogEntry(const QString& name, QObject* log);

public slots:
    void record();

private:
    const QString m_name;
};

// Records the argument-less signals of an object by name, in emission order, found through its
// meta-object: a signal added to the class is recorded without a list here to keep up. A name loses its
// "sig_" and "_entered" ("sig_W2_entered" is recorded as "W2").
// The names of the argument-less signals that `meta`'s own class declares.
QStringList argumentlessSignalNames(const QMetaObject& meta);

class SignalLog : public QObject
{
    Q_OBJECT

public:
    // `type`: Qt::DirectConnection records in the emitting thread (the worker's), in its order.
    // Signals whose names are in `leaveOut` are not recorded.
    void watch(QObject* sender, Qt::ConnectionType type = Qt::AutoConnection,
        const QStringList& leaveOut = QStringList());
    // Records a name of the caller's, for a signal with arguments that it watches itself.
    void add(const QString& name);
    QStringList names() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QStringList m_names;
};
