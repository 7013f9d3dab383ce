// The group builder: an ordered list of a folder's files, packed into a new
// group by "Make Group".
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

namespace morvex {

class Runtime;
class RtError;

class Form2 : public Form, public BuilderLink {
public:
    Form2(Runtime& rt, Windows& windows);

    DriveList* Drive1;
    DirList* Dir1;
    FileList* File1;
    ListBox* List2;  // extensions
    TextBox* Text1;  // a new extension
    ListBox* List1;  // the group list
    Button* Command2;
    Label* Label1;
    TextBox* GrpName;
    Button* Command3;
    QAction* resetGL;
    QAction* cBatch;
    QAction* HepMe;

    // The window and its group list.
    void Form_Load();
    void Form_Resize();
    void Form_QueryUnload(bool* cancel);
    void Form_Unload();
    void Drive1_Change();
    void Dir1_change();
    void File1_DblClick();
    void File1_KeyDown(int keyCode, int shift);
    void File1_MouseDown(int button, int shift, int x, int y);
    void List2_DblClick();
    void List2_KeyDown(int keyCode, int shift);
    void Text1_KeyDown(int keyCode, int shift);
    void Command2_Click();
    void resetGL_Click();
    void cBatch_Click();
    void HepMe_Click();
    void Loadlb2();
    void FindExts();

    // Making the group.
    void Command3_Click();
    void DisCons();
    void EnCons();
    void CatchErr(int number, const QString& description);
    void CatchErr(const RtError& e);

    bool building() const { return building_; }

    // What the browser may do here.
    void setDrive(const QString& root) override;
    void setFolder(const std::string& path) override;
    void refreshFiles() override;

private:
    void build();
    void wire();
    std::string folderWithSeparator() const;
    void runBuild();
    void lockControls(bool locked);

    Runtime& rt_;
    Windows& windows_;
    bool building_ = false;
};

}  // namespace morvex
