// Controls with the run time's semantics on Qt widgets. Events run at once,
// inside the step that caused them, also when code is the cause; every event
// goes through Runtime::dispatch, so a failure a handler did not trap stops
// there. Failures of the controls' own operations are thrown as RtError.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QPersistentModelIndex>
#include <functional>
#include <memory>
#include <vector>

class QKeyEvent;

namespace morvex {

class Runtime;
class RowsModel;
class RtError;

// The run time's key codes and mouse buttons.
namespace key {
constexpr int Enter = 13;
constexpr int Space = 32;
constexpr int KeypadPlus = 107;
constexpr int KeypadMinus = 109;
constexpr int F1 = 112;
constexpr int Plus = 187;
constexpr int Minus = 189;
}  // namespace key
namespace button {
constexpr int Left = 1;
constexpr int Right = 2;
constexpr int Middle = 4;
}  // namespace button
// Shift state bits: 1 Shift, 2 Ctrl, 4 Alt.
int runtimeKeyCode(const QKeyEvent* e);
int runtimeShift(Qt::KeyboardModifiers m);
int runtimeButton(Qt::MouseButton b);

constexpr int kMaxRows = 32767;

// Work that a loop may ask for on every step but that only has to be done
// by the time the window system next runs (a repaint, user input): the first
// request runs at once, later ones are folded into one run when the event
// loop next gets control, and while requests keep coming, into one run per
// such turn.
class OncePerFrame {
public:
    OncePerFrame(QObject* owner, std::function<void()> work);
    void request();
    void cancel();  // what waits is no longer wanted

private:
    void turnEnded();
    QObject* owner_;
    std::function<void()> work_;
    bool waiting_ = false;
    bool dirty_ = false;
};

// Rows that another owner keeps, shown by a list without being copied into
// it: a row's text is made when the list looks at that row.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int rowCount() const = 0;
    virtual QString rowText(int row) const = 0;
};

using KeyHandler = std::function<void(int keyCode, int shift)>;
using MouseHandler = std::function<void(int button, int shift, int x, int y)>;

// A list box. Single selection: the current row is the selected row.
// Simple multiple selection: a click toggles a row and makes it current; the
// space bar toggles the current row; arrow keys move the current row only.
// Every change of selection or current row runs onClick once; selecting a
// row from code always runs it.
class ListBox : public QListView {
public:
    enum class Mode { Single, MultiSimple };
    ListBox(Runtime& rt, Mode mode, QWidget* parent = nullptr);
    ~ListBox() override;

    int listCount() const;
    QString list(int i) const;                 // 381 when not there
    void addItem(const QString& text);         // 5 when the list is full
    void addItems(const QStringList& texts);   // one repaint for all
    // Appends the source's rows as addItems does. Into an empty list they
    // are not copied: the list reads them from the source while it holds
    // them, until a row is added or removed.
    void addRows(std::shared_ptr<const RowSource> rows);
    void removeItem(int i);                    // 5 when not there
    void clear();
    int listIndex() const;                     // -1 for none
    void setListIndex(int i);                  // -1..count-1, else 380
    bool selected(int i) const;                // 381 when not there
    void setSelected(int i, bool on);          // 381 when not there
    int selCount() const;
    QString text() const;                      // the current row's text, or ""

    // Scrolls at once; the view's own scroll to each new current row waits
    // for the frame, so a loop that moves the current row scrolls once.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    std::function<void()> onClick;
    std::function<void()> onDblClick;
    KeyHandler onKeyDown;
    MouseHandler onMouseDown;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // Runs before every access that reads or indexes the rows, so that a list
    // whose rows are read lazily can bring them up to date first.
    virtual void ensureRows() const {}
    // Replaces every row at once without a click; `current` becomes the
    // current row (and, in single selection, the selected one).
    void replaceRows(const QStringList& rows, int current);
    QString shownCurrentText() const;
    int shownCurrentRow() const { return current_; }
    Runtime& rt_;

private:
    void moveCurrent(int row);
    void selectRow(int row, bool on);
    void raiseClick();
    void press(QMouseEvent* e);
    void navigate(int row);
    void syncView();
    void syncViewNow();
    int pageRows() const;
    void scrollNow();
    Mode mode_;
    RowsModel* model_;
    int current_ = -1;
    QPersistentModelIndex scrollIndex_;
    ScrollHint scrollHint_ = EnsureVisible;
    bool currentScroll_ = false;  // a scroll asked for by a change of current row
    OncePerFrame viewSync_;
    OncePerFrame scroll_;
};

// A list of a folder's plain, non-hidden files matching a pattern (every
// file when the pattern is empty), sorted without regard to case.
class FileList : public ListBox {
public:
    FileList(Runtime& rt, QWidget* parent = nullptr);
    QString pattern() const { return pattern_; }
    void setPattern(const QString& p);
    QString path() const { return path_; }
    void setPath(const QString& folder);
    QString fileName() const;   // the current file as shown, or ""
    // The current file's name as the folder holds it, byte for byte, for
    // opening exactly the file shown; "" for none. A name that is not UTF-8
    // is shown through Windows-1252.
    std::string fileNameBytes() const;
    // Re-reads the folder. The read may wait until the list is next looked
    // at, by code or on screen, so that many refreshes cost one read.
    void refresh();

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void ensureRows() const override { flush(); }

private:
    void reread();
    void readFolder(const QString& folder, bool keepCurrent);
    void flush() const;
    void scheduleScreenRead();
    QString pattern_;
    QString path_;
    std::vector<std::string> names_;  // each row's name as the folder holds it
    bool stale_ = false;
    qint64 lastRead_ = 0;
    bool timerPending_ = false;
};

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

// The mounted volumes; the drive text is the volume's root path.
class DriveList : public QComboBox {
public:
    DriveList(Runtime& rt, QWidget* parent = nullptr);
    QString drive() const;
    void setDrive(const QString& root);   // onChange when it changes
    std::function<void()> onChange;

private:
    void changed();
    Runtime& rt_;
    bool quiet_ = false;
    QString shown_;
};

class TextBox : public QLineEdit {
public:
    TextBox(Runtime& rt, QWidget* parent = nullptr, int maxLength = 0);
    KeyHandler onKeyDown;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    Runtime& rt_;
};

class Button : public QPushButton {
public:
    Button(Runtime& rt, const QString& caption, QWidget* parent = nullptr);
    std::function<void()> onClick;
};

// A label that sizes itself to its caption. The caption changes at once;
// sizing it shapes the text, so captions set many times before the next
// frame are sized once.
class Label : public QLabel {
public:
    Label(const QString& caption, QWidget* parent = nullptr);
    void setCaption(const QString& caption);
    QString caption() const { return text(); }

private:
    OncePerFrame fit_;
};

}  // namespace morvex
