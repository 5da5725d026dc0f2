// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QPixmap>

struct GuiSettings;
class InstallButton;
class ProgressBar;
class QLabel;
class QWidget;

// The one fixed-size window: background picture, placed texts, install button, progress bar, markers.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(const GuiSettings& settings, QWidget* parent = nullptr);

    QLabel* statusLabel() const { return m_statusLabel; }
    InstallButton* installButton() const { return m_installButton; }
    ProgressBar* progressBar() const { return m_progressBar; }
    double uiScale() const { return m_uiScale; }
    // How much smaller than their fonts the texts are drawn: below 1 where the window had to be made
    // smaller than the screen's scale, so that the texts shrink with it.
    double textZoom() const { return m_textZoom; }
    bool downloadEnabled() const { return m_downloadEnabled; }

    void applyGeometry();

    // Shows `html` on the status line and tells screen readers: the line's accessible name, and the
    // descriptions of the install button (where the focus usually is) and of the window, follow it,
    // each change sending its accessibility event.
    void setStatusText(const QString& html);
    // Whether a press of the install button, by mouse or key, reaches it now: it is enabled, and no bar
    // that takes the clicks itself (a running transfer) lies over it.
    bool installButtonReachable() const;

    // Makes windows built afterwards use this scale instead of the screen's (tests use it to
    // check other resolutions on one machine); 0 returns to the screen's scale.
    static void setUiScaleOverride(double scale);
    // Makes windows built afterwards take this as their screen's available area (tests use it to
    // check other screen sizes on one machine); an empty rectangle returns to the real screen.
    static void setScreenAreaOverride(const QRect& area);
    // The part of its screen that the window may cover.
    QRect availableArea() const;

signals:
    void finished();
    void downloadModeChanged();
    // Key R: the user wants the device polling back after a stop.
    void resumeRequested();

public slots:
    void enableDownload();
    void disableDownload();
    void toggleDownload();
    void updateDownloadMode();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Keeps the status line's words within the light band under the button, clear of the bottom edge
    // and of the sides, drawn smaller where they would not fit.
    void fitStatusLine();

    friend MainWindow* createMainWindow(const GuiSettings&, quint8, const QString&, QWidget*, bool);
    friend void createLabels(const GuiSettings&, MainWindow*, quint8, const QString&, bool);

    QWidget* m_centralArea = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPoint m_statusPlace; // where the settings put the status line
    bool m_downloadEnabled = false;
    double m_uiScale = 1.0;
    double m_textZoom = 1.0;
    InstallButton* m_installButton = nullptr;
    ProgressBar* m_progressBar = nullptr;
    QPixmap m_background; // taken at the first paint
    bool m_activatedOnce = false;
};

// Scale from design pixels: 1.0 on macOS, otherwise logical horizontal dpi / 96.
double computeUiScale(double logicalDpiX, bool isMacOs);

MainWindow* createMainWindow(const GuiSettings& settings, quint8 productType, const QString& revisionText,
    QWidget* parent, bool simulatorMode);
void createLabels(const GuiSettings& settings, MainWindow* window, quint8 productType,
    const QString& revisionText, bool simulatorMode);
