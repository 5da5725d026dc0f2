// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QRect>

#include <future>

struct GuiSettings;
class InstallButton;
class ProgressBar;
class QLabel;
class QTimer;
class QWidget;
class StatusAnnouncer;

// The screen a window is fitted to, where it is not the real one (tests check other resolutions and
// screen sizes on one machine): a scale above 0 stands for the screen's, an area that is not empty for
// the part of the screen that the window may cover.
struct ScreenStandIn
{
    double scale = 0.0;
    QRect area;
};

// The one fixed-size window: background picture, placed texts, install button, progress bar, markers.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(const GuiSettings& settings, QWidget* parent = nullptr, const ScreenStandIn& screen = {});

    QLabel* statusLabel() const { return m_statusLabel; }
    InstallButton* installButton() const { return m_installButton; }
    ProgressBar* progressBar() const { return m_progressBar; }
    double uiScale() const { return m_uiScale; }
    // How much smaller than their fonts the texts are drawn: below 1 where the window had to be made
    // smaller than the screen's scale, so that the texts shrink with it.
    double textZoom() const { return m_textZoom; }
    bool downloadEnabled() const { return m_downloadEnabled; }

    void applyGeometry();

    // Shows `html` on the status line; the line's accessible name follows it.
    void setStatusText(const QString& html);
    // Has screen readers say what the window now tells, without a move of the focus: the bar's words
    // where the bar is shown, then the status line. Said once the current event is handled, so that a
    // burst of changes is heard as its outcome, and only when the words differ from the last ones said.
    void announceStatus();
    const StatusAnnouncer* announcer() const { return m_announcer; }
    // Whether a press of the install button, by mouse or key, reaches it now: it is enabled, and no bar
    // that takes the clicks itself (a running transfer) lies over it.
    bool installButtonReachable() const;

    // The part of its screen that the window may cover.
    QRect availableArea() const;

    // The background picture as it is being decoded; without one the window decodes it at its first
    // paint.
    void setBackgroundPicture(std::shared_future<QImage> picture) { m_picture = std::move(picture); }
    // Waits for a decoding still running, so that it does not outlive the application object.
    void finishBackgroundPicture() const;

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
    // What announceStatus has the screen readers say.
    void sayStatus();
    // Keeps the status line's words within the light band under the button, clear of the bottom edge
    // and of the sides, drawn smaller where they would not fit.
    void fitStatusLine();

    friend MainWindow* createMainWindow(
        const GuiSettings&, quint8, const QString&, QWidget*, bool, const ScreenStandIn&);
    friend void createLabels(const GuiSettings&, MainWindow*, quint8, const QString&, bool);

    QWidget* m_centralArea = nullptr;
    QRect m_screenArea; // stands for the screen's available area where it is not empty
    QLabel* m_statusLabel = nullptr;
    QPoint m_statusPlace; // where the settings put the status line
    bool m_downloadEnabled = false;
    double m_uiScale = 1.0;
    double m_textZoom = 1.0;
    InstallButton* m_installButton = nullptr;
    ProgressBar* m_progressBar = nullptr;
    StatusAnnouncer* m_announcer = nullptr;
    QTimer* m_announcement = nullptr;
    std::shared_future<QImage> m_picture;
    QPixmap m_background; // taken at the first paint
    bool m_activatedOnce = false;
};

// Scale from design pixels: 1.0 on macOS, otherwise logical horizontal dpi / 96.
double computeUiScale(double logicalDpiX, bool isMacOs);

MainWindow* createMainWindow(const GuiSettings& settings, quint8 productType, const QString& revisionText,
    QWidget* parent, bool simulatorMode, const ScreenStandIn& screen = {});
void createLabels(const GuiSettings& settings, MainWindow* window, quint8 productType,
    const QString& revisionText, bool simulatorMode);
