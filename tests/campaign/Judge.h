// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunRecord.h"
#include "Scenario.h"

#include <QByteArray>
#include <QStringList>

// Holds what the program said and did in one run against the truth. Each finding is one line that
// names what was wrong; a run without findings passed.
struct Verdict
{
    QStringList lies; // "Done." or up to date for a board that does not hold the image
    QStringList hangs; // no end within the bound, or the window gone before the end
    QStringList wrongWords; // a situation that names the wrong cause, or misses the board attached
    QStringList writesWithoutClick; // an erase or write nobody asked for, or on a board never to be written
    QStringList leftovers; // files or tool runs left after the end

    bool passed() const;
    QStringList all() const;
};

Verdict judge(const campaign::Scenario& scenario, const campaign::RunRecord& record, const QByteArray& image);
