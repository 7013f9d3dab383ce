#include "ui/windows.h"

#include "platform/qt/runtime.h"
#include "ui/batch/mkbat.h"
#include "ui/builder/form2.h"
#include "ui/main/form1.h"
#include "ui/preview/preview.h"

namespace morvex {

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
        form1_->Form_Load();
    }
    return *form1_;
}

Form2* WindowSet::form2() const { return form2_; }

MkBat* WindowSet::mkbat() const { return mkbat_; }

Preview* WindowSet::preview() const { return preview_; }

void WindowSet::start() { form1().showCentred(); }

Form2& WindowSet::ensureBuilder()
{
    if (!form2_) {
        form2_ = new Form2(rt_, *this);
        form2_->setAttribute(Qt::WA_DeleteOnClose);
        form2_->Form_Load();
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
        mkbat_->setAttribute(Qt::WA_DeleteOnClose);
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
    }
    // Filled before it shows, so its first paint is the entry.
    preview_->ShowEntry(entry);
    if (!preview_->isVisible())
        preview_->showCentred();
    preview_->raise();
    preview_->activateWindow();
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
