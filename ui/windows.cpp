#include "ui/windows.h"

#include "engine/archive.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "runtime/qt/runtime.h"
#include "ui/common/command_line.h"
#include "ui/common/trap.h"
#include "ui/batch/mkbat.h"
#include "ui/builder/form2.h"
#include "ui/main/form1.h"
#include "ui/preview/preview.h"

#include <QApplication>

namespace morvex {

namespace {

// Whether the file holds an RFF or ZIP by its first bytes; the file list
// shows only groups, so these open from the command line without it. A
// file that cannot be read is met again, and said, as the group's open.
bool isArchive(const std::string& path)
{
    const auto f = archive::detectFileFormat(path);
    return f && *f != archive::Format::Grp;
}

}  // namespace

WindowSet::WindowSet(Runtime& rt) : rt_(rt) {}

WindowSet::~WindowSet()
{
    delete preview_.data();
    delete mkbat_.data();
    delete form2_.data();
}

Form1& WindowSet::form1()
{
    if (!form1_) {
        form1_ = std::make_unique<Form1>(rt_, *this);
        // Its load has no trap: a failure is the run time's box, and the
        // program goes on.
        rt_.dispatch([this] { form1_->Form_Load(); }, form1_.get());
    }
    return *form1_;
}

Form2* WindowSet::form2() const { return form2_; }

MkBat* WindowSet::mkbat() const { return mkbat_; }

Preview* WindowSet::preview() const { return preview_; }

void WindowSet::start() { form1().showCentred(); }

void WindowSet::startWith(const StartRequest& request)
{
    Form1& f = form1();
    if (request.kind == StartRequest::Kind::Refused) {
        rt_.dialogs.message(&f, QString::fromStdString(request.text), "", Icon::None);
        return;
    }
    if (request.kind != StartRequest::Kind::Group)
        return;
    trap(
        [&] {
            // The lists hold folders as text: a folder whose name is not
            // UTF-8 is one they cannot show.
            if (!isUtf8(request.folder))
                fail(err::PathNotFound, describe(err::PathNotFound) + ": " + nameText(request.folder));
            const QString folder = QString::fromStdString(request.folder);
            f.Drive1->setDrive(QString::fromStdString(rt_.volumes().volumeOf(request.folder)));
            f.Dir1->setPath(folder);
            f.File1->refresh();
            const int row = f.File1->rowOf(request.name);
            const std::string path = request.folder + "/" + request.name;
            if (row < 0 && isArchive(path)) {
                f.openArchive(path, QString::fromStdString(bytesToUtf8(request.name)));
                return;
            }
            if (row < 0) {
                rt_.dialogs.message(&f,
                                    QString::fromStdString("Morvex cannot open \"" + nameText(request.name) +
                                                           "\": the file list shows only files named *.grp, "
                                                           "and no hidden ones."),
                                    "", Icon::None);
                return;
            }
            if (f.File1->listIndex() == row)
                f.File1_Click();
            else
                f.File1->setListIndex(row);  // runs its click
            f.OpeGrp_Click();
        },
        [&](const RtError& e) { f.CatchErr(e); });
}

namespace {

// A window the user closed is gone from that moment, though Qt deletes it
// only when the event loop next runs: the next need must make a new one,
// never show again the one about to be deleted under it.
template <class W>
void forgetOnClose(QPointer<W>& slot)
{
    W* made = slot;
    made->setAttribute(Qt::WA_DeleteOnClose);
    auto unload = made->onUnload;
    made->onUnload = [&slot, made, unload] {
        if (unload)
            unload();
        if (slot == made)
            slot = nullptr;
    };
}

}  // namespace

Form2& WindowSet::ensureBuilder()
{
    if (!form2_) {
        form2_ = new Form2(rt_, *this);
        forgetOnClose(form2_);
        rt_.dispatch([this] { form2_->Form_Load(); }, form2_);
    }
    return *form2_;
}

BrowserLink& WindowSet::browser() { return form1(); }

BuilderLink& WindowSet::builder() { return ensureBuilder(); }

void WindowSet::showBuilder()
{
    Form2& f = ensureBuilder();
    f.showCentred();
    f.raise();
    f.activateWindow();
}

void WindowSet::showBatch()
{
    if (!mkbat_) {
        mkbat_ = new MkBat(rt_);
        forgetOnClose(mkbat_);
    }
    mkbat_->showCentred();
    mkbat_->raise();
    mkbat_->activateWindow();
}

void WindowSet::showPreview(const EntryPlace& entry)
{
    if (!preview_) {
        preview_ = new Preview(rt_, *this);
        preview_->setAttribute(Qt::WA_DeleteOnClose);
        preview_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    // The keyboard stays where the user is (the entry list): a third click
    // or a key after the double-click lands there, not in the preview.
    QWidget* focus = QApplication::focusWidget();
    // Filled before it shows, so its first paint is the entry.
    preview_->ShowEntry(entry);
    if (focus && !preview_->isVisible())
        preview_->returnFocusTo(focus);
    if (!preview_->isVisible())
        preview_->showCentred();
    preview_->raise();
    if (focus && QApplication::focusWidget() != focus) {
        focus->window()->activateWindow();
        focus->setFocus(Qt::OtherFocusReason);
    }
}

void WindowSet::closeOthers()
{
    if (form2_ && form2_->isMinimized())
        form2_->showNormal();
    if (preview_) {
        preview_->hide();
        preview_->deleteLater();
    }
    if (mkbat_) {
        mkbat_->hide();
        mkbat_->deleteLater();
    }
    if (form2_) {
        form2_->hide();
        // A build still on the stack finishes before its window goes.
        if (!form2_->building())
            form2_->deleteLater();
    }
}

}  // namespace morvex
