#include "app/StartUp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        startUp();
        exitCode = shutDown(app.exec());
    }
    return exitCode;
}
