// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPushButton>

class QStyleOptionButton;

// The push button that starts the upgrade. It is drawn by the style, with two exceptions that the
// style gets wrong in some palettes: its words stay readable when it is disabled, and its focus mark
// is a clear ring instead of a one-pixel line.
class InstallButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

    // Width of the focus ring in pixels.
    static constexpr int focusMarkWidth = 3;
    // Its distance from the button's edge.
    static constexpr int ringInset = 1;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The colours of the words and of the focus ring, checked against the face as the style draws it
    // (rendered once per palette, state and size).
    void chooseColours(const QStyleOptionButton& option);

    qint64 m_paletteKey = -1;
    QSize m_chosenFor;
    int m_chosenState = -1;
    const QStyle* m_chosenStyle = nullptr;
    QColor m_textColour;
    QColor m_markColour;
};
