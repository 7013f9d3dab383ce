/*
 * Browses folders for group files and shows an opened group's or RFF/ZIP archive's entries as
 * three parallel lists: names in List1, positions in the hidden List2 and sizes in the hidden
 * List3. OpeGrp_Click reads a group's header and directory, or hands off to openArchive when the
 * first bytes name another format. showTable adds each read table to shown_ and to the lists, and
 * numberAt later reads positions and sizes back from shown_ rather than from the lists' text.
 * group_ and archive_ record which source the lists show; extraction and search take the archive's
 * own ways whenever archive_ is set. The builder window reaches this form through the overridden
 * link methods, and groupChanged reopens the shown source when the builder has rewritten it.
 */
#include "ui/main/form1.h"

#include "engine/archive.h"
#include "engine/directory.h"
#include "engine/format.h"
#include "runtime/archive_view.h"
#include "runtime/extract_step.h"
#include "runtime/group_table.h"
#include "runtime/scratch.h"
#include "runtime/search.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "runtime/qt/runtime.h"
#include "ui/common/error_reports.h"
#include "ui/common/fonts.h"
#include "ui/common/help.h"
#include "ui/common/trap.h"

#include <QDir>
#include <QLocale>
#include <algorithm>
#include <deque>
#include <exception>
#include <type_traits>

namespace morvex {

// The lists hold as many rows as the engine reads entries for a window.
static_assert(kMaxRows == grp::kMaxEntries);

namespace {
// Group names are raw bytes in no fixed encoding, so they pass through bytesToUtf8 before Qt reads
// them as UTF-8.
QString fromBytes(const std::string& bytes) { return QString::fromStdString(bytesToUtf8(bytes)); }

// Overload resolution on the column's row type picks the text: names go through byte conversion,
// positions and sizes print as plain numbers.
QString shown(const std::string& name) { return fromBytes(name); }
QString shown(std::int64_t number) { return QString::number(number); }

// One column of the reader's table as rows of a list, each made when the
// list looks at it; the three lists share the table.
template <class Row>
class TableColumn : public RowSource {
public:
    using Column = std::vector<Row> grp::EntryTable::*;
    // rows_ binds to a vector inside the table that table_ keeps alive; table_ is declared first,
    // so it is set before rows_ dereferences it. A negative limit becomes zero, so a list that is
    // already full gains no rows.
    TableColumn(std::shared_ptr<const grp::EntryTable> table, Column column, int limit)
        : table_(std::move(table)), rows_((*table_).*column), limit_(std::max(limit, 0))
    {
    }
    // The column's length capped by the limit: a column of 10 rows with a limit of 4 shows 4 rows.
    int rowCount() const override { return static_cast<int>(std::min(rows_.size(), static_cast<std::size_t>(limit_))); }
    QString rowText(int row) const override
    {
        const Row& r = rows_[static_cast<std::size_t>(row)];
        // Only string columns compile this branch; names the table marks as UTF-8 skip the byte
        // conversion.
        if constexpr (std::is_same_v<Row, std::string>) {
            if (table_->utf8Names)
                return QString::fromStdString(r);
        }
        return shown(r);
    }

private:
    std::shared_ptr<const grp::EntryTable> table_;
    // A reference into *table_, valid for exactly as long as table_ holds that table.
    const std::vector<Row>& rows_;
    int limit_;
};
}  // namespace

// build runs before wire, so every control exists by the time its handler is attached.
Form1::Form1(Runtime& rt, Windows& windows) : Form(rt), rt_(rt), windows_(windows)
{
    build();
    wire();
}

void Form1::build()
{
    setWindowTitle("Kastrel");
    setClientSize(5010, 6750);
    setHelpContext(12);
    QWidget* c = client();

    Drive1 = new DriveList(rt_, c);
    place(Drive1, 120, 240, 2415, 315);
    Dir1 = new DirList(rt_, c);
    place(Dir1, 120, 600, 2415, 1710);
    useLayoutFont(Dir1, false);
    Dir1->setToolTip("Right Click to open target folder.");
    File1 = new FileList(rt_, c);
    place(File1, 120, 2400, 2415, 2250);
    useLayoutFont(File1, false);
    OpeGrp = new Button(rt_, "&Open Grp", c);
    place(OpeGrp, 480, 4800, 1575, 495);
    Label1 = new Label("File ID:", c);
    place(Label1, 120, 6120, 495, 195);
    List1 = new ListBox(rt_, ListBox::Mode::MultiSimple, c);
    place(List1, 2640, 240, 2295, 4380);
    useLayoutFont(List1, true);
    List2 = new ListBox(rt_, ListBox::Mode::Single, c);
    place(List2, 3360, 240, 1095, 4155);
    // List2 and List3 stay hidden; their rows run parallel to List1's, and List1_Click moves their
    // current row to match.
    List2->hide();
    List3 = new ListBox(rt_, ListBox::Mode::Single, c);
    place(List3, 3600, 240, 1335, 3960);
    List3->hide();
    Label2 = new Label("File Size:", c);
    place(Label2, 2640, 4680, 630, 195);
    Label3 = new Label("File Number", c);
    place(Label3, 2640, 5040, 840, 195);
    Label4 = new Label("File Position", c);
    place(Label4, 2640, 5400, 840, 195);
    Xtract = new Button(rt_, "E&xtract", c);
    place(Xtract, 2280, 5760, 1335, 375);
    Command2 = new Button(rt_, "&Reset", c);
    place(Command2, 3840, 5760, 855, 375);
    // The search box accepts at most grp::kTextWidth characters.
    Text1 = new TextBox(rt_, c, static_cast<int>(grp::kTextWidth));
    place(Text1, 2280, 6240, 1335, 375);
    useLayoutFont(Text1, true);
    Text1->setToolTip("Type in search here.  12 Characters max!");
    Command1 = new Button(rt_, "&SEEK", c);
    place(Command1, 3840, 6240, 855, 375);

    for (QWidget* w : {static_cast<QWidget*>(Dir1), static_cast<QWidget*>(File1), static_cast<QWidget*>(List1),
                       static_cast<QWidget*>(OpeGrp), static_cast<QWidget*>(Xtract)})
        setHelpContext(w, 12);
    setHelpContext(Text1, 13);
    setHelpContext(Command1, 13);
    setHelpContext(Command2, 1);

    setFocusOrder({Dir1, File1, OpeGrp, List1, Xtract, Text1, Command1, Drive1, Command2});
}

void Form1::wire()
{
    mkGrp = addMenuItem("&Make Group", 1, [this] { mkGrp_Click(); });
    mBat = addMenuItem("Make&Bat", 11, [this] { mBat_Click(); });
    xHelp = addMenuItem("&Help", 0, [this] { xHelp_Click(); });

    Drive1->onChange = [this] { Drive1_Change(); };
    Dir1->onChange = [this] { Dir1_change(); };
    Dir1->onMouseDown = [this](int b, int s, int x, int y) { Dir1_MouseDown(b, s, x, y); };
    // A folder the directory list fails to move to is reported like any other trapped error.
    Dir1->onMoveFailed = [this](const RtError& e) { CatchErr(e); };
    File1->onClick = [this] { File1_Click(); };
    File1->onDblClick = [this] { File1_DblClick(); };
    OpeGrp->onClick = [this] { OpeGrp_Click(); };
    List1->onClick = [this] { List1_Click(); };
    List1->onKeyDown = [this](int k, int s) { List1_KeyDown(k, s); };
    List1->onDblClick = [this] { List1_DblClick(); };
    Xtract->onClick = [this] { Xtract_Click(); };
    Command2->onClick = [this] { Command2_Click(); };
    Command1->onClick = [this] { Command1_Click(); };
    Text1->onKeyDown = [this](int k, int s) { Text1_KeyDown(k, s); };

    onResize = [this] { Form_Resize(); };
    onQueryUnload = [this](bool* cancel) { Form_QueryUnload(cancel); };
    onUnload = [this] { Form_Unload(); };
    onHelpKey = [this](int context) { MakeGroupHelp::ShowHelpTopic(rt_, this, context); };
}

// ---- Shell and folder navigation ------------------------------------------

void Form1::Form_Load()
{
    // Only *.grp files are listed; an RFF or ZIP carrying that extension is still recognised by
    // its content when opened.
    File1->setPattern("*.grp");
    File1->setNativePath(Dir1->nativePath());
    // Nothing can be opened or extracted until a file is clicked and its table is shown.
    OpeGrp->setEnabled(false);
    Xtract->setEnabled(false);
}

void Form1::Drive1_Change()
{
    // trap runs the first lambda and hands any RtError it raises to the second; the builder
    // follows the same drive.
    trap(
        [&] {
            Dir1->setDrive(Drive1->drive());
            windows_.builder().setDrive(Drive1->drive());
        },
        [&](const RtError& e) { CatchErr(e); });
}

void Form1::Dir1_change()
{
    trap(
        [&] {
            File1->setNativePath(Dir1->nativePath());
            windows_.builder().setFolder(Dir1->nativePath());
            // Dropping the table and its source here keeps a group from the old folder from being
            // copied into the new one.
            ClrCats();
            Label2->setCaption("");
            Label3->setCaption("");
            Label4->setCaption("");
        },
        [&](const RtError& e) { CatchErr(e); });
}

void Form1::Dir1_MouseDown(int button, int, int, int)
{
    trap(
        [&] {
            // The list's own folder, whatever row is under the pointer.
            if (button == button::Right)
                rt_.dialogs.openFolder(Dir1->nativePath());
        },
        [&](const RtError& e) { CatchErr(e); });
}

void Form1::File1_Click()
{
    // Choosing another file closes the group handle and forgets the shown source and table;
    // opening is then left to the button.
    rt_.files.close(handle::Group);
    group_.reset();
    archive_.reset();
    OpeGrp->setEnabled(true);
    clearTable();
}

void Form1::File1_DblClick() { OpeGrp_Click(); }

// Unlike File1_Click, this also disables extraction and resets the ID label, but it leaves the
// Open button as it is.
void Form1::ClrCats()
{
    Xtract->setEnabled(false);
    clearTable();
    group_.reset();
    archive_.reset();
    Label1->setCaption("File ID:");
}

void Form1::Form_Resize()
{
    // A failure while restoring the held size is dropped without a report.
    trap([&] { restoreHeldSize(); }, [](const RtError&) {});
}

void Form1::Form_QueryUnload(bool*)
{
    // Other windows close first, then any group handle still open.
    windows_.closeOthers();
    rt_.files.close(handle::Group);
}

void Form1::Form_Unload()
{
    // Ends at once: a copy, search or build that is yielding now goes no
    // further and reports nothing.
    rt_.endProgram();
}

void Form1::mkGrp_Click() { windows_.showBuilder(); }

void Form1::mBat_Click() { windows_.showBatch(); }

void Form1::xHelp_Click() { MakeGroupHelp::ShowHelpTopic(rt_, this, 12); }

// The folder and the file as the file system names them, whatever their
// names' encoding.
std::string Form1::groupFolder() const { return Dir1->nativePathWithSeparator(); }

// With an archive shown, its recorded path; otherwise the current folder joined to the selected
// file's name bytes.
std::string Form1::groupPath() const { return archive_ ? archivePath_ : groupFolder() + File1->fileNameBytes(); }

// ---- Reading a group --------------------------------------------------------

void Form1::OpeGrp_Click()
{
    trap(
        [&] {
            // The identity is taken while the file is open; the directory part starts empty and
            // the walk fills it.
            rt_.files.openRead(handle::Group, groupPath());
            group_ = grp::TableOrigin{rt_.files.identity(handle::Group), {}};
            const grp::Record header = grp::readHeader(rt_.files, handle::Group);
            // An RFF or ZIP is known by its first bytes, whatever its name.
            unsigned char head[grp::kRecordSize];
            // The header is encoded back into raw bytes so that format detection sees the file's
            // first bytes, of which only kDetectBytes are used.
            grp::encode(header, head);
            // No detected format, or Grp, goes on as a group; any other format reopens the file by
            // path as an archive.
            if (const auto f = archive::detectFormat({head, archive::kDetectBytes}); f && *f != archive::Format::Grp) {
                rt_.files.close(handle::Group);
                group_.reset();
                openArchive(groupPath(), File1->fileName());
                return;
            }
            const std::int32_t n = header.number;
            // Both figures are checked before the signature is.
            const grp::HeaderFigures figures = grp::headerFigures(n);
            if (!grp::signatureMatches(header)) {
                rt_.dialogs.message(this, File1->fileName() + " is not a Valid kGroup file!", "", Icon::None);
                rt_.dialogs.beep();
                rt_.files.close(handle::Group);
                return;
            }
            Label1->setCaption("File ID: " + fromBytes(std::string(header.field())));
            // The title shows the entry count taken from the header.
            setWindowTitle(File1->fileName() + " - " + QString::number(n));

            auto table = std::make_shared<grp::EntryTable>();
            try {
                // The walk reads at most kMaxRows entries and records the directory in group_. On
                // a throw, the rows read so far are still shown before the error reaches trap's
                // handler, and the Open button stays enabled.
                grp::walkDirectory(rt_.files, handle::Group, n, figures.lastIndex, *table, kMaxRows,
                                   &group_->directory);
            } catch (...) {
                showTable(table);
                throw;
            }
            showTable(table);
            rt_.files.close(handle::Group);
            OpeGrp->setEnabled(false);
        },
        [&](const RtError& e) { CatchErr(e); });
}

void Form1::showTable(std::shared_ptr<const grp::EntryTable> table)
{
    // A walk that failed part way may hold a row more than a list can show;
    // its report is the walk's own, so only what fits is shown.
    auto fill = [&]<class Row>(ListBox* list, std::vector<Row> grp::EntryTable::*column) {
        // The limit is whatever room the list has left, so no list grows past kMaxRows rows.
        list->addRows(std::make_shared<TableColumn<Row>>(table, column, kMaxRows - list->listCount()));
    };
    // Start rows are recorded before filling: if List2 already holds 100 rows, this table's first
    // position row is 100.
    shown_.push_back({table, List2->listCount(), List3->listCount()});
    fill(List1, &grp::EntryTable::names);
    fill(List2, &grp::EntryTable::positions);
    fill(List3, &grp::EntryTable::sizes);
}

// The lists and shown_ are cleared together, so numberAt never maps a row onto a table that is no
// longer shown.
void Form1::clearTable()
{
    List1->clear();
    List2->clear();
    List3->clear();
    shown_.clear();
}

// Rows outside the list fail with InvalidListIndex. Only List2 yields positions; any other list
// yields sizes.
std::int64_t Form1::numberAt(const ListBox* list, int row) const
{
    if (row < 0 || row >= list->listCount())
        fail(err::InvalidListIndex, describe(err::InvalidListIndex) + " (" + std::to_string(row) + ")");
    const bool positions = list == List2;
    // Each table's rows follow those of the tables shown before it.
    for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
        // The newest table whose first row is at or below the row owns it: with tables starting at
        // 0 and 100, row 130 is entry 30 of the second.
        const int first = positions ? it->firstPosition : it->firstSize;
        if (row >= first)
            return (positions ? it->table->positions : it->table->sizes)[static_cast<std::size_t>(row - first)];
    }
    fail(err::InvalidListIndex, describe(err::InvalidListIndex) + " (" + std::to_string(row) + ")");
}

std::int64_t Form1::currentNumber(const ListBox* list) const
{
    // A list without a current row shows an empty text, which is no number.
    const int row = list->listIndex();
    // An out-of-range current row, including no current row at all, fails as a type mismatch
    // rather than as a bad index.
    if (row < 0 || row >= list->listCount())
        fail(err::InvalidArgument, "Type mismatch: \"\" is not a number");
    return numberAt(list, row);
}

// ---- The entry list and details panel ---------------------------------------

void Form1::List1_Click()
{
    trap(
        [&] {
            // Extraction is enabled on any click, even one that leaves no current row.
            Xtract->setEnabled(true);
            const int row = List1->listIndex();
            if (row < 0)
                return;
            // Keeping the hidden lists on the same row makes List2's text the clicked entry's
            // position and List3's current number its size.
            List2->setListIndex(row);
            List3->setListIndex(row);
            const std::int64_t size = currentNumber(List3);
            const QString position = List2->text();
            // A row clicked again shows what it showed: a many-entry
            // extraction clicks each row twice (selected, then deselected).
            Details& d = details_;
            // Texts are rebuilt only when the row, size or position differs from the ones the
            // labels last showed.
            if (row != d.row || size != d.size || position != d.position) {
                d.row = row;
                d.size = size;
                d.position = position;
                // Sizes use the locale's digit grouping, e.g. 1234567 as "1,234,567" in an English
                // locale; row 0 shows "File Number: 1".
                d.sizeText = QStringLiteral("FileSize: ") + QLocale().toString(static_cast<qlonglong>(size));
                d.numberText = QStringLiteral("File Number: ") + QString::number(row + 1);
                d.positionText = QStringLiteral("File Pos: ") + position;
            }
            Label2->setCaption(d.sizeText);
            Label3->setCaption(d.numberText);
            Label4->setCaption(d.positionText);
        },
        [&](const RtError& e) { CatchErr(e); });
}

void Form1::List1_KeyDown(int keyCode, int)
{
    // The keypad minus key extracts, just as the button does.
    if (keyCode == key::KeypadMinus)
        Xtract_Click();
}

// The row under the pointer is current by now: the double-click's clicks
// have run List1_Click.
void Form1::List1_DblClick()
{
    trap(
        [&] {
            const int row = List1->listIndex();
            // The preview receives the row's name, position, size, group path and archive from
            // placeAt.
            if (row >= 0)
                windows_.showPreview(placeAt(row));
        },
        [&](const RtError& e) { CatchErr(e); });
}

// Only the selection is cleared; the current row and the detail labels stay as they were.
void Form1::Command2_Click()
{
    const int rows = List1->listCount();
    for (int r = 0; r < rows; ++r)
        if (List1->selected(r))
            List1->setSelected(r, false);
    Xtract->setEnabled(false);
}

// ---- Extraction -------------------------------------------------------------

void Form1::Xtract_Click()
{
    // With nothing selected, nothing is copied; with more than one selected, ExSelected copies
    // each of them.
    if (List1->selCount() == 0)
        return;
    if (List1->selCount() > 1)
        ExSelected();
    copyCurrent();
}

bool Form1::copyCurrent(grp::ExtractAhead* ahead, std::uint64_t aheadNumber)
{
    // For an archive, the current row number is the entry index.
    if (archive_)
        return copyArchived(archive_, List1->listIndex());
    const QString name = List1->text();
    bool copied = false;
    trap(
        [&] {
            // Position and size come from the hidden lists' current rows; group origin and ahead
            // copy are passed along. Errors are swallowed here, and the result shows only in the
            // title through stepDone.
            grp::extractEntry(
                rt_.files, groupPath(), groupFolder(), name.toStdString(), currentNumber(List2), currentNumber(List3),
                [this] { rt_.yield(); }, shownGroup(), ahead, aheadNumber);
            copied = true;
        },
        [](const RtError&) {});
    return stepDone(copied, name);
}

bool Form1::stepDone(bool copied, const QString& name)
{
    // The builder's file list is refreshed after every step, whether it succeeded or failed.
    windows_.builder().refreshFiles();
    setWindowTitle((copied ? "Extracted: " : "Error extracting ") + name);
    return copied;
}

void Form1::extractedMany(int copied, int failed)
{
    QString text = "We Done Clodhop! Items extracted = " + QString::number(copied);
    // The failure line appears only when at least one copy failed.
    if (failed > 0)
        text += "\r\nItems that could not be extracted = " + QString::number(failed);
    rt_.dialogs.message(this, text, "SEEK", Icon::None);
    setWindowTitle("KASTREL");
    Command1->setEnabled(true);
}

void Form1::ExSelected()
{
    if (archive_)
        return ExSelectedArchived();
    KeptReads groupOnce(rt_.files);  // every copy opens the group again
    // Selected rows are stored in a scratch index, so the list's selection can be cleared before
    // copying starts.
    grp::ScratchIndex index(rt_.files, grp::scratchPath(rt_.scratchDir().toStdString()));
    trap(
        [&] {
            index.beginWrite();
            const int rows = List1->listCount();
            for (int r = 0; r < rows; ++r) {
                if (List1->selected(r))
                    index.add(r);
                // Every row is deselected as it is recorded; each step later selects its own row
                // again to make it current.
                List1->setSelected(r, false);
            }
            index.beginRead();
            // The copies run ahead on a thread of their own and are synced
            // a batch at a time; each step below still names its entry, sets
            // its title and yields when it comes, as without them. Rows are
            // read from the index ahead of their steps to queue their copies;
            // a failure to read one is met at the step it stopped.
            const std::size_t room = openFileLimit();
            // The queue limit follows the open-file room: 500 gives min(1024, (500-64)/4) = 109;
            // 10000 gives 1024; 192 or less gives 16.
            grp::ExtractAhead ahead(room > 192 ? std::min<std::size_t>(1024, (room - 64) / 4) : 16);
            std::deque<std::pair<int, std::uint64_t>> queued;
            std::exception_ptr unread;
            // Half a batch is queued at a time, so that the copies are synced
            // in batches while the steps take those made before.
            const auto readAhead = [&] {
                // With a limit of 16, a refill happens only once 8 or fewer copies wait, and never
                // again after a failure to read has been held.
                if (unread || ahead.waiting() > ahead.limit() / 2)
                    return;
                try {
                    const std::string group = groupPath(), folder = groupFolder();
                    // The loop stops when the limit is waiting, when 2× the limit are queued, or
                    // when the index runs out.
                    while (ahead.waiting() < ahead.limit() && queued.size() < 2 * ahead.limit() && !index.atEnd()) {
                        const int row = static_cast<int>(index.next());
                        std::uint64_t number = 0;
                        try {
                            // The position is passed less one; if add throws, number stays 0, and
                            // a zero number makes the step copy without ahead.
                            number = ahead.add({group, folder, List1->list(row).toStdString(), numberAt(List2, row) - 1,
                                                numberAt(List3, row)});
                        } catch (const RtError&) {
                            // A row that tells no entry gets no copy ahead; its step fails as it would.
                        }
                        queued.emplace_back(row, number);
                    }
                } catch (...) {
                    // The failure is kept, not raised: steps already queued still run, and it is
                    // rethrown only after the queue drains.
                    unread = std::current_exception();
                }
                ahead.go();
            };
            int copied = 0, failed = 0;
            for (readAhead(); !queued.empty(); readAhead()) {
                const auto [row, number] = queued.front();
                queued.pop_front();
                // Selecting the row makes it current, so copyCurrent reads that row's name,
                // position and size.
                List1->setSelected(row, true);
                (copyCurrent(number ? &ahead : nullptr, number) ? copied : failed) += 1;
                List1->setSelected(row, false);
                rt_.yield();
            }
            if (unread)
                std::rethrow_exception(unread);
            index.end();
            extractedMany(copied, failed);
        },
        [&](const RtError& e) {
            // The index is ended on both paths, and the error goes to the runtime's untrapped
            // report rather than to CatchErr.
            index.end();
            rt_.reportUntrapped(e, this);  // the same "N, description" box
        });
}

// ---- Search -----------------------------------------------------------------

void Form1::Command1_Click()
{
    if (archive_)
        return seekArchived(Text1->text());
    grp::ScratchIndex index(rt_.files, grp::scratchPath(rt_.scratchDir().toStdString()));
    OwnedHandles own(rt_.files);  // the group the search opens, closed at its end
    trap(
        [&] {
            const QString text = Text1->text();
            if (text.isEmpty())
                return;
            Command1->setEnabled(false);
            // The group opened for the search is owned by own, so it is closed on success and on
            // failure alike; hit rows are written into the index and the hit count is returned.
            const std::int32_t hits = own.opening(handle::Group, [&] {
                return grp::findNames(rt_.files, groupPath(), utf8ToBytes(text.toStdString()), index, shownGroup());
            });
            index.beginRead();
            // Hits are added to any selection that already exists, with a yield after each one.
            while (!index.atEnd()) {
                List1->setSelected(static_cast<int>(index.next()), true);
                rt_.yield();
            }
            index.end();
            rt_.dialogs.message(this, "We Done Clodhop! Items found = " + QString::number(hits), "SEEK", Icon::None);
            setWindowTitle("KASTREL");
            Command1->setEnabled(true);
            own.closeAll();
        },
        [&](const RtError& e) {
            index.end();
            own.closeAll();
            // The button is re-enabled on failure as well as on success.
            Command1->setEnabled(true);
            CatchErr(e);
        });
}

void Form1::Text1_KeyDown(int keyCode, int)
{
    if (keyCode == key::Enter)
        Command1_Click();
}

// ---- Reports and the builder's side -------------------------------------------

void Form1::CatchErr(const RtError& e)
{
    // The report's text, title and icon come from the browser's table, keyed by error number, with
    // the description and current drive.
    const Report r =
        reportFor(ReportTable::Browser, e.number(), QString::fromStdString(e.description()), Drive1->drive());
    rt_.dialogs.message(this, r.text, r.title, r.icon);
}

void Form1::setFolder(const std::string& path) { Dir1->setNativePath(path); }

void Form1::setFolderToDrive(const QString& root) { Dir1->setDrive(root); }

void Form1::refreshFiles() { File1->refresh(); }

std::optional<EntryPlace> Form1::entryNamed(const QString& name)
{
    // The smallest of the three counts guarantees that the row exists in every list placeAt reads;
    // the first case-insensitive name match wins.
    const int rows = std::min({List1->listCount(), List2->listCount(), List3->listCount()});
    for (int r = 0; r < rows; ++r)
        if (List1->list(r).compare(name, Qt::CaseInsensitive) == 0)
            return placeAt(r);
    return std::nullopt;
}

std::vector<EntryPlace> Form1::entries()
{
    const int rows = std::min({List1->listCount(), List2->listCount(), List3->listCount()});
    std::vector<EntryPlace> out;
    out.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        out.push_back(placeAt(r));
    return out;
}

void Form1::groupChanged(const std::string& path)
{
    // The archive is reopened by path and the previous current row restored if it still exists;
    // its selection is not restored.
    if (archive_ && archivePath_ == path) {
        const int row = List1->listIndex();
        const QString name = QString::fromStdString(baseOf(path));
        trap([&] { openArchive(path, name); }, [&](const RtError& e) { CatchErr(e); });
        if (row >= 0 && row < List1->listCount())
            List1->setListIndex(row);
        return;
    }
    // A group is reloaded only when it is the one shown; File1_Click and OpeGrp_Click then reread
    // it from File1's selected file.
    if (!group_ || groupPath() != path)
        return;
    const int row = List1->listIndex();
    File1_Click();
    OpeGrp_Click();
    if (row >= 0 && row < List1->listCount())
        List1->setListIndex(row);
}

// ---- An RFF or ZIP archive -----------------------------------------------------

void Form1::openArchive(const std::string& path, const QString& shownName)
{
    // Clearing first means that a failed open leaves empty lists and no source.
    ClrCats();
    std::shared_ptr<const archive::Archive> a;
    try {
        // Only archive::Error is handled here; any other exception reaches the caller's trap.
        a = std::make_shared<const archive::Archive>(archive::Archive::open(path));
    } catch (const archive::Error& e) {
        rt_.dialogs.message(this, shownName + " cannot be opened: " + QString::fromStdString(e.what()) + ".", "",
                            Icon::None);
        rt_.dialogs.beep();
        return;
    }
    archive_ = a;
    archivePath_ = path;
    QString id = QString::fromStdString(std::string(archive::formatName(a->format())));
    if (a->format() == archive::Format::Rff)
        id += a->rffVersion() == rff::Version::V2_0 ? " 2.0" : a->rffVersion() == rff::Version::V3_0 ? " 3.0" : " 3.1";
    Label1->setCaption("File ID: " + id);
    // The title counts every archive entry, while the table holds at most kMaxRows of them.
    setWindowTitle(shownName + " - " + QString::number(a->entries().size()));
    showTable(std::make_shared<const grp::EntryTable>(grp::archiveTable(*a, kMaxRows)));
    OpeGrp->setEnabled(false);
}

EntryPlace Form1::placeAt(int row)
{
    EntryPlace place;
    place.name = List1->list(row);
    place.group = groupPath();
    // numberAt fails for a row beyond the lists, so placeAt throws instead of returning a partial
    // place.
    place.position = numberAt(List2, row);
    place.size = numberAt(List3, row);
    place.archive = archive_;
    place.index = static_cast<std::size_t>(row);
    return place;
}

bool Form1::copyArchived(const std::shared_ptr<const archive::Archive>& a, int row)
{
    // An out-of-range row counts as a failure and leaves the title unchanged.
    if (row < 0 || static_cast<std::size_t>(row) >= a->entries().size())
        return false;
    const QString name = QString::fromStdString(a->entries()[static_cast<std::size_t>(row)].name);
    bool copied = false;
    trap(
        [&] {
            // The entry is written into the folder now shown, which may differ from the archive's
            // own folder.
            grp::extractArchiveEntry(*a, static_cast<std::size_t>(row), groupFolder());
            copied = true;
        },
        [](const RtError&) {});
    return stepDone(copied, name);
}

void Form1::ExSelectedArchived()
{
    // The archive stays this one while the steps yield, whatever is opened meanwhile.
    const std::shared_ptr<const archive::Archive> a = archive_;
    // Rows are gathered in ascending order and every row is deselected before the first copy.
    std::vector<int> rows;
    for (int r = 0; r < List1->listCount(); ++r) {
        if (List1->selected(r))
            rows.push_back(r);
        List1->setSelected(r, false);
    }
    int copied = 0, failed = 0;
    for (const int row : rows) {
        // The list can shrink while a step yields, so selection is touched only for rows that
        // still exist.
        const bool listed = row < List1->listCount();
        if (listed)
            List1->setSelected(row, true);
        (copyArchived(a, row) ? copied : failed) += 1;
        if (listed && row < List1->listCount())
            List1->setSelected(row, false);
        rt_.yield();
    }
    extractedMany(copied, failed);
}

void Form1::seekArchived(const QString& text)
{
    if (text.isEmpty())
        return;
    const std::shared_ptr<const archive::Archive> a = archive_;
    Command1->setEnabled(false);
    int hits = 0;
    // Only the first kMaxRows entries are searched, matching the rows shown; a case-insensitive
    // substring match selects the row, adding to any existing selection.
    const std::size_t rows = std::min(a->entries().size(), static_cast<std::size_t>(kMaxRows));
    for (std::size_t k = 0; k < rows; ++k) {
        if (!QString::fromStdString(a->entries()[k].name).contains(text, Qt::CaseInsensitive))
            continue;
        ++hits;
        if (static_cast<int>(k) < List1->listCount())
            List1->setSelected(static_cast<int>(k), true);
        rt_.yield();
    }
    rt_.dialogs.message(this, "We Done Clodhop! Items found = " + QString::number(hits), "SEEK", Icon::None);
    setWindowTitle("KASTREL");
    Command1->setEnabled(true);
}

}  // namespace morvex
