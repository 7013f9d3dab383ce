#include "platform/qt/dialogs.h"
#include "platform/qt/icon.h"
#include "platform/qt/runtime.h"
#include "ui/windows.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Morvex");
    // Boxes and every window carry the program's icon; the desktop matches
    // the windows to the installed menu entry by this name.
    QApplication::setWindowIcon(morvex::programIcon());
    QGuiApplication::setDesktopFileName("org.morvex.Morvex");
    // The browser's closing ends the program, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);

    morvex::QtDialogs dialogs;
    morvex::Runtime rt(dialogs, QCoreApplication::applicationDirPath());
    morvex::WindowSet windows(rt);
    windows.start();
    return QApplication::exec();
}
