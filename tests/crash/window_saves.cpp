// Runs one save of the windows offscreen, as a user would make it, in the
// current folder, so that the crash-state explorer can trace what the real
// windows write:
//
//   crash_windows build GROUP FILE...   the builder, opened on this folder,
//                                       makes GROUP from FILE... ("Make Grp")
//   crash_windows batch NAME LINE       the batch window writes NAME holding
//                                       LINE ("Make it!")
//
// Exit status: 0 when the window reports success, 1 when it reports anything
// else (the box is printed), 2 on a usage error.
#include "testkit/recording_dialogs.h"
#include "runtime/qt/runtime.h"
#include "platform/volumes.h"
#include "ui/batch/mkbat.h"
#include "ui/builder/form2.h"
#include "ui/windows.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace morvex;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: crash_windows build GROUP FILE... | batch NAME LINE\n");
    return 2;
}

// The window's last box must be its success box.
int outcome(const RecordingDialogs& dialogs, const char* success)
{
    if (!dialogs.boxes.empty() && dialogs.boxes.back().title == success)
        return 0;
    if (dialogs.boxes.empty())
        std::fprintf(stderr, "no box\n");
    else
        std::fprintf(stderr, "%s: %s\n", qPrintable(dialogs.boxes.back().title), qPrintable(dialogs.boxes.back().text));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "build") != 0 && std::strcmp(argv[1], "batch") != 0))
        return usage();
    const bool build = std::strcmp(argv[1], "build") == 0;
    if (!build && argc != 4)
        return usage();

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // The program's own folder lies outside the folder being saved into, so
    // that only the save itself changes it.
    QTemporaryDir appDir;
    if (!appDir.isValid())
        return 2;
    RecordingDialogs dialogs;
    Runtime rt(dialogs, appDir.path(), std::make_unique<Volumes>(std::vector<std::string>{"/"}));
    WindowSet windows(rt);
    windows.form1();
    const QString here = QDir::currentPath();

    if (build) {
        Form2& b = windows.ensureBuilder();
        b.Dir1->setPath(here);
        b.File1->refresh();
        b.List1->clear();
        for (int i = 3; i < argc; ++i)
            b.List1->addItem(QString::fromLocal8Bit(argv[i]));
        b.GrpName->setText(QString::fromLocal8Bit(argv[2]));
        b.Command3_Click();
        return outcome(dialogs, "No Error.");
    }
    windows.showBatch();
    MkBat* m = windows.mkbat();
    if (m == nullptr)
        return 2;
    m->Text1->setText(QString::fromLocal8Bit(argv[2]));
    m->Text2->setText(QString::fromLocal8Bit(argv[3]));
    m->Command1_Click();
    return outcome(dialogs, "Done!");
}
