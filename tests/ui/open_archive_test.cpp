// An RFF opened in the browser as a group opens: from the command line
// (the file list shows only groups) or through the list when its content
// is an RFF whatever its name; listed, searched, extracted and previewed
// through the archive, and refused in one box when damaged.
#include "window_fixture.h"

#include "testkit/archive_images.h"
#include "ui/common/command_line.h"
#include "ui/preview/entry_source.h"
#include "ui/preview/preview.h"

#include <QImage>

#include <sys/stat.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {

// The second entry is enciphered in its first 256 bytes: only a read
// through the archive gives its bytes back.
const std::string kSecret = [] {
    std::string s;
    for (int i = 0; i < 700; ++i)
        s += static_cast<char>(i * 7);
    return s;
}();

std::string soundsRff()
{
    return rffImage(0x0301, {{"ALARM", "SFX", "alarm bytes", 0, 1000, 4},
                             {"SECRET", "RAW", kSecret, 0x10, 2000, 9},
                             {"BLOOD", "PAL", std::string(768, '\3'), 0, 3000, 12}});
}

class OpenArchive : public WindowTest {
protected:
    void startWith(const std::string& name)
    {
        windows.start();
        windows.startWith(parseStartArguments({data.file(name)}));
    }
};

}  // namespace

TEST_F(OpenArchive, FromTheCommandLineListsItAsAGroupIsListed)
{
    writeFile(data.file("sounds.rff"), soundsRff());
    startWith("sounds.rff");
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    EXPECT_EQ(f.windowTitle(), "sounds.rff - 3");
    EXPECT_EQ(f.Label1->caption(), "File ID: RFF 3.1");
    EXPECT_EQ(rows(f.List1), QStringList({"ALARM.SFX", "SECRET.RAW", "BLOOD.PAL"}));
    EXPECT_EQ(rows(f.List2), QStringList({"33", "44", "744"})) << "where each entry's bytes begin, from 1";
    EXPECT_EQ(rows(f.List3), QStringList({"11", "700", "768"}));
    EXPECT_FALSE(f.OpeGrp->isEnabled());

    f.List1->setListIndex(1);
    f.List1_Click();
    EXPECT_EQ(f.Label3->caption(), "File Number: 2");
    EXPECT_EQ(f.Label4->caption(), "File Pos: 44");
}

TEST_F(OpenArchive, ExtractsOneOrManyEntriesByteExact)
{
    writeFile(data.file("sounds.rff"), soundsRff());
    startWith("sounds.rff");
    f.List1->setSelected(1, true);
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Extracted: SECRET.RAW");
    EXPECT_EQ(readFile(data.file("SECRET.RAW")), kSecret) << "deciphered as stored";

    f.Command2_Click();
    f.List1->setSelected(0, true);
    f.List1->setSelected(2, true);
    f.Xtract_Click();
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items extracted = 2");
    EXPECT_EQ(readFile(data.file("ALARM.SFX")), "alarm bytes");
    EXPECT_EQ(readFile(data.file("BLOOD.PAL")), std::string(768, '\3'));
    EXPECT_EQ(readFile(data.file("sounds.rff")), soundsRff()) << "the archive is only read";
}

TEST_F(OpenArchive, SearchSelectsEveryNameThatHoldsTheText)
{
    writeFile(data.file("sounds.rff"), soundsRff());
    startWith("sounds.rff");
    f.Text1->setText("l");
    f.Command1_Click();
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items found = 2");
    EXPECT_TRUE(f.List1->selected(0) && f.List1->selected(2) && !f.List1->selected(1));
    EXPECT_EQ(f.windowTitle(), "KASTREL");
    EXPECT_TRUE(f.Command1->isEnabled());
}

TEST_F(OpenArchive, AnRffNamedAsAGroupOpensThroughTheList)
{
    openGroup("blood.grp", soundsRff());
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    EXPECT_EQ(f.windowTitle(), "blood.grp - 3");
    EXPECT_EQ(rows(f.List1).size(), 3);

    // The preview's reads go through the archive: the enciphered head comes back plain.
    const auto place = f.entryNamed("secret.raw");
    ASSERT_TRUE(place.has_value());
    EXPECT_NE(place->archive, nullptr);
    EntrySource src(rt.files, handle::Preview, *place);
    std::string bytes(kSecret.size(), '\0');
    EXPECT_FALSE(src.read(0, {reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()}).has_value());
    EXPECT_EQ(bytes, kSecret);
    std::string tail(4, '\0');
    EXPECT_TRUE(src.read(698, {reinterpret_cast<unsigned char*>(tail.data()), tail.size()}).has_value())
        << "past the entry's end";

    // Shown, and exported as any entry is; changed only as a whole archive, by morvex-grp.
    f.List1->setListIndex(2);
    f.List1_DblClick();
    Preview* p = windows.preview();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->windowTitle(), "Preview: BLOOD.PAL");
    EXPECT_TRUE(p->ExportAct->isEnabled());
    EXPECT_FALSE(p->ReplaceAct->isEnabled() || p->ReplaceEntryAct->isEnabled());
    dialogs.files << QString::fromStdString(data.file("blood.png"));
    p->Export_Click();
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    EXPECT_FALSE(QImage(QString::fromStdString(data.file("blood.png"))).isNull());
}

TEST_F(OpenArchive, DamageIsOneBoxAndNothingIsWritten)
{
    std::string cut = soundsRff();
    cut.resize(cut.size() - 10);  // the directory runs past the end
    writeFile(data.file("cut.rff"), cut);
    startWith("cut.rff");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(lastBox().text.startsWith("cut.rff cannot be opened: ")) << lastBox().text.toStdString();
    EXPECT_EQ(f.List1->listCount(), 0);
    EXPECT_EQ(folderNames(data.path()), std::vector<std::string>{"cut.rff"});
}

// A PK3: folders inside it shown as paths, deflated entries inflated, and
// extraction making those folders inside the browser's folder, never
// through a link that stands where one of them belongs.
TEST_F(OpenArchive, AZipsFoldersAreMadeInsideTheFolderAndNeverThroughALink)
{
    const std::string wall(5000, 'w');
    writeFile(data.file("mod.pk3"), zipImage({{"textures/", ""},
                                              {"textures/wall.png", wall, true},
                                              {"maps/e1m1.map", "map bytes"},
                                              {"README.TXT", "read me", true}}));
    startWith("mod.pk3");
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    EXPECT_EQ(f.windowTitle(), "mod.pk3 - 3");
    EXPECT_EQ(f.Label1->caption(), "File ID: ZIP");
    EXPECT_EQ(rows(f.List1), QStringList({"textures/wall.png", "maps/e1m1.map", "README.TXT"}));
    EXPECT_EQ(rows(f.List3), QStringList({"5000", "9", "7"}));

    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), data.file("maps").c_str()), 0);
    for (int r = 0; r < 3; ++r)
        f.List1->setSelected(r, true);
    f.Xtract_Click();
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items extracted = 2\r\nItems that could not be extracted = 1");
    EXPECT_EQ(readFile(data.file("textures/wall.png")), wall);
    EXPECT_EQ(readFile(data.file("README.TXT")), "read me");
    EXPECT_TRUE(folderNames(elsewhere.path()).empty()) << "nothing written through the link";

    // Previewed through the archive: the deflated text comes back whole.
    const auto place = f.entryNamed("README.TXT");
    ASSERT_TRUE(place.has_value());
    EntrySource src(rt.files, handle::Preview, *place);
    std::string bytes(7, '\0');
    EXPECT_FALSE(src.read(0, {reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()}).has_value());
    EXPECT_EQ(bytes, "read me");
}

// Whatever the archive, a name that is no plain file name is never written.
TEST_F(OpenArchive, ANameThatClimbsOutIsNotExtracted)
{
    ::mkdir(data.file("in").c_str(), 0755);
    writeFile(data.file("in/g.grp"), groupImage({{"../ESCAPE", "x"}, {"OK.TXT", "ok"}}));
    windows.start();
    f.Dir1->setPath(QString::fromStdString(data.file("in")));
    f.openArchive(data.file("in/g.grp"), "g.grp");
    ASSERT_EQ(f.List1->listCount(), 2);
    f.List1->setSelected(0, true);
    f.List1->setSelected(1, true);
    f.Xtract_Click();
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items extracted = 1\r\nItems that could not be extracted = 1");
    EXPECT_EQ(readFile(data.file("in/OK.TXT")), "ok");
    EXPECT_EQ(folderNames(data.path()), std::vector<std::string>{"in"});
}
