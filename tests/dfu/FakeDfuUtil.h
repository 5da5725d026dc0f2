#pragma once

#include "dfu/ToolRunner.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A stand-in "dfu-util" for one test case: a shell script in a temporary directory, made the
// tool directory of the runner. Call n (counted from 1) writes its arguments one per line to
// "args-n", notes in "existed-n" when the file after "-U" was already there, copies "upload-n" to
// that file, prints "stdout-n" (and "stderr-n" on its error channel) and exits with the number in
// "exit-n" (0 when absent).
class FakeDfuUtil
{
public:
    FakeDfuUtil()
    {
        QFile script(path(QStringLiteral("dfu-util")));
        m_valid = m_dir.isValid() && script.open(QIODevice::WriteOnly)
            && script.write(scriptText()) == qint64(qstrlen(scriptText()))
            && script.setPermissions(script.permissions() | QFile::ExeOwner);
        script.close();
        setToolDirectory(m_dir.path());
    }
    ~FakeDfuUtil() { setToolDirectory(QString()); }
    FakeDfuUtil(const FakeDfuUtil&) = delete;
    FakeDfuUtil& operator=(const FakeDfuUtil&) = delete;

    bool isValid() const { return m_valid; }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    void setUpload(int call, const QByteArray& bytes) { write(QStringLiteral("upload-%1").arg(call), bytes); }
    void setOutput(int call, const QByteArray& text) { write(QStringLiteral("stdout-%1").arg(call), text); }
    void setErrorOutput(int call, const QByteArray& text)
    {
        write(QStringLiteral("stderr-%1").arg(call), text);
    }
    void setExitCode(int call, int code)
    {
        write(QStringLiteral("exit-%1").arg(call), QByteArray::number(code));
    }

    int callCount() const { return read(QStringLiteral("calls")).trimmed().toInt(); }
    QStringList arguments(int call) const
    {
        QStringList lines
            = QString::fromUtf8(read(QStringLiteral("args-%1").arg(call))).split(QLatin1Char('\n'));
        lines.removeLast(); // after the last line end
        return lines;
    }
    bool uploadTargetExisted(int call) const
    {
        return QFile::exists(path(QStringLiteral("existed-%1").arg(call)));
    }

private:
    static const char* scriptText()
    {
        return "#!/bin/sh\n"
               "dir=$(dirname \"$0\")\n"
               "n=$(( $(cat \"$dir/calls\" 2>/dev/null || echo 0) + 1 ))\n"
               "echo \"$n\" > \"$dir/calls\"\n"
               ": > \"$dir/args-$n\"\n"
               "target=\n"
               "previous=\n"
               "for arg in \"$@\"; do\n"
               "    printf '%s\\n' \"$arg\" >> \"$dir/args-$n\"\n"
               "    if [ \"$previous\" = \"-U\" ]; then target=$arg; fi\n"
               "    previous=$arg\n"
               "done\n"
               "if [ -n \"$target\" ]; then\n"
               "    if [ -e \"$target\" ]; then : > \"$dir/existed-$n\"; fi\n"
               "    if [ -f \"$dir/upload-$n\" ]; then cat \"$dir/upload-$n\" > \"$target\"; fi\n"
               "fi\n"
               "if [ -f \"$dir/stdout-$n\" ]; then cat \"$dir/stdout-$n\"; fi\n"
               "if [ -f \"$dir/stderr-$n\" ]; then cat \"$dir/stderr-$n\" >&2; fi\n"
               "exit \"$(cat \"$dir/exit-$n\" 2>/dev/null || echo 0)\"\n";
    }

    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    bool m_valid = false;
};
