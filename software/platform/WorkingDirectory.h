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
    // none is; errorString() then names every folder tried and why it could not be used. When a later
    // base is used, the log says why each earlier one was not.
    bool create(const QStringList& bases, qint64 spaceNeeded);
    // The same under the usual bases (workingDirectoryBases) with no space requirement.
    bool create();
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; } // empty while there is no folder
    QString errorString() const { return m_error; }
    // Removes the folder with everything in it; nothing happens when there is none. A folder that no
    // longer is the one this object made is emptied through the held descriptor only: whatever now
    // stands at its path is left alone. The folder itself is removed also when only its mode was
    // changed; one that cannot be removed keeps its mark, so that a later start removes it.
    void remove();

    // Why the folder can no longer be trusted, for the log; empty while it is the very folder create()
    // made (same device and inode, still this user's, mode 0700). Two system calls: cheap enough before
    // every tool run.
    QString problem() const;
    // Remembers what the file `name` in the folder is now (device, inode, size, times, owner), so that
    // fileUnchanged can tell a replaced or rewritten file; start-up records the unpacked tool.
    bool recordFile(const QString& name);
    bool fileUnchanged(const QString& name) const;
    // Whether the file `name` exists in the folder (looked up through the held descriptor).
    bool hasFile(const QString& name) const;

    // The folders this run used before the current one (removed or replaced while it ran), and the last
    // problem that was logged, so that each change is logged once. create() keeps both.
    QStringList formerPaths() const { return m_formerPaths; }
    void addFormerPath(const QString& path) { m_formerPaths << path; }
    QString reported() const { return m_reported; }
    void setReported(const QString& text) { m_reported = text; }

private:
    struct Identity
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
    };
    bool identityOf(const QString& name, Identity& identity) const;
    // Logs, one line each, the bases that create() passed over before the one it used, with why.
    static void reportPassedOver(const QStringList& tried);

    QString m_path;
    QString m_error;
    int m_lock = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    QString m_recordedName;
    Identity m_recorded;
    QStringList m_formerPaths;
    QString m_reported;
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
