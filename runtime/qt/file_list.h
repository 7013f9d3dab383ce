// The file list: a list box of one folder's plain, non-hidden files that
// match a pattern. Provides: the run time's file list over the platform's
// folder reading (byte-exact names, Windows-1252 for names that are not
// UTF-8, case-blind sort), a current file kept across a re-read, and
// refreshes that a loop may ask for on every step at the cost of few reads.
// Suppresses: everything a QFileSystemModel would do (watching, sorting,
// icons, reading in a thread); the folder is read only when asked.
#pragma once

#include "runtime/qt/list_box.h"

#include <QString>
#include <string>
#include <vector>

namespace morvex {

// A list of a folder's plain, non-hidden files matching a pattern (every
// file when the pattern is empty), sorted without regard to case.
//
// The folder is read only where this class says so: by setPattern, setPath
// and refresh at once, and by refreshSoon when due (see there). Every reader
// (listCount, list, fileName, fileNameBytes...) answers from the last read
// and never touches the disk.
class FileList : public ListBox {
public:
    FileList(Runtime& rt, QWidget* parent = nullptr);
    QString pattern() const { return pattern_; }
    void setPattern(const QString& p);
    // The folder as shown, and as the file system names it.
    QString path() const;
    const std::string& nativePath() const { return path_; }
    void setNativePath(const std::string& folder);
    // A folder given as text (UTF-8).
    void setPath(const QString& folder) { setNativePath(folder.toStdString()); }
    QString fileName() const;  // the current file as shown, or ""
    // The current file's name as the folder holds it, byte for byte, for
    // opening exactly the file shown; "" for none. A name that is not UTF-8
    // is shown through Windows-1252.
    std::string fileNameBytes() const;
    // The row of the file whose name is `bytes` exactly, or -1.
    int rowOf(const std::string& bytes) const;
    // Re-reads the folder now, keeping the current file current while it is
    // still there. A folder that can no longer be read shows empty and its
    // failure is thrown.
    void refresh();
    // Asks for a re-read that many requests share, for a loop that changes
    // the folder on every step: off screen the list is read when it is next
    // shown; on screen at once, unless it was read less than 250 ms ago, then
    // once that time is up. Until then it shows, and code reads, the rows of
    // the last read. A failure leaves the list empty and is not thrown.
    void refreshSoon();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void readFolder(const std::string& folder, bool keepCurrent);
    void readWhenDue();
    void readPending() noexcept;
    QString pattern_;
    std::string path_;
    std::vector<std::string> names_;  // each row's name as the folder holds it
    bool pending_ = true;             // a refreshSoon not read yet (nothing read at first)
    qint64 lastRead_ = 0;
    bool timerPending_ = false;
};

}  // namespace morvex
