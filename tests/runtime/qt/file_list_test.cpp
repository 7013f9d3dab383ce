// The file list: which files it shows, in what order, and when it reads.
#include "runtime/qt/controls_fixture.h"
#include "runtime/qt/file_list.h"

#include <QDir>
#include <QThread>

using namespace morvex;
using namespace morvex::controls_test;

TEST(FileList, PatternMatchesWithoutRegardToCaseAndLeavesOutHiddenAndFolders)
{
    Env env;
    QTemporaryDir dir;
    for (const char* name : {"DUKE3D.GRP", "b.grp", "a.Grp", ".hidden.grp", "readme.txt", "GRP"})
        touch(dir.filePath(name));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.grp"));

    FileList f(env.rt);
    f.setPath(dir.path());
    EXPECT_EQ(rowsOf(f), (QStringList{"a.Grp", "b.grp", "DUKE3D.GRP", "GRP", "readme.txt"}));
    f.setPattern("*.grp");
    EXPECT_EQ(rowsOf(f), (QStringList{"a.Grp", "b.grp", "DUKE3D.GRP"}));
    EXPECT_EQ(f.path(), dir.path());
    EXPECT_EQ(f.fileName(), "");
    f.setListIndex(2);
    EXPECT_EQ(f.fileName(), "DUKE3D.GRP");

    EXPECT_EQ(errorNumber([&] { f.setPath(dir.filePath("missing")); }), err::PathNotFound);
    EXPECT_EQ(errorNumber([&] { f.setPath(dir.filePath("readme.txt")); }), err::PathNotFound);
    EXPECT_EQ(f.path(), dir.path());
}

TEST(FileList, RefreshReadsTheFolderAgainAndKeepsTheCurrentFile)
{
    Env env;
    QTemporaryDir dir;
    touch(dir.filePath("m.grp"));
    FileList f(env.rt);
    f.setPath(dir.path());
    f.setPattern("*.GRP");
    f.setListIndex(0);

    touch(dir.filePath("a.grp"));
    EXPECT_EQ(f.listCount(), 1);  // no refresh asked for: no re-read
    f.refresh();
    f.refresh();
    EXPECT_EQ(f.listCount(), 2);
    EXPECT_EQ(f.fileName(), "m.grp");  // the current file stays current
    EXPECT_EQ(f.listIndex(), 1);
    EXPECT_TRUE(f.selected(1));

    QFile::remove(dir.filePath("m.grp"));
    f.refresh();
    EXPECT_EQ(f.listIndex(), -1);
    EXPECT_EQ(rowsOf(f), QStringList{"a.grp"});
}

TEST(FileList, ReadersAnswerFromTheLastReadAndNeverFail)
{
    Env env;
    QTemporaryDir dir;
    const QString folder = dir.filePath("f");
    ASSERT_TRUE(QDir().mkdir(folder));
    touch(folder + "/a.grp");
    FileList f(env.rt);
    f.setPath(folder);
    f.setListIndex(0);

    touch(folder + "/b.grp");
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(f.listCount(), 1) << "a reader does not read the folder";
    EXPECT_EQ(f.fileName(), "a.grp");
    EXPECT_EQ(f.fileNameBytes(), "a.grp");

    f.refresh();  // the folder is gone: shown empty, nothing thrown
    EXPECT_EQ(f.listCount(), 0);
    EXPECT_EQ(f.listIndex(), -1);
    EXPECT_EQ(f.fileName(), "");
    EXPECT_EQ(f.fileNameBytes(), "");
}

TEST(FileList, RefreshesAskedForSoonAreFoldedIntoFewReads)
{
    Env env;
    QTemporaryDir dir;
    touch(dir.filePath("a.grp"));
    FileList f(env.rt);
    f.setPath(dir.path());

    // Off screen nothing is read until the list is shown.
    touch(dir.filePath("b.grp"));
    f.refreshSoon();
    f.refreshSoon();
    EXPECT_EQ(f.listCount(), 1);
    f.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < 50 && f.listCount() != 2; ++i) {
        QThread::msleep(20);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(f.listCount(), 2) << "shown: the asked-for read is made";

    // On screen a request reads at once only when the last read is 250 ms
    // old; one right after a read waits for a read a moment later.
    touch(dir.filePath("c.grp"));
    f.refreshSoon();
    touch(dir.filePath("d.grp"));
    f.refreshSoon();
    EXPECT_LT(f.listCount(), 4) << "the second request, right after a read, waits";
    for (int i = 0; i < 50 && f.listCount() != 4; ++i) {
        QThread::msleep(20);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(f.listCount(), 4) << "both requests answered by one later read";
}
