// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

// A label of the main window that can draw its words smaller than its fonts say, rich text with its
// own point sizes included: where the screen makes the window smaller than the fonts were made for,
// the words shrink with the window instead of running into each other.
class ZoomedLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

    // 1 draws as any label does; less draws the words at that fraction of their size.
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_zoom = 1.0;
};
