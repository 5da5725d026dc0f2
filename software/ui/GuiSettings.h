// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QDebug>
#include <QString>
#include <QVector>

struct LabelSpec
{
    QString id;
    int x = -1;
    int y = -1;
    int size = -1;
    QString font;
    QString text;
    bool create = true;
    bool white = true;

    QString toString() const;
};

struct CircleSpec
{
    QString name;
    int centerX = 0;
    int centerY = 0;
    int radius = 0;
    int penWidth = 0;
    QColor color;

    QString toString() const;
};

// The window's texts, their places and the circle markers, read from the GUI settings file.
struct GuiSettings
{
    bool valid = false;
    QVector<CircleSpec> circles;
    QVector<LabelSpec> labels;

    GuiSettings() = default;
    // Throws ReadTextFileError when the file cannot be opened.
    explicit GuiSettings(const QString& path);

    // First entry with this id (case-sensitive), or nullptr with a warning.
    const LabelSpec* findLabel(const QString& id) const;
    QString labelText(const QString& id) const;

    QString toString() const;
};

QDebug operator<<(QDebug debug, const CircleSpec& circle);
QDebug operator<<(QDebug debug, const LabelSpec& label);
QDebug operator<<(QDebug debug, const GuiSettings& settings);
