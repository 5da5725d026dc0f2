// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for start-up time and memory: a bare Qt Widgets window of the program's size (665 x 517
// design pixels, scaled like the program's window) with one label, shown and left to the event loop.
// It quits on its own only when the preloaded bench hook ends it; otherwise it runs until it is
// signalled.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;

    QMainWindow window;
    window.setFixedSize(int(665 * scale), int(517 * scale));
    window.setWindowTitle(QStringLiteral("Bare window"));
    auto* label = new QLabel(QStringLiteral("Connect the device."), &window);
    window.setCentralWidget(label);
    window.show();

    return app.exec();
}
