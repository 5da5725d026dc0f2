// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One scenario of the fault campaign: the boards, what the world and the user do and when, all drawn
// from one seed. The driver plays the steps in the program; the runner sets the boards up and judges.
namespace campaign {

enum class BoardKind {
    M4Older,
    M4Equal, // carries the embedded image
    M4Newer,
    M4UnknownFirmware, // erased flash: no firmware info
    OtherProduct, // an M30
    UnknownProduct, // product type 0x77, in no product row
    BlankOtp,
    Unreadable, // its OTP record cannot be read
};

struct Board
{
    QString folder; // the emulator's device folder
    QString serial;
    BoardKind kind = BoardKind::M4Older;
    bool attachedAtStart = true;
    int reappearMs = 800;
    int alternates = 0; // alternate settings it reports; 0: four, as ST's boot-loader
    QStringList faults; // present from the start
};

// A step waits for its trigger, then for its delay, then acts. Triggers: "start"; "after" (the step
// before it has acted); "shows:A,B" (the window shows one of these situations); "identifying";
// "download:P" and "readback:P" (that transfer runs and has reached P percent); "quiet:MS" (the window's
// situation has not changed for MS milliseconds). A trigger not seen in time fires anyway.
struct Step
{
    QString trigger;
    int delayMs = 0;
    QString action;
    QString argument;
};

struct Scenario
{
    quint64 seed = 0;
    QList<Board> boards;
    QList<Step> steps;
    bool confirmDowngrade = false;

    // What the driver reads (the steps and the answer to the downgrade question).
    QString stepsText() const;
    // The boards and steps, for a report.
    QString describe() const;
};

Scenario generateScenario(quint64 seed);
QList<Step> parseSteps(const QString& text, bool* confirmDowngrade);

QString kindName(BoardKind kind);
// A serial that commands can be pinned to: hexadecimal digits, at least one.
bool usableSerial(const QString& serial);
// Actions that end the program (a close or a termination signal).
bool endsProgram(const QString& action);

} // namespace campaign
