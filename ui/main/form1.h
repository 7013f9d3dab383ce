// The group browser: drives, folders and group files on the left; the open
// group's entries, their details, extraction and the name search on the right.
#pragma once

#include "runtime/qt/button.h"
#include "runtime/qt/dir_list.h"
#include "runtime/qt/drive_list.h"
#include "runtime/qt/file_list.h"
#include "runtime/qt/label.h"
#include "runtime/qt/list_box.h"
#include "runtime/qt/text_box.h"
#include "runtime/qt/form.h"
#include "ui/common/windows_seam.h"

#include "runtime/group_table.h"
#include "runtime/files.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace morvex {

namespace archive {
class Archive;
}
class Runtime;
class RtError;
namespace grp {
struct EntryTable;
class ExtractAhead;
}

class Form1 : public Form, public BrowserLink {
public:
    Form1(Runtime& rt, Windows& windows);

    DriveList* Drive1;
    DirList* Dir1;
    FileList* File1;
    Button* OpeGrp;
    Label* Label1;
    ListBox* List1;
    ListBox* List2;
    ListBox* List3;
    Label* Label2;
    Label* Label3;
    Label* Label4;
    Button* Xtract;
    Button* Command2;
    TextBox* Text1;
    Button* Command1;
    QAction* mkGrp;
    QAction* mBat;
    QAction* xHelp;

    // Shell and folder navigation.
    void Form_Load();
    void Drive1_Change();
    void Dir1_change();
    void Dir1_MouseDown(int button, int shift, int x, int y);
    void File1_Click();
    void File1_DblClick();
    void ClrCats();
    void Form_Resize();
    void Form_QueryUnload(bool* cancel);
    void Form_Unload();
    void mkGrp_Click();
    void mBat_Click();
    void xHelp_Click();

    // The group: reading, the entry list, extraction and search.
    void OpeGrp_Click();
    void List1_Click();
    void List1_KeyDown(int keyCode, int shift);
    void List1_DblClick();
    void Command2_Click();
    void Xtract_Click();
    void ExSelected();
    void Command1_Click();
    void Text1_KeyDown(int keyCode, int shift);

    void CatchErr(const RtError& e);
    // Shows the RFF or ZIP archive at `path` as "&Open Grp" shows a group:
    // for a file the list does not show (the command line's), or one that
    // is an archive by its content.
    void openArchive(const std::string& path, const QString& shownName);

    // What the builder may do here.
    void setFolder(const std::string& path) override;
    void setFolderToDrive(const QString& root) override;
    void refreshFiles() override;
    QWidget* helpOwner() override { return this; }
    std::optional<EntryPlace> entryNamed(const QString& name) override;
    void groupChanged(const std::string& path) override;
    std::vector<EntryPlace> entries() override;

private:
    void build();
    void wire();
    std::string groupFolder() const;
    std::string groupPath() const;
    // With `ahead`, copy number `aheadNumber` made there is taken where it fits.
    bool copyCurrent(grp::ExtractAhead* ahead = nullptr, std::uint64_t aheadNumber = 0);
    // The end of one extraction step: the builder's list and the title.
    bool stepDone(bool copied, const QString& name);
    // The box after the rows of many: counts, then "KASTREL" and &SEEK enabled.
    void extractedMany(int copied, int failed);
    void showTable(std::shared_ptr<const grp::EntryTable> table);
    void clearTable();
    // The position (List2) or size (List3) that row `row` of that list shows;
    // 381 when the list has no such row.
    std::int64_t numberAt(const ListBox* list, int row) const;
    // The same for the list's current row.
    std::int64_t currentNumber(const ListBox* list) const;
    const grp::TableOrigin* shownGroup() const { return group_ ? &*group_ : nullptr; }
    // The archive's own ways, where the table shows an RFF or ZIP.
    bool copyArchived(const std::shared_ptr<const archive::Archive>& a, int row);
    void ExSelectedArchived();
    void seekArchived(const QString& text);
    EntryPlace placeAt(int row);

    Runtime& rt_;
    Windows& windows_;
    // The group the entry table was read from, as it was then: a copy or a
    // search from the table of a group changed since would use positions
    // that no longer hold its entries.
    std::optional<grp::TableOrigin> group_;
    // The tables the entry lists show, each with the first row it filled in
    // the position and size lists: the window reads its numbers here, and
    // the lists show them as text.
    struct ShownTable {
        std::shared_ptr<const grp::EntryTable> table;
        int firstPosition = 0;
        int firstSize = 0;
    };
    std::vector<ShownTable> shown_;
    // The RFF or ZIP the table shows, and its path; none for a group.
    std::shared_ptr<const archive::Archive> archive_;
    std::string archivePath_;
    // The details the labels last showed, and for which row, size and position.
    struct Details {
        int row = -1;
        std::int64_t size = 0;
        QString position, sizeText, numberText, positionText;
    };
    Details details_;
};

}  // namespace morvex
