// Where the run time puts its scratch index and finds its help, and the real
// windows working from an installed tree whose program folder is read-only.
#include "testkit/recording_dialogs.h"
#include "runtime/qt/help_viewer.h"
#include "runtime/qt/runtime.h"
#include "testkit/fixtures.h"
#include "ui/main/form1.h"
#include "ui/windows.h"

#include <QApplication>
#include <QDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Readable failures for Qt's strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace morvex;
using namespace morvex::testkit;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A folder made read-only for this process: a read-only bind of itself when
// running as root (root writes through permissions), else its write bits
// taken away.
class ReadOnly {
public:
    // As root, permission bits do not stop writes, so the folder is bound onto itself and that
    // bind is remounted read-only; any other user simply loses the write bits.
    explicit ReadOnly(const std::string& path) : path_(path)
    {
        if (::geteuid() == 0) {
            // The bind is made only after the process has mounts of its own, so it never shows
            // outside this process; mounted_ records it for the destructor.
            mounted_ = privateMounts() && ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
            // Succeeds only if the bind exists and its read-only remount also succeeds.
            ok_ = mounted_ && ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        } else {
            ok_ = ::chmod(path.c_str(), 0555) == 0;
        }
        // Whichever way was taken, ok_ stays true only if this process really can no longer write
        // the folder, so a caller that checks ok() skips instead of testing against a writable
        // folder.
        ok_ = ok_ && ::access(path.c_str(), W_OK) != 0;
    }
    // A bind made here is detached; otherwise the folder is set to 0755, whatever its mode was
    // before.
    ~ReadOnly()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
        else
            ::chmod(path_.c_str(), 0755);
    }
    bool ok() const { return ok_; }

private:
    // Mounts of this process's own, which vanish with it however it ends.
    static bool privateMounts()
    {
        // unshare gives the process its own mount table, and marking every mount under / private
        // (recursively) keeps later binds from reaching any other table.
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    std::string path_;
    bool mounted_ = false;
    bool ok_ = false;
};

// The state folder's variables for one test, put back afterwards.
class StateEnv {
public:
    // The old HOME, the old XDG_STATE_HOME and whether it was set at all are saved first. A null
    // xdg unsets the variable, while a non-null empty one sets it to the empty value.
    StateEnv(const QByteArray& home, const QByteArray& xdg)
        : home_(qgetenv("HOME")), xdg_(qgetenv("XDG_STATE_HOME")), hadXdg_(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
    {
        qputenv("HOME", home);
        if (xdg.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", xdg);
    }
    ~StateEnv()
    {
        qputenv("HOME", home_);
        // XDG_STATE_HOME is unset again if it was unset before, rather than left set to empty.
        if (hadXdg_)
            qputenv("XDG_STATE_HOME", xdg_);
        else
            qunsetenv("XDG_STATE_HOME");
    }

private:
    QByteArray home_, xdg_;
    bool hadXdg_;
};

// Returns the permission bits together with the set-ID and sticky bits, or -1 when stat fails, so
// a missing path never compares equal to 0700.
int modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Where the viewer's scrolling looks for it: a block's own format (an empty
// named anchor before a heading) or a fragment of its text.
bool hasAnchor(const QTextDocument& doc, const QString& name)
{
    // Each block's own char format is checked first, then every fragment inside it.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b.charFormat().anchorNames().contains(name))
            return true;
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorNames().contains(name))
                return true;
    }
    return false;
}

// Builds a Runtime whose program folder is appDir and whose only volume is "/".
Runtime runtimeAt(Dialogs& dialogs, const std::string& appDir)
{
    return Runtime(dialogs, q(appDir), std::make_unique<Volumes>(std::vector<std::string>{"/"}));
}

}  // namespace

TEST(ScratchFolder, TheProgramFolderWhileWritableElseThePrivateStateFolder)
{
    TempDir t;
    const std::string app = t.file("bin"), home = t.file("home");
    ::mkdir(app.c_str(), 0755);
    ::mkdir(home.c_str(), 0755);
    RecordingDialogs dialogs;
    {
        // Scoped so the variables are put back before the folder is made read-only.
        StateEnv env(q(home).toUtf8(), q(t.file("xdg")).toUtf8());
        EXPECT_EQ(runtimeAt(dialogs, app).scratchDir(), q(app)) << "a writable program folder keeps ex.tmp";
        EXPECT_FALSE(fileExists(t.file("xdg"))) << "no state folder is made while it is not needed";
    }
    // Stays read-only until the test ends, for every case below.
    ReadOnly ro(app);
    if (!ro.ok())
        GTEST_SKIP() << "this machine does not let the test make a folder read-only";
    struct Case {
        const char* label;
        QByteArray xdg;  // null: unset
        std::string expected;
    } cases[] = {
        {"XDG_STATE_HOME set", q(t.file("xdg/deep")).toUtf8(), t.file("xdg/deep/morvex")},
        {"XDG_STATE_HOME unset", QByteArray(), home + "/.local/state/morvex"},
        {"XDG_STATE_HOME relative is ignored", "rel/state", home + "/.local/state/morvex"},
        {"XDG_STATE_HOME empty is ignored", "", home + "/.local/state/morvex"},
    };
    // A fresh Runtime under each case's variables shows how the scratch folder is chosen; each
    // chosen folder must also be made with mode 0700.
    for (const auto& c : cases) {
        StateEnv env(q(home).toUtf8(), c.xdg);
        EXPECT_EQ(runtimeAt(dialogs, app).scratchDir(), q(c.expected)) << c.label;
        EXPECT_EQ(modeOf(c.expected), 0700) << c.label << ": made private";
    }
    // The intermediate folder xdg/deep, which did not exist before, is made 0700 as well, not only
    // its morvex child.
    EXPECT_EQ(modeOf(t.file("xdg/deep")), 0700) << "missing parents are private too";
}

TEST(HelpFile, BesideTheProgramElseInTheInstalledDataFolder)
{
    TempDir t;
    const std::string bin = t.file("bin"), data = t.file("share/morvex");
    for (const std::string& d : {bin, t.file("share"), data})
        ::mkdir(d.c_str(), 0755);
    RecordingDialogs dialogs;
    Runtime rt = runtimeAt(dialogs, bin);
    // The answer is computed on each call: with no copy in either place it names bin/Morvex.hlp,
    // then follows the files written below.
    EXPECT_EQ(rt.helpFile(), q(bin + "/Morvex.hlp")) << "neither there: the viewer names the file beside the program";
    writeFile(data + "/Morvex.hlp", "installed");
    EXPECT_EQ(rt.helpFile(), q(data + "/Morvex.hlp"));
    writeFile(bin + "/Morvex.hlp", "beside");
    EXPECT_EQ(rt.helpFile(), q(bin + "/Morvex.hlp")) << "the build folder's copy wins";
}

// The installed tree that the install check leaves in MORVEX_INSTALLED_PREFIX,
// its program folder read-only: searching and extracting many entries work,
// ex.tmp lands in the state folder, and help opens every topic.
TEST(Installed, WorksWithAReadOnlyProgramFolder)
{
    const QString prefix = qEnvironmentVariable("MORVEX_INSTALLED_PREFIX");
    if (prefix.isEmpty())
        GTEST_SKIP() << "no installed tree (run through ctest)";
    const std::string bin = (prefix + "/bin").toStdString();
    ReadOnly ro(bin);
    if (!ro.ok())
        GTEST_SKIP() << "this machine does not let the test make a folder read-only";
    TempDir t, data;
    // HOME points at t and XDG_STATE_HOME at t/state, so the scratch file is expected at
    // t/state/morvex/ex.tmp.
    StateEnv env(q(t.path()).toUtf8(), q(t.file("state")).toUtf8());
    RecordingDialogs dialogs;
    Runtime rt = runtimeAt(dialogs, bin);
    WindowSet windows(rt);
    Form1& f = windows.form1();

    std::vector<Entry> entries;
    // Odd i gives .ART and even i gives .MAP, so 20 of the 40 entries end in .ART: E1, E3, ...
    // E39.
    for (int i = 0; i < 40; ++i)
        entries.push_back({"E" + std::to_string(i) + (i % 2 ? ".ART" : ".MAP"), "body" + std::to_string(i)});
    writeFile(data.file("g.grp"), groupImage(entries));
    f.Dir1->setPath(q(data.path()));
    f.File1->refresh();
    // g.grp is the only file in the data folder, so index 0 selects it.
    f.File1->setListIndex(0);
    f.OpeGrp_Click();
    ASSERT_EQ(f.List1->listCount(), 40);

    f.Text1->setText(".ART");
    f.Command1_Click();
    EXPECT_EQ(dialogs.boxes.back().text, "We Done Clodhop! Items found = 20");
    const std::string scratch = t.file("state/morvex/ex.tmp");
    EXPECT_TRUE(fileExists(scratch)) << "ex.tmp is in the state folder";
    EXPECT_EQ(modeOf(t.file("state/morvex")), 0700);
    EXPECT_FALSE(fileExists(bin + "/ex.tmp"));

    f.Xtract_Click();
    EXPECT_EQ(dialogs.boxes.back().text, "We Done Clodhop! Items extracted = 20");
    // Checks the 20 odd-index entries, i = 1, 3, ... 39, each holding its own body.
    for (int i = 1; i < 40; i += 2)
        EXPECT_EQ(readFile(data.file("E" + std::to_string(i) + ".ART")), "body" + std::to_string(i)) << i;

    f.xHelp_Click();
    // RecordingDialogs records the help request rather than opening a window; the viewer below
    // loads the recorded file.
    ASSERT_EQ(dialogs.helps.size(), 1u);
    const QString help = dialogs.helps[0].file;
    EXPECT_EQ(help, QDir::cleanPath(prefix + "/share/morvex/Morvex.hlp"));
    HelpViewer viewer;
    // Every topic from 1 to 13 must load and contain the anchor the viewer scrolls to.
    for (int topic = 1; topic <= 13; ++topic) {
        viewer.showTopic(help, topic);
        EXPECT_TRUE(viewer.shownOk()) << topic;
        EXPECT_TRUE(hasAnchor(*viewer.browser()->document(), HelpViewer::anchorFor(topic))) << topic;
    }
}

int main(int argc, char** argv)
{
    // Falls back to the offscreen platform only when none is chosen, so the tests run without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Keeps the application running when a test's last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
