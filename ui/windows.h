// The program's windows: the browser for the whole run, the builder created
// at its first need, the batch-file window by its menus.
#pragma once

#include "ui/common/windows_seam.h"

#include <QPointer>
#include <memory>
#include <string>

namespace morvex {

class Runtime;
class Form1;
class Form2;
class MkBat;
struct StartRequest;
class Preview;

class WindowSet : public Windows {
public:
    explicit WindowSet(Runtime& rt);
    ~WindowSet() override;

    // Creates the browser, runs its load and shows it centred.
    void start();
    // What the command line asked for, once the browser is shown: a refusal
    // in one box; a group opened through the browser's own handlers (drive,
    // folder, the file's row made current, then "&Open Grp"), each failure
    // reported as those handlers report it.
    void startWith(const StartRequest& request);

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
