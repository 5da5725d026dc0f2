// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Parsers log what they find; at millions of inputs a second that is only noise. Fatal messages
// (the targets' own invariant checks) still reach standard error before Qt aborts.
#include <QString>
#include <QtGlobal>

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type == QtFatalMsg)
            std::fprintf(stderr, "FATAL: %s\n", qPrintable(msg));
    });
    return 0;
}
