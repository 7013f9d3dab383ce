/*
 * Writes one line to a file: the second box's text, then CR LF, under the name typed in the first
 * box. The constructor builds the controls and then wires their handlers. Enter moves focus from
 * the name box to the command-line box and then to the button. A click checks that a name was
 * typed, turns the command line into bytes, then opens, writes and commits the file inside a trap
 * whose failures go to the runtime's untrapped-error report. Only a full success shows the
 * "created" box and closes the window.
 */
#include "ui/batch/mkbat.h"

#include "platform/charset.h"
#include "platform/errors.h"
#include "runtime/files.h"
#include "runtime/qt/runtime.h"
#include "ui/common/fonts.h"
#include "ui/common/help.h"
#include "ui/common/trap.h"

namespace morvex {

MkBat::MkBat(Runtime& rt) : Form(rt), rt_(rt)
{
    // build must come first, because wire assigns handlers on controls that only build creates.
    build();
    wire();
}

void MkBat::build()
{
    setWindowTitle("Make Bat");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setClientSize(5700, 2940);
    setHelpContext(11);
    QWidget* c = client();

    Label1 = new Label("Type in a name for your batch file: ie: MyGroup.bat", c);
    place(Label1, 120, 240, 5220, 240);
    Text1 = new TextBox(rt_, c);
    place(Text1, 120, 600, 5295, 495);
    Label2 = new Label(" command line ie: /gName.grp /xName.com/xName ", c);
    place(Label2, 120, 1200, 5325, 240);
    Text2 = new TextBox(rt_, c);
    place(Text2, 120, 1560, 5295, 495);
    Command1 = new Button(rt_, "&Make it!", c);
    place(Command1, 1920, 2280, 1455, 495);
    for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Text1), static_cast<QWidget*>(Label2),
                       static_cast<QWidget*>(Text2), static_cast<QWidget*>(Command1)})
        useLayoutFont(w, true);
    // The limit is the client width less 60 twips. Each caption shrinks in 0.25-point steps until
    // it ends inside that limit or reaches 7 points.
    fitCaption(Label1, twips(5700) - twips(60));
    fitCaption(Label2, twips(5700) - twips(60));
    setHelpContext(Text2, 11);
    setHelpContext(Command1, 11);

    // Tab goes from the name box to the button and then to the command-line box.
    setFocusOrder({Text1, Command1, Text2});
}

void MkBat::wire()
{
    Command1->onClick = [this] { Command1_Click(); };
    Text1->onKeyDown = [this](int k, int s) { Text1_KeyDown(k, s); };
    Text2->onKeyDown = [this](int k, int s) { Text2_KeyDown(k, s); };
    onHelpKey = [this](int context) { MakeGroupHelp::ShowHelpTopic(rt_, this, context); };
}

void MkBat::Command1_Click()
{
    const QString name = Text1->text();
    // An empty name stops here without touching any file. A name made only of spaces passes this
    // check.
    if (name.isEmpty()) {
        rt_.dialogs.message(this, "Please type in a name for this file!", "No filename?", Icon::None);
        return;
    }
    bool written = false;
    trap(
        [&] {
            // An empty result ends the body through fail before any file is opened, so no empty
            // file is left behind.
            const auto line = utf8ToBytes(Text2->text().toStdString());
            if (!line)
                fail(err::BadFileName, "The command line has a character that a batch file cannot hold");
            // A failure closes the file, unless a nested run has taken the handle since.
            OwnedHandles own(rt_.files);
            rt_.files.openTextOut(handle::Group, name.toStdString());
            // The handle is recorded only after the open has succeeded, so a failed open leaves
            // nothing to close.
            own.opened(handle::Group);
            rt_.files.writeText(handle::Group, *line + "\r\n");
            // On the disk, name and all, before the box says it is created.
            rt_.files.commit(handle::Group, true);
            // Set only after the commit, so any earlier failure leaves the window open for another
            // try.
            written = true;
        },
        [&](const RtError& e) { rt_.reportUntrapped(e, this); });
    if (!written)
        return;
    QString shown = name;
    // Trailing spaces are trimmed only for the message; the file was opened under the name exactly
    // as typed.
    while (shown.endsWith(' '))
        shown.chop(1);
    rt_.dialogs.message(this, shown + " has been created!", "Done!", Icon::None);
    close();
}

void MkBat::Text1_KeyDown(int keyCode, int)
{
    // Enter in the name box moves on to the command line.
    if (keyCode == key::Enter)
        Text2->setFocus();
}

void MkBat::Text2_KeyDown(int keyCode, int)
{
    // Enter in the command-line box moves focus to the button without pressing it.
    if (keyCode == key::Enter)
        Command1->setFocus();
}

}  // namespace morvex
