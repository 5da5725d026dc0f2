// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The tests' one stand-in for dfu-util: fake_dfu_util.sh installed as "dfu-util" in a folder, with the
// boot-loaders it answers for, their memory and the faults it plays, all as files the test writes
// (the script describes them). Operations: "version", "list", "otp", "info", "readback", "download".
// The runner is not touched here (SelectedFakeDfuUtil.h makes it the runner's tool).
class FakeDfuUtil
{
public:
    // In a temporary folder of its own.
    FakeDfuUtil();
    // In `folder`, for example the working directory of a running program, whose tool it replaces.
    explicit FakeDfuUtil(const QString& folder);
    FakeDfuUtil(const FakeDfuUtil&) = delete;
    FakeDfuUtil& operator=(const FakeDfuUtil&) = delete;

    // What the real tool prints first on every call, and so does the stand-in.
    static QByteArray banner();

    bool isValid() const { return m_valid; }
    QString folder() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Replaced in one step, so that a tool run meanwhile sees the old or the new content.
    bool write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;

    // A boot-loader's memory; it answers once it is attached.
    bool setDevice(const QString& serial, const QByteArray& otp, const QByteArray& flash) const;
    bool setFlash(const QString& serial, const QByteArray& flash) const;
    QByteArray flash(const QString& serial) const;
    void attach(const QStringList& serials) const;
    // One boot-loader with that memory, the only one attached.
    bool attachDevice(const QString& serial, const QByteArray& otp, const QByteArray& flash) const;
    QStringList attached() const;

    // `fault` as the script lists them, e.g. "hang", "crash", "exit 74", "status 1", "sleep 0.2".
    void setFault(const QString& operation, const QString& fault) const;
    void clearFault(const QString& operation) const;
    bool isHanging(const QString& operation) const;
    bool removeTool() const;

    // Calls are counted from 1.
    int callCount() const;
    QStringList arguments(int call) const;
    bool uploadTargetExisted(int call) const;
    // The serials attached at each call of `operation`.
    QList<QStringList> calls(const QString& operation) const;
    int count(const QString& operation) const { return calls(operation).size(); }

private:
    bool install() const;

    std::unique_ptr<QTemporaryDir> m_ownFolder;
    QDir m_dir;
    bool m_valid = false;
};
