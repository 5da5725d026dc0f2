// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per machine: the lock does not depend on the session's folders, cannot be redirected by
// planted links, outlives the program only in a tool run it started, and brings the first window forward.
#include "platform/SingleInstance.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A session as a desktop or sudo leaves it: with or without a runtime folder, and its own temporary one.
void enterSession(const QTemporaryDir& root, const QString& name, bool runtimeFolder)
{
    QDir(root.path()).mkpath(name + "/tmp");
    QDir(root.path()).mkpath(name + "/runtime");
    qputenv("TMPDIR", QFile::encodeName(root.filePath(name + "/tmp")));
    if (runtimeFolder)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(name + "/runtime")));
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondCopyRefusedWhateverItsSession_data();
    void secondCopyRefusedWhateverItsSession();
    void plantedLinksRedirectNothing();
    void heldByAToolRunThatOutlivesTheProgram();
    void holderIsAskedToRaise();
};

void TestSingleInstance::secondCopyRefusedWhateverItsSession_data()
{
    QTest::addColumn<bool>("firstHasRuntime");
    QTest::addColumn<bool>("secondHasRuntime");
    QTest::newRow("both with XDG_RUNTIME_DIR, different sessions") << true << true;
    QTest::newRow("desktop with it, sudo without") << true << false;
    QTest::newRow("sudo without it, desktop with") << false << true;
    QTest::newRow("both without") << false << false;
}

void TestSingleInstance::secondCopyRefusedWhateverItsSession()
{
    QFETCH(bool, firstHasRuntime);
    QFETCH(bool, secondHasRuntime);
    QTemporaryDir root;
    enterSession(root, "desktop", firstHasRuntime);
    auto first = std::make_unique<SingleInstance>();
    QCOMPARE(first->claim(), SingleInstance::Claim::Claimed);

    enterSession(root, "sudo", secondHasRuntime);
    {
        SingleInstance second;
        QCOMPARE(second.claim(), SingleInstance::Claim::HeldByAnother);
    }
    // Nothing of the lock lies in either session's folders.
    for (const QString& session : QStringList { "desktop", "sudo" }) {
        for (const QString& folder : QStringList { "tmp", "runtime" })
            QVERIFY(QDir(root.filePath(session + '/' + folder))
                        .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }

    // Gone with its holder.
    first.reset();
    SingleInstance third;
    QCOMPARE(third.claim(), SingleInstance::Claim::Claimed);
}

// Links at every place a lock file was ever looked for, aimed at a file and at a path that does not
// exist: neither is written or made, and the lock still keeps a second copy out.
void TestSingleInstance::plantedLinksRedirectNothing()
{
    QTemporaryDir root;
    enterSession(root, "session", true);
    const QString victim = root.filePath("victim");
    const QString missing = root.filePath("made-through-a-link");
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    QVERIFY(QFile::link(victim, root.filePath("session/runtime/lumetra-upgrade.lock")));
    QVERIFY(QFile::link(missing, root.filePath("session/tmp/lumetra-upgrade.lock")));

    SingleInstance first;
    QCOMPARE(first.claim(), SingleInstance::Claim::Claimed);
    qunsetenv("XDG_RUNTIME_DIR");
    SingleInstance second;
    QCOMPARE(second.claim(), SingleInstance::Claim::HeldByAnother);
    QCOMPARE(fileBytes(victim), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(QFileInfo(root.filePath("session/runtime/lumetra-upgrade.lock")).isSymLink());
}

// A download started by a copy that was then killed still runs on the device: the next copy waits for
// it. The lock goes with the last process that holds it.
void TestSingleInstance::heldByAToolRunThatOutlivesTheProgram()
{
    auto first = std::make_unique<SingleInstance>();
    QCOMPARE(first->claim(), SingleInstance::Claim::Claimed);
    QProcess tool; // inherits the program's descriptors, as a tool run does
    tool.start("sleep", { "30" });
    QVERIFY(tool.waitForStarted());
    first.reset();
    {
        SingleInstance next;
        QCOMPARE(next.claim(), SingleInstance::Claim::HeldByAnother);
    }
    tool.kill();
    QVERIFY(tool.waitForFinished());
    SingleInstance next;
    QCOMPARE(next.claim(), SingleInstance::Claim::Claimed);
}

void TestSingleInstance::holderIsAskedToRaise()
{
    SingleInstance first;
    QCOMPARE(first.claim(), SingleInstance::Claim::Claimed);
    int raised = 0;
    first.onRaiseRequested([&raised] { ++raised; });
    QTest::qWait(50);
    QCOMPARE(raised, 0);

    SingleInstance second;
    QCOMPARE(second.claim(), SingleInstance::Claim::HeldByAnother);
    SingleInstance::askHolderToRaise();
    QTRY_COMPARE(raised, 1);
    SingleInstance::askHolderToRaise();
    QTRY_COMPARE(raised, 2);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
