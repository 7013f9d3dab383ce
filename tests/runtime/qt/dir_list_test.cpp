// The folder list: a change only on a real change, moves by the user.
#include "runtime/qt/controls_fixture.h"
#include "runtime/qt/dir_list.h"

#include <QDir>

using namespace morvex;
using namespace morvex::controls_test;

// Env is given the volumes the runtime knows; the temporary folder is one of them, so setDrive can
// reach it later.
TEST(DirList, RaisesChangeOnlyOnARealChange)
{
    QTemporaryDir dir;
    Env env({"/", dir.path().toStdString()});
    for (const char* sub : {"b", "A", ".hidden"})
        ASSERT_TRUE(QDir(dir.path()).mkdir(sub));
    touch(dir.filePath("file"));

    DirList d(env.rt);
    int changes = 0;
    d.onChange = [&] { ++changes; };
    d.setPath(dir.path());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(d.path(), dir.path());
    ASSERT_GE(d.count(), 3);
    EXPECT_EQ(d.item(d.count() - 2)->text(), "A");
    EXPECT_EQ(d.item(d.count() - 1)->text(), "b");
    EXPECT_EQ(d.item(0)->text(), "/");

    // The same text, a detour through A and .., and a trailing slash all name the folder already
    // shown, so none of them raises a change.
    d.setPath(dir.path());
    d.setPath(dir.path() + "/A/..");
    d.setPath(dir.path() + "/");
    EXPECT_EQ(changes, 1);

    // Missing paths and plain files both fail with PathNotFound, leaving the path and the change
    // count as they were.
    EXPECT_EQ(errorNumber([&] { d.setPath(dir.filePath("missing")); }), err::PathNotFound);
    EXPECT_EQ(errorNumber([&] { d.setPath(dir.filePath("file")); }), err::PathNotFound);
    EXPECT_EQ(d.path(), dir.path());
    EXPECT_EQ(changes, 1);

    // Enter on a subfolder's row moves there.
    d.setCurrentRow(d.count() - 1);
    pressKey(&d, Qt::Key_Return);
    EXPECT_EQ(d.path(), dir.filePath("b"));
    EXPECT_EQ(changes, 2);

    // The drive brings back the last folder shown on it.
    d.setPath("/");
    // From the root, choosing the folder's volume returns to b, the last folder shown there; an
    // unknown volume fails with DeviceUnavailable.
    d.setDrive(dir.path());
    EXPECT_EQ(d.path(), dir.filePath("b"));
    EXPECT_EQ(errorNumber([&] { d.setDrive(dir.filePath("no-such-volume")); }), err::DeviceUnavailable);
    EXPECT_EQ(d.path(), dir.filePath("b"));
}

// The row's folder is removed after listing, so keypad Enter's move fails and shows exactly one
// box starting with its number.
TEST(DirList, AFailedMoveByTheUserShowsABox)
{
    QTemporaryDir dir;
    Env env;
    ASSERT_TRUE(QDir(dir.path()).mkdir("gone"));
    DirList d(env.rt);
    d.setPath(dir.path());
    ASSERT_TRUE(QDir(dir.path()).rmdir("gone"));
    d.setCurrentRow(d.count() - 1);
    pressKey(&d, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(env.dialogs.boxes.size(), 1u);
    EXPECT_TRUE(env.dialogs.boxes[0].text.startsWith("76, ")) << env.dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(d.path(), dir.path());
}
