// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QVector>

#include <functional>

// The phases dfu-util reports for the transfers the program runs.
enum class TransferPhase { Erase, Download, Upload };

struct ProgressReport
{
    TransferPhase phase = TransferPhase::Download;
    int percent = 0; // of that phase, as the tool printed it
};

// Reads dfu-util's own progress lines from its standard output as it arrives, in whatever pieces the
// pipe hands over. The tool redraws its bar in place: each frame starts with a carriage return and ends
// with "bytes", and the last one of a phase is followed by a line feed and "<phase> done.".
class ToolProgressParser
{
public:
    // The frames completed by this piece of output, in order.
    QVector<ProgressReport> feed(const QByteArray& chunk);

private:
    QByteArray m_pending; // an unfinished frame or line, kept for the next piece
};

// One figure for the whole transfer, from the phase reports: a download erases first and then writes,
// a read-back only reads. The figure never goes back, whatever the tool prints.
class TransferProgress
{
public:
    using Callback = std::function<void(int percent)>;

    // The share of a download that its erase phase takes. The tool counts both phases over the same
    // bytes; how long each takes depends on the part and is not known beforehand, so each counts half.
    static constexpr int eraseShare = 50;

    explicit TransferProgress(Callback onChange);

    // Takes a piece of the tool's output; the callback hears every rise of the overall figure.
    void feed(const QByteArray& chunk);
    int percent() const { return m_percent; }

    static int overallPercent(const ProgressReport& report);

private:
    ToolProgressParser m_parser;
    Callback m_onChange;
    int m_percent = -1;
};
