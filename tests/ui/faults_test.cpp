// Disks that fill up, folders that are read-only and groups that change
// under the program: every case ends in its report, and afterwards no older
// file is damaged, nothing half-written is left and the program still works.
#include "window_fixture.h"

#include "runtime/files.h"

#include <sys/mount.h>
#include <sys/stat.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {
// A small file system of its own, where the machine lets the tests mount one.
class SmallDisk {
public:
    // Mounting tmpfs usually needs privileges. mounted_ records whether the mount worked, so a
    // test can skip when it did not and the destructor unmounts only what was mounted.
    SmallDisk(const std::string& path, const std::string& size) : path_(path)
    {
        ::mkdir(path.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH unmounts lazily, so files that are still open do not block the unmount.
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Remounts the same file system read-only in place and returns whether that worked.
    bool makeReadOnly() { return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    bool mounted_ = false;
};

class Faults : public WindowTest {
protected:
    std::unique_ptr<SmallDisk> disk;

    // GTEST_SKIP inside a helper only returns from the helper. Each caller therefore checks
    // IsSkipped and HasFatalFailure itself.
    void mountDisk(const std::string& size)
    {
        disk = std::make_unique<SmallDisk>(data.file("disk"), size);
        if (!disk->mounted())
            GTEST_SKIP() << "this machine does not let tests mount a small file system";
    }
    QString diskPath() const { return QString::fromStdString(data.file("disk")); }
    std::vector<std::string> onDisk() const { return folderNames(data.file("disk")); }
    // Checks all four handles, so a handle left open by any of the failures is reported by its
    // number.
    void noHandleOpen()
    {
        for (int h : {handle::Group, handle::Output, handle::Packed, handle::Scratch})
            EXPECT_FALSE(rt.files.isOpen(h)) << "handle " << h;
    }
    // Selects the group's row in the file list by its name and then opens it. If no row matches,
    // the index stays as it was.
    void openOnDisk(const std::string& group)
    {
        f.Dir1->setPath(diskPath());
        f.File1->refresh();
        for (int i = 0; i < f.File1->listCount(); ++i)
            if (f.File1->list(i) == QString::fromStdString(group))
                f.File1->setListIndex(i);
        f.OpeGrp_Click();
    }
};
}  // namespace

TEST_F(Faults, BuildOnADiskThatFills)
{
    // A 256k disk holds the old group and the three 60 KiB files, but not a group built from all
    // three. The build reports 61 and leaves OLD.GRP and the folder listing as they were.
    mountDisk("256k");
    if (HasFatalFailure() || IsSkipped())
        return;
    writeFile(disk->file("OLD.GRP"), "an older group");
    for (const char* n : {"A.DAT", "B.DAT", "C.DAT"})
        writeFile(disk->file(n), std::string(60 * 1024, n[0]));
    Form2& b = windows.ensureBuilder();
    b.Dir1->setPath(diskPath());
    const auto before = onDisk();
    b.List1->addItems({"A.DAT", "B.DAT", "C.DAT"});
    b.GrpName->setText("OLD.GRP");
    b.Command3_Click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(lastBox().text.startsWith("61, ")) << lastBox().text.toStdString();
    EXPECT_EQ(readFile(disk->file("OLD.GRP")), "an older group");
    EXPECT_EQ(onDisk(), before) << "no part file is left";
    EXPECT_TRUE(b.Command3->isEnabled());
    noHandleOpen();

    // A one-file group then builds under the old name, which shows the program still works after
    // the failure.
    dialogs.clear();  // still working: a group that fits
    b.List1->clear();
    b.List1->addItems({"A.DAT"});
    b.Command3_Click();
    EXPECT_EQ(lastBox().title, "No Error.");
    EXPECT_EQ(readFile(disk->file("OLD.GRP")).size(), 32u + 60 * 1024);
}

TEST_F(Faults, ExtractionOnADiskThatFills)
{
    // On a 128k disk that already holds a group with a 70 KiB entry, writing A fails. Its older
    // copy stays whole, B is extracted and no extra file is left.
    mountDisk("128k");
    if (HasFatalFailure() || IsSkipped())
        return;
    writeFile(disk->file("g.grp"), groupImage({{"A.DAT", std::string(70 * 1024, 'a')}, {"B.DAT", "b"}}));
    writeFile(disk->file("A.DAT"), "older");
    openOnDisk("g.grp");
    ASSERT_EQ(f.List1->listCount(), 2);
    f.List1->setSelected(0, true);
    f.List1->setSelected(1, true);
    f.Xtract_Click();
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items extracted = 1\r\nItems that could not be extracted = 1");
    EXPECT_TRUE(readFile(disk->file("A.DAT")) == "older") << "the older file is kept whole";
    EXPECT_EQ(readFile(disk->file("B.DAT")), "b");
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"A.DAT", "B.DAT", "g.grp"}));
    noHandleOpen();
}

TEST_F(Faults, ReadOnlyFolders)
{
    mountDisk("256k");
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string image = groupImage({{"A.DAT", "aaaa"}});
    writeFile(disk->file("g.grp"), image);
    writeFile(disk->file("A.DAT"), "older");
    // The whole mount is made read-only after the files are written. Extraction then fails for
    // A.DAT, and the builder gets the access-error text, leaving both files as they were.
    ASSERT_TRUE(disk->makeReadOnly());
    openOnDisk("g.grp");
    f.List1->setSelected(0, true);
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Error extracting A.DAT");

    Form2& b = windows.ensureBuilder();
    b.List1->addItems({"A.DAT"});
    b.GrpName->setText("g.grp");
    b.Command3_Click();
    EXPECT_EQ(lastBox().text, "Path/file access error Clodhop!");
    EXPECT_EQ(readFile(disk->file("g.grp")), image);
    EXPECT_EQ(readFile(disk->file("A.DAT")), "older");
    noHandleOpen();
}

TEST_F(Faults, GroupTruncatedAfterOpening)
{
    writeFile(data.file("g.grp"), groupImage({{"A.DAT", std::string(100, 'a')}, {"B.DAT", "bb"}}));
    clickFile("g.grp");
    f.OpeGrp_Click();
    ::truncate(data.file("g.grp").c_str(), 60);
    f.List1->setSelected(1, true);
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Error extracting B.DAT") << "no partial copy is reported as done";
    EXPECT_FALSE(fileExists(data.file("B.DAT")));
    f.Text1->setText("DAT");
    f.Command1_Click();
    EXPECT_TRUE(lastBox().text.startsWith("5, ") && lastBox().text.contains("open the group again"))
        << "the rows shown are no longer this file's: " << lastBox().text.toStdString();
    EXPECT_EQ(f.List1->selCount(), 1) << "no row is selected from the changed file";
    noHandleOpen();
    // Choosing the file and opening it again reads the shortened group afresh.
    f.File1_Click();
    f.OpeGrp_Click();  // opening again shows what is left
    EXPECT_EQ(f.List1->listCount(), 2);
}
