// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The private folder "upgrade_XXXXXX" that holds the unpacked tool and firmware and the data uploaded
// from the device. Start-up creates it once the application object exists; it is removed with
// everything in it when the program ends.
//
// Each folder carries a mark file and stays locked (flock on the folder itself) for as long as its
// program runs, so that a later start can tell the folders of crashed or killed runs, and remove
// them, from those of copies that still run. The lock ends with the process however it ends.
class WorkingDirectory
{
public:
    WorkingDirectory() = default;
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    // Creates the folder under the first of `bases` that is usable (see unusableReason). False when
    // none is; errorString() then names every folder tried and why it could not be used.
    bool create(const QStringList& bases, qint64 spaceNeeded);
    // The same under the usual bases (workingDirectoryBases) with no space requirement.
    bool create();
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; } // empty while there is no folder
    QString errorString() const { return m_error; }
    // Removes the folder with everything in it; nothing happens when there is none.
    void remove();

private:
    QString m_path;
    QString m_error;
    int m_lock = -1;
};

// The mark file in every working directory.
extern const char workingDirectoryMarkName[];

// Where the working directory may go, in this order: the temporary folder ($TMPDIR, else /tmp), the
// user's runtime folder ($XDG_RUNTIME_DIR) and the user's cache folder. Unset ones are left out.
QStringList workingDirectoryBases();

// Why `base` cannot hold a working directory that needs `spaceNeeded` bytes: it is not an absolute
// path other than "/", does not exist, is no folder, is not writable, lies on a file system mounted
// without the right to run programs, or has too little free space. Empty when it is usable.
QString unusableReason(const QString& base, qint64 spaceNeeded);

// Removes the working directories of earlier runs under `base` that no running copy of the program
// holds: only folders of this user, with the expected name and the mark, never through a symbolic
// link. Returns their paths.
QStringList removeAbandonedWorkingDirs(const QString& base);
