/*
 * Records each dialog call in the public lists and in `events`, in order, and answers input and
 * file boxes from the scripted `answers` and `files` queues.
 */
#include "testkit/recording_dialogs.h"

#include "platform/folders.h"

namespace morvex {

void RecordingDialogs::message(QWidget* owner, const QString& text, const QString& title, Icon icon)
{
    Box box{text, shownTitle(title), icon, owner};
    boxes.push_back(box);
    events << QStringLiteral("box:%1:%2").arg(box.title, box.text);
    // onBox runs after the box is recorded, so it already sees the box in boxes and events.
    if (onBox)
        onBox(box);
}

QString RecordingDialogs::input(QWidget*, const QString& prompt, const QString& title)
{
    const QString t = shownTitle(title);
    prompts << t + "|" + prompt;
    events << "input:" + t;
    // onInput runs before an answer is taken, so it may still add to answers.
    if (onInput)
        onInput();
    return answers.isEmpty() ? QString() : answers.takeFirst();
}

void RecordingDialogs::beep() { events << QStringLiteral("beep"); }

void RecordingDialogs::openFolder(const std::string& folder)
{
    // The folder is recorded as shownPath renders it, which is the form the tests compare.
    const QString shown = QString::fromStdString(shownPath(folder));
    folders << shown;
    events << "open:" + shown;
}

void RecordingDialogs::showHelp(QWidget* owner, const QString& file, int context)
{
    helps.push_back({owner, file, context});
    events << "help:" + QString::number(context);
}

QString RecordingDialogs::chooseFile(QWidget*, const QString& title, const QString&, const QString&, bool)
{
    events << "file:" + shownTitle(title);
    return files.isEmpty() ? QString() : files.takeFirst();
}

bool RecordingDialogs::openWithDesktop(const QString& path)
{
    launched << path;
    events << "launch:" + path;
    return launches;
}

void RecordingDialogs::clear()
{
    // The script (answers) and onBox stay: they are what the test set up.
    boxes.clear();
    // files, launches and onInput are kept too.
    prompts.clear();
    folders.clear();
    helps.clear();
    launched.clear();
    events.clear();
}

}  // namespace morvex
