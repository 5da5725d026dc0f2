// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CommandLineAnswer.h"

#include <cstdio>

// Writes the text in the locale's encoding, to stdout for Output and otherwise to stderr, flushed
// before returning; the box argument is ignored.
void showCommandLineAnswer(const QString& text, AnswerChannel channel, AnswerBox)
{
    FILE* const stream = channel == AnswerChannel::Output ? stdout : stderr;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
