// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade flow's diagram in docs/ARCHITECTURE.md against the running state machine: its states, its
// initial state and every transition's source, signal, target and whether it has a guard, in the order
// the machine tries them. Signals are compared by name, so the diagram stays true whoever emits them.
#include "TestPaths.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "worker/SM_A.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalTransition>
#include <QState>
#include <QtTest>

namespace {

struct Machine
{
    QStringList states; // "B1: No (DFU-SE) dev. conn." in label order
    QString initial; // label
    QStringList transitions; // "B1 --> B9: sig_DevConn [guard]", grouped by source in label order
};

// "B1" of "B1: No (DFU-SE) dev. conn."
QString labelOf(const QAbstractState* state)
{
    return state ? state->objectName().section(QLatin1Char(':'), 0, 0) : QStringLiteral("(none)");
}

// "sig_DevConn" of "2sig_DevConn()".
QString signalName(const QByteArray& signature)
{
    QString name = QString::fromLatin1(signature);
    while (!name.isEmpty() && name.at(0).isDigit())
        name.remove(0, 1);
    return name.section(QLatin1Char('('), 0, 0);
}

// The mermaid block of the diagram whose first line is "%% <name>".
QStringList diagramLines(const QString& document, const QString& name)
{
    const QStringList lines = document.split(QLatin1Char('\n'));
    for (int i = 0; i + 2 < lines.size(); ++i) {
        if (lines.at(i).trimmed() != QLatin1String("```mermaid")
            || lines.at(i + 2).trimmed() != QStringLiteral("%% ") + name)
            continue;
        QStringList block;
        for (int j = i + 3; j < lines.size() && lines.at(j).trimmed() != QLatin1String("```"); ++j)
            block << lines.at(j).trimmed();
        return block;
    }
    return {};
}

Machine fromDiagram(const QStringList& lines)
{
    static const QRegularExpression stateLine(QStringLiteral("^state \"([^\"]*)\" as (\\w+)$"));
    static const QRegularExpression initialLine(QStringLiteral("^\\[\\*\\] --> (\\w+)$"));
    static const QRegularExpression transitionLine(QStringLiteral("^(\\w+) --> (\\w+): (\\w+)( \\[.*\\])?$"));
    Machine machine;
    QMap<QString, QStringList> bySource;
    for (const QString& line : lines) {
        QRegularExpressionMatch match;
        if ((match = stateLine.match(line)).hasMatch()) {
            machine.states << match.captured(1);
        } else if ((match = initialLine.match(line)).hasMatch()) {
            machine.initial = match.captured(1);
        } else if ((match = transitionLine.match(line)).hasMatch()) {
            // The guard's words are for the reader; that there is one is checked.
            const QString guard = match.captured(4).isEmpty() ? QString() : QStringLiteral(" [guard]");
            bySource[match.captured(1)]
                << QStringLiteral("%1 --> %2: %3%4")
                       .arg(match.captured(1), match.captured(2), match.captured(3), guard);
        } else if (!line.isEmpty()) {
            // A line this reader does not understand would go unchecked.
            machine.transitions << QStringLiteral("unread line: ") + line;
        }
    }
    for (const QStringList& group : qAsConst(bySource))
        machine.transitions << group;
    return machine;
}

Machine fromMachine(const QStateMachine& stateMachine)
{
    Machine machine;
    machine.initial = labelOf(stateMachine.initialState());
    QMap<QString, const QState*> byLabel;
    const auto states = stateMachine.findChildren<const QState*>(QString(), Qt::FindDirectChildrenOnly);
    for (const QState* state : states)
        byLabel.insert(labelOf(state), state);
    for (const QState* state : qAsConst(byLabel)) {
        machine.states << state->objectName();
        const auto transitions = state->transitions();
        for (const QAbstractTransition* transition : transitions) {
            const auto* signalTransition = qobject_cast<const QSignalTransition*>(transition);
            const QString trigger = signalTransition ? signalName(signalTransition->signal())
                                                     : QStringLiteral("(not a signal transition)");
            // A subclass of QSignalTransition tests more than the signal: a guard.
            const bool guarded
                = signalTransition && signalTransition->metaObject() != &QSignalTransition::staticMetaObject;
            const QString guard = guarded ? QStringLiteral(" [guard]") : QString();
            machine.transitions << QStringLiteral("%1 --> %2: %3%4")
                                       .arg(labelOf(state), labelOf(transition->targetState()), trigger,
                                           guard);
        }
    }
    return machine;
}

} // namespace

class TestDiagram : public QObject
{
    Q_OBJECT

private slots:
    void upgradeFlowMatchesItsDiagram()
    {
        QFile file(QString::fromUtf8(lumetraSourceDir) + QStringLiteral("/docs/ARCHITECTURE.md"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = diagramLines(QString::fromUtf8(file.readAll()), QStringLiteral("SM_B"));
        QVERIFY2(!lines.isEmpty(), "no mermaid block beginning with \"%% SM_B\" in docs/ARCHITECTURE.md");
        const Machine drawn = fromDiagram(lines);

        ToolRunner runner;
        SM_A worker { runner, QString(), QByteArray(), QString() };
        SM_B flow(&worker, 36, QStringLiteral("2.1.0"));
        flow.start();
        QTRY_VERIFY(flow.isRunning());
        const Machine running = fromMachine(flow);

        QCOMPARE(drawn.states, running.states);
        QCOMPARE(drawn.initial, running.initial);
        QCOMPARE(drawn.transitions, running.transitions);
    }
};

QTEST_MAIN(TestDiagram)
#include "tst_diagram.moc"
