#include "ui/builder/form2.h"

#include "engine/format.h"
#include "runtime/group_build.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/folder_index.h"
#include "runtime/files.h"
#include "runtime/qt/runtime.h"
#include "ui/common/error_reports.h"
#include "ui/common/fonts.h"
#include "ui/common/help.h"
#include "ui/common/trap.h"

#include <algorithm>
#include <chrono>

namespace morvex {

namespace {

// How long a build waits for another process to finish changing the group
// it replaces: an edit of a 1 GiB group takes seconds; a lock held longer
// is a stuck process, which the user hears of.
constexpr std::chrono::seconds kGroupLockPatience{30};
// Upper case letter by letter, as entry names know letters.
QString upperName(const std::string& name) { return QString::fromStdString(foldCase(name)); }

bool longerThanAName(const QString& s) { return s.toUcs4().size() > static_cast<qsizetype>(grp::kTextWidth); }
}  // namespace

Form2::Form2(Runtime& rt, Windows& windows) : Form(rt), rt_(rt), windows_(windows)
{
    build();
    wire();
}

void Form2::build()
{
    setWindowTitle("MakeGroup");
    setClientSize(6510, 5805);
    setHelpContext(1);
    QWidget* c = client();

    Drive1 = new DriveList(rt_, c);
    place(Drive1, 120, 120, 2295, 360);
    useLayoutFont(Drive1, true);
    Dir1 = new DirList(rt_, c);
    place(Dir1, 120, 600, 2295, 1980);
    useLayoutFont(Dir1, false);
    File1 = new FileList(rt_, c);
    place(File1, 120, 2760, 2295, 2970);
    useLayoutFont(File1, false);
    List2 = new ListBox(rt_, ListBox::Mode::Single, c);
    place(List2, 2520, 120, 975, 2460);
    useLayoutFont(List2, true);
    Text1 = new TextBox(rt_, c);
    place(Text1, 2520, 2760, 975, 375);
    useLayoutFont(Text1, true);
    List1 = new ListBox(rt_, ListBox::Mode::Single, c);
    place(List1, 3600, 120, 2295, 2460);
    useLayoutFont(List1, true);
    Command2 = new Button(rt_, "&Remove  1", c);
    place(Command2, 4080, 2760, 1335, 375);
    Command2->setToolTip("Clear List");
    Label1 = new Label("Type in name for group file below ie: MyGroup.grp", c);
    place(Label1, 2640, 3720, 3735, 375);
    // Wider than its box in the desktop's font: it wraps inside the box's width.
    Label1->setWordWrap(true);
    Label1->setFixedWidth(twips(3735));
    Label1->setFixedHeight(Label1->heightForWidth(twips(3735)));
    GrpName = new TextBox(rt_, c);
    place(GrpName, 3120, 4320, 2535, 375);
    useLayoutFont(GrpName, true);
    Command3 = new Button(rt_, "&Make Group", c);
    place(Command3, 3600, 5040, 1575, 375);

    const std::pair<QWidget*, int> contexts[] = {{Dir1, 2},  {File1, 3},    {List2, 4},   {Text1, 5},
                                                 {List1, 6}, {Command2, 7}, {GrpName, 8}, {Command3, 9}};
    for (const auto& [w, n] : contexts)
        setHelpContext(w, n);

    setFocusOrder({Dir1, File1, List2, Text1, List1, Command2, Command3, GrpName, Drive1});
}

void Form2::wire()
{
    resetGL = addMenuItem("Reset &Grp List", 10, [this] { resetGL_Click(); });
    cBatch = addMenuItem("&Create Batch", 11, [this] { cBatch_Click(); });
    HepMe = addMenuItem("&Help", 0, [this] { HepMe_Click(); });

    Drive1->onChange = [this] { Drive1_Change(); };
    Dir1->onChange = [this] { Dir1_change(); };
    Dir1->onMoveFailed = [this](const RtError& e) { CatchErr(e); };
    File1->onDblClick = [this] { File1_DblClick(); };
    File1->onKeyDown = [this](int k, int s) { File1_KeyDown(k, s); };
    File1->onMouseDown = [this](int b, int s, int x, int y) { File1_MouseDown(b, s, x, y); };
    List2->onDblClick = [this] { List2_DblClick(); };
    List2->onKeyDown = [this](int k, int s) { List2_KeyDown(k, s); };
    Text1->onKeyDown = [this](int k, int s) { Text1_KeyDown(k, s); };
    Command2->onClick = [this] { Command2_Click(); };
    Command3->onClick = [this] { Command3_Click(); };

    onResize = [this] { Form_Resize(); };
    onQueryUnload = [this](bool* cancel) { Form_QueryUnload(cancel); };
    onUnload = [this] { Form_Unload(); };
    onHelpKey = [this](int context) { MakeGroupHelp::ShowHelpTopic(rt_, this, context); };
}

// ---- The window and its group list ----------------------------------------

void Form2::Form_Load()
{
    Loadlb2();
    File1->setNativePath(Dir1->nativePath());
}

void Form2::Form_Resize()
{
    trap([&] { restoreHeldSize(); }, [](const RtError&) {});
}

void Form2::Form_QueryUnload(bool* cancel)
{
    // A build in progress holds the group's files; it finishes first.
    if (building_)
        *cancel = true;
}

void Form2::Form_Unload() {}

void Form2::Drive1_Change()
{
    trap(
        [&] {
            Dir1->setDrive(Drive1->drive());
            windows_.browser().setFolderToDrive(Drive1->drive());
        },
        [&](const RtError& e) { CatchErr(e); });
}

void Form2::Dir1_change()
{
    trap(
        [&] {
            File1->setNativePath(Dir1->nativePath());
            windows_.browser().setFolder(Dir1->nativePath());
        },
        [&](const RtError& e) { CatchErr(e); });
}

void Form2::File1_DblClick()
{
    const QString name = File1->fileName();
    if (!name.isEmpty())
        List1->addItem(name);
}

void Form2::File1_KeyDown(int keyCode, int)
{
    if (keyCode == key::KeypadPlus)
        File1_DblClick();
}

void Form2::File1_MouseDown(int button, int, int, int)
{
    if (button != button::Right)
        return;
    const std::string folder = folderWithSeparator();
    List1->clear();
    const QString answer = rt_.dialogs.input(this, "Type in the new name.", "Change Filename");
    if (longerThanAName(answer)) {
        rt_.dialogs.message(this, "Filename has to be 12 characters or less", "Lenght Error", Icon::None);
        return;
    }
    if (answer.isEmpty())
        return;  // cancelled
    const std::string current = File1->fileNameBytes();
    if (current.empty())
        fail(err::BadFileName, "No file is chosen in the file list");
    if (answer.contains('/') || answer == "." || answer == "..")
        fail(err::BadFileName, describe(err::BadFileName) + ": " + answer.toStdString());
    renameFile(folder + current, folder + answer.toStdString());
    File1->refresh();
}

void Form2::List2_DblClick()
{
    Text1->setText(List2->text());
    FindExts();
}

void Form2::List2_KeyDown(int keyCode, int)
{
    if (keyCode == key::Enter)
        List2_DblClick();
}

void Form2::Text1_KeyDown(int keyCode, int)
{
    if (keyCode == key::Enter) {
        List2->addItem(Text1->text());
        Text1->clear();
    }
}

void Form2::Command2_Click()
{
    const int row = List1->listIndex();
    if (row >= 0)
        List1->removeItem(row);
}

void Form2::resetGL_Click() { List1->clear(); }

void Form2::cBatch_Click() { windows_.showBatch(); }

void Form2::HepMe_Click() { MakeGroupHelp::ShowHelpTopic(rt_, windows_.browser().helpOwner(), 1); }

void Form2::Loadlb2() { List2->addItems({"anm", "art", "bin", "con", "dat", "map", "mid", "tmb", "voc"}); }

void Form2::FindExts()
{
    const std::string ext = Text1->text().toStdString();
    std::vector<std::string> names = listFolder(folderWithSeparator(), "*." + ext);
    // Sorted as a file manager shows them, whatever order the disk keeps.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return foldCase(a) < foldCase(b); });
    const std::string want = foldCase(ext);
    QStringList rows;
    for (const auto& name : names)
        if (foldCase(name).find(want) != std::string::npos)
            rows.append(upperName(name));
    const int room = kMaxRows - List1->listCount();
    List1->addItems(rows.mid(0, room));
    if (rows.size() > room)
        failListFull("group list");
}

std::string Form2::folderWithSeparator() const { return Dir1->nativePathWithSeparator(); }

// ---- Making the group ---------------------------------------------------------

void Form2::DisCons() { lockControls(true); }

void Form2::EnCons() { lockControls(false); }

// The eight controls a build locks, in their order.
void Form2::lockControls(bool locked)
{
    for (QWidget* w : {static_cast<QWidget*>(Drive1), static_cast<QWidget*>(Dir1), static_cast<QWidget*>(File1),
                       static_cast<QWidget*>(List2), static_cast<QWidget*>(Text1), static_cast<QWidget*>(Command3),
                       static_cast<QWidget*>(Command2)})
        w->setEnabled(!locked);
    resetGL->setEnabled(!locked);
}

void Form2::Command3_Click()
{
    building_ = true;
    trap([&] { runBuild(); },
         [&](const RtError& e) {
             building_ = false;
             setWindowTitle("MakeGroup");
             EnCons();
             CatchErr(e);
         });
    building_ = false;
}

void Form2::runBuild()
{
    setWindowTitle("Creating List...");
    QString name = GrpName->text();
    while (name.endsWith(' '))
        name.chop(1);
    DisCons();
    const std::string folder = folderWithSeparator();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(List1->listCount()));
    for (int r = 0; r < List1->listCount(); ++r)
        names.push_back(List1->list(r).toStdString());

    // The current row follows the entry being written, in both passes. Only
    // a yield or the end of the build lets anyone look at it, so it is set
    // there rather than once per entry of a long directory pass.
    int entry = -1;
    auto showEntry = [&] {
        // The list stays open to the user during a build; follow it only
        // while the row is still there.
        if (entry >= 0 && entry < List1->listCount())
            List1->setListIndex(entry);
    };
    grp::WriteCallbacks cb;
    cb.entry = [&](int index) { entry = index; };
    cb.yield = [&] {
        showEntry();
        rt_.yield();
    };
    cb.progress = [this](int, const std::string& copied) {
        setWindowTitle("Processing: " + QString::fromStdString(copied));
    };
    // An older group another process is changing is waited for with the
    // window live, as long as such a change takes; past that the build
    // fails with 70 rather than leave the user with no way out.
    cb.lockWait.pause = [&] { rt_.yield(); };
    cb.lockWait.limit = kGroupLockPatience;
    grp::WriteOutcome out;
    try {
        out = grp::WriteGroup(rt_.files, folder, names, name.toStdString(), cb);
    } catch (...) {
        // The row of the entry that stopped the build is current when the
        // trap reports the failure.
        const RtError e = currentFailure(std::current_exception());
        building_ = false;
        showEntry();
        throw e;
    }
    building_ = false;
    showEntry();

    if (out.done()) {
        File1->refresh();
        windows_.browser().refreshFiles();
        setWindowTitle("MakeGroup");
        EnCons();
        CatchErr(err::None, "");
        return;
    }
    setWindowTitle("MakeGroup");
    rt_.dialogs.message(this,
                        "You'll have to rename it.\r\nIt can only be 12 characters.\r\n"
                        "Right click the file to rename.",
                        "Long file name detected", Icon::None);
    EnCons();
}

void Form2::CatchErr(const RtError& e) { CatchErr(e.number(), QString::fromStdString(e.description())); }

void Form2::CatchErr(int number, const QString& description)
{
    const Report r = reportFor(ReportTable::Builder, number, description, Drive1->drive());
    rt_.dialogs.message(this, r.text, r.title, r.icon);
}

// ---- The browser's side ---------------------------------------------------------

void Form2::setDrive(const QString& root) { Drive1->setDrive(root); }

void Form2::setFolder(const std::string& path) { Dir1->setNativePath(path); }

void Form2::refreshFiles() { File1->refreshSoon(); }

}  // namespace morvex
