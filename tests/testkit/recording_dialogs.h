// A dialogs service for tests: records every call in order and answers
// input boxes from a script, so no box ever waits for a user.
#pragma once

#include "runtime/qt/dialogs.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace morvex {

class RecordingDialogs : public Dialogs {
public:
    struct Box {
        QString text;
        QString title;
        Icon icon;
        QWidget* owner = nullptr;  // the window it is centred over; null: the screen
    };
    struct Help {
        QWidget* owner;
        QString file;
        int context;
    };

    void message(QWidget* owner, const QString& text, const QString& title, Icon icon) override;
    QString input(QWidget* owner, const QString& prompt, const QString& title) override;
    void beep() override;
    void openFolder(const std::string& folder) override;
    void showHelp(QWidget* owner, const QString& file, int context) override;
    QString chooseFile(QWidget* owner, const QString& title, const QString& suggested, const QString& filter,
                       bool save) override;
    bool openWithDesktop(const QString& path) override;

    std::vector<Box> boxes;
    QStringList answers;  // taken from the front by input(); empty: cancelled
    QStringList prompts;  // "title|prompt" of every input box
    QStringList folders;  // folders opened in the file manager, as shown
    std::vector<Help> helps;
    QStringList files;     // taken from the front by chooseFile(); empty: cancelled
    QStringList launched;  // files opened in their desktop application
    bool launches = true;  // what openWithDesktop() answers
    // "box:TITLE:TEXT", "beep", "input:TITLE", "open:F", "help:N", "file:TITLE",
    // "launch:PATH"
    QStringList events;
    std::function<void(const Box&)> onBox;  // runs while a box is "shown"
    std::function<void()> onInput;          // runs while an input box is "shown"

    void clear();
};

}  // namespace morvex
