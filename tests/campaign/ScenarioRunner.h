// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunRecord.h"
#include "Scenario.h"

#include <QByteArray>
#include <QString>

// The flash contents a scenario's boards start with.
struct BoardImages
{
    QByteArray embedded; // the image the program carries
    QByteArray older;
    QByteArray newer;
    QByteArray otherProduct;
    QByteArray unknownProduct;
};

// Runs one scenario: sets its boards up in an emulator state of its own, starts the driver (the program
// with the steps) with its own temporary and runtime folders, waits for the end within the bound, and
// collects what the program said and what the boards and folders hold afterwards.
class ScenarioRunner
{
public:
    // How long the program may take to end after a close or signal, with the driver's shortened
    // time-outs (35 s for the program's own ones), plus the time a running download still needs.
    static constexpr qint64 endBoundMs = 25000;

    ScenarioRunner(const QString& driver, const QString& outputFolder, const BoardImages& images);

    campaign::RunRecord run(const campaign::Scenario& scenario);
    QString scenarioFolder(quint64 seed) const;

private:
    void setUpBoards(const campaign::Scenario& scenario, const QString& emulatorFolder) const;
    void collectTruth(
        const campaign::Scenario& scenario, const QString& folder, campaign::RunRecord& record) const;

    QString m_driver;
    QString m_outputFolder;
    BoardImages m_images;
};
