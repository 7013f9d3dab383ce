// Everything that leaves the program's own windows goes through one service:
// message boxes, the input box, the beep, the file manager and the help
// viewer. Tests replace it by RecordingDialogs.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace morvex {

class HelpViewer;

enum class Icon { None, Critical };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Modal box with one OK button. An empty title shows "Morvex".
    virtual void message(QWidget* owner, const QString& text, const QString& title, Icon icon) = 0;
    // Modal input box; empty text when cancelled.
    virtual QString input(QWidget* owner, const QString& prompt, const QString& title) = 0;
    virtual void beep() = 0;
    // The desktop's file manager on a folder, named as the file system names
    // it; its result is not used.
    virtual void openFolder(const std::string& folder) = 0;
    // The help viewer at a numbered topic of `file`.
    virtual void showHelp(QWidget* owner, const QString& file, int context) = 0;
};

class QtDialogs : public Dialogs {
public:
    ~QtDialogs() override;
    void message(QWidget* owner, const QString& text, const QString& title, Icon icon) override;
    QString input(QWidget* owner, const QString& prompt, const QString& title) override;
    void beep() override;
    void openFolder(const std::string& folder) override;
    void showHelp(QWidget* owner, const QString& file, int context) override;
    // The help window, while it exists; tests read back what it shows.
    HelpViewer* helpViewer() const;

private:
    QPointer<QWidget> help_;  // the one viewer, reused while it lives
};

// Records every call in order; answers input boxes from a script.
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

    std::vector<Box> boxes;
    QStringList answers;   // taken from the front by input(); empty: cancelled
    QStringList prompts;   // "title|prompt" of every input box
    QStringList folders;   // folders opened in the file manager, as shown
    std::vector<Help> helps;
    QStringList events;    // "box:TITLE:TEXT", "beep", "input:TITLE", "open:F", "help:N"
    std::function<void(const Box&)> onBox;  // runs while a box is "shown"

    void clear();
};

}  // namespace morvex
