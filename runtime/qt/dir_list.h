// The folder list: the folder's ancestors, then its subfolders, indented by
// depth. Provides: a folder change only on a real change (setting the same
// folder, spelled any way, runs nothing), onChange from code at once through
// Runtime::dispatch, the volume's last folder remembered for the drive list,
// a failed move by the user reported by the window and not thrown, and paths
// kept as the file system's bytes (a name that is not UTF-8 shows through
// Windows-1252, as the file lists show it, and is entered as it is). At
// start a folder that cannot be listed is reported in the run time's box and
// the list starts on the nearest folder above it that can.
// Suppresses: a change of folder on a single click or an arrow key (only
// double-click and Enter move there), and editing.
#pragma once

#include "runtime/qt/control_common.h"

#include <QListWidget>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace morvex {

class Runtime;
class RtError;

// A folder list: the folder's ancestors, then its subfolders. Double-click or
// Enter on a row moves there. onChange runs only on a real change.
class DirList : public QListWidget {
public:
    // Starts on the process's current folder.
    DirList(Runtime& rt, QWidget* parent = nullptr);
    // The folder as shown.
    QString path() const;
    // The folder as the file system names it, and the same with a trailing
    // separator, ready for a file name.
    const std::string& nativePath() const { return path_; }
    std::string nativePathWithSeparator() const { return path_ == "/" ? path_ : path_ + '/'; }
    // 76 missing or not a folder, 75 no access, 68 volume unreachable.
    void setNativePath(const std::string& folder);
    // A path given as text (UTF-8).
    void setPath(const QString& folder) { setNativePath(folder.toStdString()); }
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
    void fill(const std::vector<std::string>& subfolders);
    void openRow(int row);
    Runtime& rt_;
    std::string path_;
    std::vector<std::string> rowPaths_;
};

}  // namespace morvex
