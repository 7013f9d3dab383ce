// The program's windows: the browser for the whole run, the builder created
// at its first need, the batch-file window by its menus.
#pragma once

#include "ui/common/windows_seam.h"

#include <QPointer>
#include <memory>

namespace morvex {

class Runtime;
class Form1;
class Form2;
class MkBat;
class Preview;

class WindowSet : public Windows {
public:
    explicit WindowSet(Runtime& rt);
    ~WindowSet() override;

    // Creates the browser, runs its load and shows it centred.
    void start();

    Form1& form1();
    // The builder and batch window if they exist now, else null.
    Form2* form2() const;
    MkBat* mkbat() const;
    Preview* preview() const;
    Form2& ensureBuilder();

    BrowserLink& browser() override;
    BuilderLink& builder() override;
    void showBuilder() override;
    void showBatch() override;
    void showPreview(const EntryPlace& entry) override;
    void closeOthers() override;

private:
    Runtime& rt_;
    std::unique_ptr<Form1> form1_;
    QPointer<Form2> form2_;
    QPointer<MkBat> mkbat_;
    QPointer<Preview> preview_;
};

}  // namespace morvex
