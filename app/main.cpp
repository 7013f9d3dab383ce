#include "runtime/qt/dialogs.h"
#include "runtime/qt/icon.h"
#include "runtime/qt/runtime.h"
#include "ui/common/command_line.h"
#include "ui/windows.h"

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> argumentsOf(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

// --help and --version print and end the program: true when that was asked.
bool answeredInTerminal(const morvex::StartRequest& r)
{
    using Kind = morvex::StartRequest::Kind;
    if (r.kind != Kind::Help && r.kind != Kind::Version)
        return false;
    std::fputs(r.text.c_str(), stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before the window system is reached, so that help works on a terminal
    // without a display.
    if (answeredInTerminal(morvex::parseStartArguments(argumentsOf(argc, argv))))
        return 0;

    QApplication app(argc, argv);  // takes its own options out of argv
    const morvex::StartRequest request = morvex::parseStartArguments(argumentsOf(argc, argv));
    if (answeredInTerminal(request))
        return 0;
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
    windows.startWith(request);
    return QApplication::exec();
}
