// SPDX-License-Identifier: GPL-3.0-or-later
// The fault campaign: runs generated scenarios against the real program (the driver build with its
// embedded dfu-util) and the emulated boot-loaders, and judges each run against the boards' truth.
//   campaign_runner --seed N               replays one scenario and tells all about it
//   campaign_runner --first S --count N    runs seeds S .. S+N-1
//   campaign_runner --seeds 3,17,42        runs those seeds
// Options: --out DIR (working folders; default the build's campaign/), --keep (keep passed runs' folders),
// --describe (print the scenarios of the seeds without running them).
// Prints each failed scenario with its seed, findings and steps, then one line of counts; exits with 1
// when a scenario failed.
#include "DeviceBlocks.h"
#include "Judge.h"
#include "ProgramLink.h"
#include "ScenarioRunner.h"
#include "TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

using namespace campaign;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The situations the window went through, and how many blocks the boards had written.
QString path(const RunRecord& record)
{
    QStringList situations;
    for (const Shown& shown : record.shown) {
        if (situations.isEmpty() || situations.last() != shown.situation)
            situations << shown.situation;
    }
    int writes = 0;
    for (const BoardTruth& board : record.boards)
        writes += int(board.journal.filter(QStringLiteral(" write ")).size());
    return situations.join(QStringLiteral(" > ")) + QStringLiteral(" (%1 blocks written)").arg(writes);
}

void print(const QString& text)
{
    std::fputs(qPrintable(text + '\n'), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QList<quint64> seeds;
    QString output = QString::fromUtf8(lumetraBinaryDir) + QStringLiteral("/campaign");
    bool keep = false;
    bool replay = false;
    bool describeOnly = false;
    quint64 first = 1;
    int count = -1;
    const QStringList arguments = application.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const QString value = arguments.value(i + 1);
        if (argument == QLatin1String("--seed")) {
            seeds << value.toULongLong();
            replay = true;
            ++i;
        } else if (argument == QLatin1String("--seeds")) {
            for (const QString& seed : value.split(',', Qt::SkipEmptyParts))
                seeds << seed.toULongLong();
            ++i;
        } else if (argument == QLatin1String("--first")) {
            first = value.toULongLong();
            ++i;
        } else if (argument == QLatin1String("--count")) {
            count = value.toInt();
            ++i;
        } else if (argument == QLatin1String("--out")) {
            output = value;
            ++i;
        } else if (argument == QLatin1String("--keep")) {
            keep = true;
        } else if (argument == QLatin1String("--describe")) {
            describeOnly = true;
        } else {
            print(QStringLiteral("unknown argument: %1").arg(argument));
            return 2;
        }
    }
    for (int i = 0; i < count; ++i)
        seeds << first + quint64(i);
    if (seeds.isEmpty()) {
        print(QStringLiteral(
            "usage: campaign_runner --seed N | --seeds A,B,.. | --first S --count N [--out DIR] [--keep]"));
        return 2;
    }
    if (describeOnly) {
        for (const quint64 seed : seeds)
            print(QStringLiteral("seed %1\n%2").arg(seed).arg(generateScenario(seed).describe()));
        return 0;
    }
    // Absolute: the program never uses a temporary folder given as a relative path.
    output = QDir(output).absolutePath();
    QDir().mkpath(output);

    BoardImages images;
    images.embedded = readFile(QString::fromUtf8(lumetraEmbeddedFirmwareBin));
    if (images.embedded.isEmpty()) {
        print(QStringLiteral("the embedded image is missing: %1")
                  .arg(QString::fromUtf8(lumetraEmbeddedFirmwareBin)));
        return 2;
    }
    const int size = images.embedded.size();
    images.older = firmwareImage(36, "2.0.3", size, 5);
    images.newer = firmwareImage(36, "9.1.0", size, 11);
    images.otherProduct = firmwareImage(0x1E, "3.2.1", size, 13);
    images.unknownProduct = firmwareImage(0x77, "1.0.0", size, 17);

    // The one-copy lock is named after the program file: a link of this runner's own keeps its runs
    // apart from another runner's.
    const ProgramLink driver(QStringLiteral(LUMETRA_CAMPAIGN_DRIVER));
    ScenarioRunner runner(
        driver.isValid() ? driver.path() : QStringLiteral(LUMETRA_CAMPAIGN_DRIVER), output, images);

    int lies = 0;
    int hangs = 0;
    int wrongWords = 0;
    int writesWithoutClick = 0;
    int leftovers = 0;
    int failed = 0;
    for (const quint64 seed : seeds) {
        const Scenario scenario = generateScenario(seed);
        const RunRecord record = runner.run(scenario);
        const Verdict verdict = judge(scenario, record, images.embedded);
        lies += verdict.lies.isEmpty() ? 0 : 1;
        hangs += verdict.hangs.isEmpty() ? 0 : 1;
        wrongWords += verdict.wrongWords.isEmpty() ? 0 : 1;
        writesWithoutClick += verdict.writesWithoutClick.isEmpty() ? 0 : 1;
        leftovers += verdict.leftovers.isEmpty() ? 0 : 1;
        const QString last
            = record.shown.isEmpty() ? QStringLiteral("nothing") : record.shown.last().situation;
        if (verdict.passed()) {
            if (replay)
                print(QStringLiteral("seed %1 passed (last shown: %2)\n%3  log: %4")
                          .arg(seed)
                          .arg(last, scenario.describe(), record.logPath));
            if (!replay)
                print(QStringLiteral("seed %1 passed: %2").arg(seed).arg(path(record)));
            if (!keep && !replay)
                QDir(runner.scenarioFolder(seed)).removeRecursively();
            continue;
        }
        ++failed;
        print(QStringLiteral("seed %1 FAILED (last shown: %2)\n  %3\n%4  replay: %5 --seed %1\n  log: %6")
                  .arg(seed)
                  .arg(last, verdict.all().join(QStringLiteral("\n  ")), scenario.describe(),
                      QCoreApplication::applicationFilePath(), record.logPath));
    }
    print(QStringLiteral(
        "scenarios %1, lies %2, hangs %3, wrong words %4, writes without a click %5, leftovers %6")
              .arg(seeds.size())
              .arg(lies)
              .arg(hangs)
              .arg(wrongWords)
              .arg(writesWithoutClick)
              .arg(leftovers));
    return failed == 0 ? 0 : 1;
}
