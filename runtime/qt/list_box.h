// The list box. Provides: events from code (selecting a row or moving the
// current row from code runs onClick at once, inside that step, through
// Runtime::dispatch); a current row kept apart from the selection, so a
// multiple-selection list moves one without touching the other; a list that
// holds at most 32,767 rows; rows read in place from another owner; scrolling
// and the view's focus row caught up once a frame. Suppresses: Qt's own
// selection model (the rows carry the selection flag), its mouse and keyboard
// selection rules, drag selection and editing.
#pragma once

#include "runtime/qt/control_common.h"

#include <QListView>
#include <QPersistentModelIndex>
#include <QStringList>
#include <climits>
#include <functional>
#include <memory>

class QKeyEvent;

namespace morvex {

class Runtime;
class RowsModel;

// Rows that another owner keeps, shown by a list without being copied into
// it: a row's text is made when the list looks at that row.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int rowCount() const = 0;
    virtual QString rowText(int row) const = 0;
};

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
    QString list(int i) const;                // 381 when not there
    void addItem(const QString& text);        // 5 when the list is full
    void addItems(const QStringList& texts);  // one repaint for all
    // Appends the source's rows as addItems does. Into an empty list they
    // are not copied: the list reads them from the source while it holds
    // them, until a row is added or removed.
    void addRows(std::shared_ptr<const RowSource> rows);
    void removeItem(int i);  // 5 when not there
    void clear();
    int listIndex() const;             // -1 for none
    void setListIndex(int i);          // -1..count-1, else 380
    bool selected(int i) const;        // 381 when not there
    void setSelected(int i, bool on);  // 381 when not there
    int selCount() const;
    QString text() const;  // the current row's text, or ""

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
    void repaintSelectedNow();
    Mode mode_;
    RowsModel* model_;
    int current_ = -1;
    QPersistentModelIndex scrollIndex_;
    ScrollHint scrollHint_ = EnsureVisible;
    bool currentScroll_ = false;  // a scroll asked for by a change of current row
    OncePerFrame viewSync_;
    OncePerFrame scroll_;
    int changedFirst_ = INT_MAX, changedLast_ = -1;  // rows selected or cleared since the last repaint
    OncePerFrame repaintSelected_;
};

}  // namespace morvex
