// Draws the window's background picture (655 x 517).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QImage image(655, 517, QImage::Format_RGB32);
    image.fill(QColor(24, 28, 36));
    QPainter painter(&image);
    painter.fillRect(0, 470, 655, 47, QColor(220, 222, 226));
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "JPG", 92) ? 0 : 1;
}
