// The drive list: one change per real change.
#include "runtime/qt/controls_fixture.h"
#include "runtime/qt/drive_list.h"

using namespace morvex;
using namespace morvex::controls_test;

TEST(DriveList, SetDriveRaisesChangeOnceWhenTheDriveChanges)
{
    Env env({"/", "/media/usb"});
    DriveList drives(env.rt);
    int changes = 0;
    drives.onChange = [&] { ++changes; };
    EXPECT_EQ(drives.count(), 2);
    EXPECT_EQ(drives.drive(), "/");

    drives.setDrive("/media/usb");
    EXPECT_EQ(changes, 1);
    drives.setDrive("/media/usb");
    EXPECT_EQ(changes, 1);
    drives.setDrive("/mnt/other");  // not listed: added
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(drives.drive(), "/mnt/other");
    drives.setCurrentIndex(0);  // as a user's choice arrives
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(drives.drive(), "/");
}
