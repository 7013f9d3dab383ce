#include "platform/qt/dialogs.h"
#include "platform/qt/runtime.h"
#include "ui/windows.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Morvex");
    // The browser's closing ends the program, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);

    morvex::QtDialogs dialogs;
    morvex::Runtime rt(dialogs, QCoreApplication::applicationDirPath());
    morvex::WindowSet windows(rt);
    windows.start();
    return QApplication::exec();
}
