// Everything that leaves the program's own windows goes through one service:
// message boxes, the input box, the beep, the file manager and the help
// viewer. Tests replace it by a recording one.
#pragma once

#include <QPointer>
#include <QString>
#include <string>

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
    // A file to write (`save`) or to read, chosen in the desktop's file
    // dialog starting at `suggested`; an empty string when cancelled.
    virtual QString chooseFile(QWidget* owner, const QString& title, const QString& suggested, const QString& filter,
                               bool save) = 0;
    // The file opened in the desktop's default application for its type;
    // false when none would take it.
    virtual bool openWithDesktop(const QString& path) = 0;
};

class QtDialogs : public Dialogs {
public:
    ~QtDialogs() override;
    void message(QWidget* owner, const QString& text, const QString& title, Icon icon) override;
    QString input(QWidget* owner, const QString& prompt, const QString& title) override;
    void beep() override;
    void openFolder(const std::string& folder) override;
    void showHelp(QWidget* owner, const QString& file, int context) override;
    QString chooseFile(QWidget* owner, const QString& title, const QString& suggested, const QString& filter,
                       bool save) override;
    bool openWithDesktop(const QString& path) override;
    // The help window, while it exists; tests read back what it shows.
    HelpViewer* helpViewer() const;

private:
    QPointer<QWidget> help_;  // the one viewer, reused while it lives
};

// The title a box shows: an empty one shows "Morvex".
QString shownTitle(const QString& title);

}  // namespace morvex
