#include "app/Program.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The device listing matches two short patterns against a few lines twice a second: the regular
    // expression JIT would load its compiler and map executable pages (about 250 KB) to save nothing.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");

    int exitCode = 0;
    {
        QApplication app(argc, argv);
        exitCode = runProgram(app);
    }
    return exitCode;
}
