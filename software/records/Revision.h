// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// How a board's firmware revision relates to the one this program installs.
enum class RevisionOrder {
    Older,
    Same,
    Newer,
    Unknown, // empty, or not made of dot-separated numbers
};

// Compares `board` with `embedded` as version numbers, so that 2.10.0 is newer than 2.9.0 and 2.1 equals
// 2.1.0.
RevisionOrder compareRevisions(const QString& board, const QString& embedded);
