// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTemporaryDir>

// The program file under a path of the test's own. The one-copy lock is named after the path of the
// program file (as a desktop session and sudo both run the same installed file), so copies that
// tests start through their own links never meet those of other tests or of another build's tests,
// while two copies started through the same link do. A hard link where the file system allows it,
// else a copy; its folder lies in the build tree and may be entered by everyone, so that a program
// run as another user finds it.
class ProgramLink
{
public:
    explicit ProgramLink(const QString& program);
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }

private:
    QTemporaryDir m_folder;
    QString m_path;
};
