// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What one scenario's run left behind: the program's own account (its "Campaign:" lines) and the
// truth (the emulator's journals and flash, the folders, the clock).
namespace campaign {

struct Shown
{
    QString situation;
    qint64 at = 0;
    QString serial; // the board the flow judged, when there is one
    QString bar;
    QString status;
};

struct Act
{
    int step = 0;
    QString action;
    QString argument;
    qint64 at = 0;
    bool pressed = false; // a click or Return that reached the enabled button
};

struct Transfer
{
    QString kind; // "download" or "readback"
    qint64 startedAt = 0;
    qint64 endedAt = -1;
    QString outcome; // the worker's outcome name
};

struct BoardTruth
{
    QStringList journal;
    QByteArray flash; // as long as the embedded image
    bool attachedAtEnd = false; // when the end was asked for
    bool busEntryReadable = true;
    QStringList faultsAtEnd;
};

struct RunRecord
{
    QList<Shown> shown;
    QList<Act> acts;
    QList<qint64> declinedDowngrades;
    QList<Transfer> transfers;
    qint64 finishingEndedAt = -1; // a waiting close or stop is carried out
    qint64 startedAt = 0;
    qint64 endRequestedAt = -1; // the first close or termination signal
    QString endAction;
    qint64 hiddenAt = -1;
    qint64 endedAt = -1;
    bool killed = false; // did not end within its bound
    bool crashed = false;
    int exitCode = 0;
    qint64 boundMs = 0;
    QMap<QString, BoardTruth> boards; // by folder
    QStringList leftovers;
    QString logPath;
};

} // namespace campaign
