// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include "platform/WorkingDirectory.h"

#include <stdexcept>

// The working directory of this run; start-up creates it (see WorkingDirectory).
extern WorkingDirectory workingDir;

enum class FileId {
    DfuUtilExe = 0,
    FirmwareDfu = 1,
    FirmwareBin = 2,
    UploadedFw = 3,
    UploadedFwInfo = 4,
    UploadedOtp = 5,
};

// File names inside the working directory.
extern const QMap<FileId, QString> fileTable;
extern const QString dfuUtilExeName; // the tool as unpacked: named so that the runner's "dfu-util" finds it
extern const QString firmwareDfuName;
extern const QString firmwareBinName;
extern const QString uploadedFwName;
extern const QString uploadedFwInfoName;
extern const QString uploadedOtpName;

// The working directory's path + "/" + name; empty while there is no working directory, so that
// nothing is ever read or written at "/" + name.
QString workingFilePath(const QString& name);

// Copies the embedded files into the working directory; nothing is overwritten.
bool extractEmbeddedFiles(const QList<FileId>& fileIds, bool allMustSucceed);
// Same, into another directory; `dirValid`/`dirError` describe that directory.
bool extractEmbeddedFilesTo(const QString& dirPath, bool dirValid, const QString& dirError,
    const QList<FileId>& fileIds, bool allMustSucceed);

// Unpacks the three embedded files into the working directory, makes the tool executable and
// remembers the tool as unpacked (see ensureWorkingDirectory). False when any step failed.
bool unpackWorkingFiles();

// Called before every tool run: true when the working directory is still the folder this run made,
// holding the tool as it was unpacked. A folder that was removed or replaced (or whose tool changed) is
// never used again: a new one is made and the files unpacked into it; a missing "firmware.bin" or
// "firmware.dfu" is unpacked again. False when that fails; nothing may run then. Each change is
// logged once, however often this is called.
bool ensureWorkingDirectory();
// A path inside a working directory that this run has left is given inside the current one; any
// other path is returned as it is.
QString followWorkingDirectory(const QString& path);
// True when `path` lies inside a working directory that this run has left.
bool inFormerWorkingDirectory(const QString& path);

// Empty while there is no working directory.
QString toolPath();
// What the unpacked files take, with room for the data uploaded from the device.
qint64 workingSpaceNeeded();
bool makeExecutable(const QString& path);
void removeFileIfExists(const QString& path);

class ReadTextFileError : public std::runtime_error
{
public:
    explicit ReadTextFileError(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Throws ReadTextFileError when the file cannot be opened.
QString readTextFile(const QString& path);
// The file's bytes; false when it cannot be opened or read to its end.
bool readWholeFile(const QString& path, QByteArray& bytes);
QString removeCharacter(QString& text, QChar character);
