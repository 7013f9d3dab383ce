// The real windows on a test's own run time: recording dialogs, a temporary
// application directory and a data folder made by the test.
#pragma once

#include "testkit/recording_dialogs.h"
#include "runtime/qt/runtime.h"
#include "testkit/fixtures.h"
#include "ui/builder/form2.h"
#include "ui/main/form1.h"
#include "ui/windows.h"

#include <gtest/gtest.h>

// Readable failures for Qt's strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '{' << l.join("|").toStdString() << '}'; }

namespace morvex::testkit {

// One run of the windows: a test fixture's, or a test's own for a run that
// ends the program.
struct WindowSession {
    TempDir app, data;
    RecordingDialogs dialogs;
    Runtime rt{dialogs, QString::fromStdString(app.path()), std::make_unique<Volumes>(std::vector<std::string>{"/"})};
    WindowSet windows{rt};
    Form1& f = windows.form1();

    QString dataPath() const { return QString::fromStdString(data.path()); }

    // Shows the data folder in the browser.
    void browseData()
    {
        f.Dir1->setPath(dataPath());
        f.File1->refresh();
    }
    // A click on a file of the browser's file list.
    void clickFile(const QString& name)
    {
        browseData();
        for (int i = 0; i < f.File1->listCount(); ++i)
            if (f.File1->list(i) == name) {
                if (f.File1->listIndex() == i)
                    f.File1_Click();
                else
                    f.File1->setListIndex(i);  // runs the click
                return;
            }
        ADD_FAILURE() << "no file " << name.toStdString();
    }
    // Writes a group into the data folder and opens it as the user would.
    void openGroup(const std::string& name, const std::string& image)
    {
        writeFile(data.file(name), image);
        clickFile(QString::fromStdString(name));
        f.OpeGrp_Click();
    }
    static QStringList rows(ListBox* list)
    {
        QStringList out;
        for (int i = 0; i < list->listCount(); ++i)
            out << list->list(i);
        return out;
    }
    const RecordingDialogs::Box& lastBox()
    {
        static RecordingDialogs::Box none{"<no box>", "", Icon::None};
        return dialogs.boxes.empty() ? none : dialogs.boxes.back();
    }
};

class WindowTest : public ::testing::Test, public WindowSession {};

}  // namespace morvex::testkit
