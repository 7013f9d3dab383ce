// The folder list: the folder's ancestors, then its subfolders, indented by
// depth. Provides: a folder change only on a real change (setting the same
// folder, spelled any way, runs nothing), onChange from code at once through
// Runtime::dispatch, the volume's last folder remembered for the drive list,
// and a failed move by the user reported by the window and not thrown.
// Suppresses: a change of folder on a single click or an arrow key (only
// double-click and Enter move there), and editing.
#pragma once

#include "platform/qt/control_common.h"

#include <QListWidget>
#include <QString>
#include <functional>
#include <vector>

namespace morvex {

class Runtime;
class RtError;

// A folder list: the folder's ancestors, then its subfolders. Double-click or
// Enter on a row moves there. onChange runs only on a real change.
class DirList : public QListWidget {
public:
    DirList(Runtime& rt, QWidget* parent = nullptr);
    QString path() const { return path_; }
    // The path with a trailing separator, ready for a file name.
    QString pathWithSeparator() const { return path_.endsWith('/') ? path_ : path_ + '/'; }
    // 76 missing or not a folder, 75 no access, 68 volume unreachable.
    void setPath(const QString& folder);
    // Moves to the last folder shown on the volume at `root`, else its root.
    void setDrive(const QString& root);

    std::function<void()> onChange;
    MouseHandler onMouseDown;
    // A move the user asked for that fails (a folder that cannot be entered)
    // goes to the window's own report through this, as its change handler's
    // failures do; the list stays where it was.
    std::function<void(const RtError&)> onMoveFailed;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void fill(const QStringList& subfolders);
    void openRow(int row);
    Runtime& rt_;
    QString path_;
    std::vector<QString> rowPaths_;
};

}  // namespace morvex
