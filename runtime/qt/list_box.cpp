/*
 * A list view whose rows and selection flags live in RowsModel, not in Qt's selection model. Rows
 * are either its own text list or a shared RowSource read in place until a change forces a copy.
 * ListBox keeps the current row in current_, apart from the selection, and raises onClick through
 * Runtime::dispatch. It lets the view's focus row, scrolling and selection repaints catch up
 * through three OncePerFrame members. Bad indexes end in fail, which does not return.
 */
#include "runtime/qt/list_box.h"

#include "platform/errors.h"
#include "runtime/qt/runtime.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <utility>

namespace morvex {

namespace {

// A role past Qt::UserRole, so it cannot clash with Qt's own roles; RowDelegate reads it to paint
// selection.
constexpr int SelectedRole = Qt::UserRole + 1;

// Text is cut at the first NUL: "ab\0cd" reads as "ab", and a string without NUL comes back whole.
QString upToNul(const QString& s)
{
    const auto z = s.indexOf(QChar(u'\0'));
    return z < 0 ? s : s.left(z);
}

// The message is the error's description followed by the bad index in brackets, for example " (7)"
// for index 7.
[[noreturn]] void failIndex(int number, int i) { fail(number, describe(number) + " (" + std::to_string(i) + ")"); }

// The view's own selection model stays empty: the flag in the model is the
// selection, so that selecting row after row costs one row each.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& i) const override
    {
        // The base fill may set or leave State_Selected from the empty selection model, so the
        // flag then overrides it both ways.
        QStyledItemDelegate::initStyleOption(o, i);
        if (i.data(SelectedRole).toBool())
            o->state |= QStyle::State_Selected;
        else
            o->state &= ~QStyle::State_Selected;
    }
};

}  // namespace

// ---------------------------------------------------------------- rows

class RowsModel : public QAbstractListModel {
public:
    explicit RowsModel(QObject* parent) : QAbstractListModel(parent) {}

    // A flat list: only the root has rows, so any valid parent reports none.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex& i, int role) const override
    {
        // A row past the end gives an empty variant instead of reading sel_ out of range.
        if (!i.isValid() || i.row() >= count())
            return {};
        if (role == Qt::DisplayRole)
            return upToNul(text(i.row()));
        if (role == SelectedRole)
            return sel_[static_cast<std::size_t>(i.row())] != 0;
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& i) const override
    {
        // Rows are enabled but neither selectable nor editable, so Qt never builds a selection of
        // its own.
        return i.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    }

    // While a source is held, rows_ stays empty and count and text read from the source; in both
    // cases sel_ holds one flag per row.
    int count() const { return source_ ? sourceRows_ : static_cast<int>(rows_.size()); }
    QString text(int row) const { return source_ ? source_->rowText(row) : rows_[row]; }
    bool isSelected(int row) const { return sel_[static_cast<std::size_t>(row)] != 0; }
    int selectedCount() const { return selCount_; }

    void append(const QStringList& texts)
    {
        if (texts.isEmpty())
            return;
        // Rows from a source are copied first, so the new rows land after them: a 10-row source
        // plus 2 texts gives rows 10 and 11.
        own();
        const int first = count();
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(texts.size()) - 1);
        rows_ += texts;
        sel_.resize(static_cast<std::size_t>(rows_.size()), 0);
        endInsertRows();
    }
    // The first `rows` rows of `source`, read from it while nothing changes
    // the rows. Only into an empty model.
    void show(std::shared_ptr<const RowSource> source, int rows)
    {
        // A zero or negative count keeps neither the source nor any rows.
        if (rows <= 0)
            return;
        beginInsertRows(QModelIndex(), 0, rows - 1);
        source_ = std::move(source);
        sourceRows_ = rows;
        sel_.assign(static_cast<std::size_t>(rows), 0);
        endInsertRows();
    }
    void remove(int row)
    {
        own();
        beginRemoveRows(QModelIndex(), row, row);
        // The count drops before the flag is erased, so selCount_ stays equal to the number of set
        // flags.
        if (isSelected(row))
            --selCount_;
        rows_.removeAt(row);
        sel_.erase(sel_.begin() + row);
        endRemoveRows();
    }
    void reset(const QStringList& texts)
    {
        beginResetModel();
        // Any source is dropped, so the list afterwards holds only the given texts, all
        // unselected.
        source_.reset();
        sourceRows_ = 0;
        rows_ = texts;
        sel_.assign(static_cast<std::size_t>(rows_.size()), 0);
        selCount_ = 0;
        endResetModel();
    }
    // No dataChanged here: QListView answers it with a full relayout, which
    // made selecting row after row quadratic. The view repaints the row.
    bool select(int row, bool on)
    {
        auto& flag = sel_[static_cast<std::size_t>(row)];
        // No change returns false, so selCount_ moves only on a real flip and selectRow skips the
        // repaint.
        if ((flag != 0) == on)
            return false;
        flag = on ? 1 : 0;
        selCount_ += on ? 1 : -1;
        return true;
    }

private:
    // Rows about to change are copied out of the source first.
    void own()
    {
        // Each source row is read once, then the source is let go: a 1000-row source costs 1000
        // rowText calls on the first append or remove.
        if (!source_)
            return;
        QStringList texts;
        texts.reserve(sourceRows_);
        for (int r = 0; r < sourceRows_; ++r)
            texts.append(source_->rowText(r));
        rows_ = std::move(texts);
        source_.reset();
        sourceRows_ = 0;
    }

    QStringList rows_;
    std::shared_ptr<const RowSource> source_;
    int sourceRows_ = 0;
    // char instead of bool, because vector<bool> hands out proxies and select binds a plain
    // reference to one flag.
    std::vector<char> sel_;
    int selCount_ = 0;
};

// ---------------------------------------------------------------- ListBox

ListBox::ListBox(Runtime& rt, Mode mode, QWidget* parent)
    : QListView(parent), rt_(rt), mode_(mode), model_(new RowsModel(this)), viewSync_(this, [this] { syncViewNow(); }),
      scroll_(this, [this] { scrollNow(); }), repaintSelected_(this, [this] { repaintSelectedNow(); })
{
    setModel(model_);
    setItemDelegate(new RowDelegate(this));
    // Qt's selection model stays empty; the flags in the model are the only selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    // All rows share one height; pageRows also measures only row 0.
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
}

ListBox::~ListBox() = default;

int ListBox::listCount() const { return model_->rowCount(); }

QString ListBox::list(int i) const
{
    if (i < 0 || i >= model_->rowCount())
        failIndex(err::InvalidListIndex, i);
    return upToNul(model_->text(i));
}

void ListBox::addItem(const QString& text) { addItems(QStringList{text}); }

void ListBox::addItems(const QStringList& texts)
{
    // With room for 2 and 5 texts, the first 2 are appended, then failListFull raises.
    const int room = kMaxRows - model_->rowCount();
    if (texts.size() <= room) {
        model_->append(texts);
        return;
    }
    // As many as fit go in, as adding them one by one would.
    model_->append(texts.mid(0, room));
    failListFull("list");
}

void ListBox::addRows(std::shared_ptr<const RowSource> rows)
{
    // A null source adds nothing and raises nothing.
    if (!rows)
        return;
    const int have = model_->rowCount();
    const int room = kMaxRows - have;
    const int given = rows->rowCount();
    const int take = std::min(given, room);
    // Only an empty list keeps the source uncopied; otherwise the first take rows are copied as
    // text. With no room, take is 0: nothing is added and the full-list error follows.
    if (have == 0) {
        model_->show(std::move(rows), take);
    } else {
        QStringList texts;
        texts.reserve(take);
        for (int r = 0; r < take; ++r)
            texts.append(rows->rowText(r));
        model_->append(texts);
    }
    if (given > room)
        failListFull("list");
}

void ListBox::removeItem(int i)
{
    if (i < 0 || i >= model_->rowCount())
        fail(err::InvalidArgument, describe(err::InvalidArgument) + ": there is no row " + std::to_string(i));
    // The current row follows its row: removing row 2 with current 5 makes it 4, and removing the
    // current row leaves none. No click is raised.
    if (current_ == i)
        current_ = -1;
    else if (current_ > i)
        --current_;
    model_->remove(i);
    syncView();
}

void ListBox::clear()
{
    // Clearing raises no click.
    model_->reset({});
    current_ = -1;
    syncView();
}

int ListBox::listIndex() const { return current_; }

void ListBox::setListIndex(int i)
{
    // -1 is allowed and means no current row; navigate decides whether a click runs.
    if (i < -1 || i >= model_->rowCount())
        failIndex(err::InvalidPropertyValue, i);
    navigate(i);
}

bool ListBox::selected(int i) const
{
    if (i < 0 || i >= model_->rowCount())
        failIndex(err::InvalidListIndex, i);
    return model_->isSelected(i);
}

void ListBox::setSelected(int i, bool on)
{
    if (i < 0 || i >= model_->rowCount())
        failIndex(err::InvalidListIndex, i);
    if (on) {
        // In single selection the old current row loses its flag before the new one is set.
        if (mode_ == Mode::Single && current_ >= 0 && current_ != i)
            selectRow(current_, false);
        selectRow(i, true);
        moveCurrent(i);
        // Raised even when the row was already selected and current.
        raiseClick();
        return;
    }
    // Clearing a flag clicks only if it was set, and leaves the current row where it is.
    const bool was = model_->isSelected(i);
    selectRow(i, false);
    if (was)
        raiseClick();
}

int ListBox::selCount() const { return model_->selectedCount(); }

QString ListBox::text() const { return shownCurrentText(); }

QString ListBox::shownCurrentText() const
{
    // A current row past the end reads as "".
    return current_ >= 0 && current_ < model_->rowCount() ? upToNul(model_->text(current_)) : QString();
}

void ListBox::replaceRows(const QStringList& rows, int current)
{
    // Rows past kMaxRows are cut without an error, and a current outside the rows becomes -1; no
    // click runs.
    model_->reset(rows.size() > kMaxRows ? rows.mid(0, kMaxRows) : rows);
    current_ = current >= 0 && current < model_->rowCount() ? current : -1;
    if (mode_ == Mode::Single && current_ >= 0)
        selectRow(current_, true);
    syncView();
}

void ListBox::selectRow(int row, bool on)
{
    // Nothing is recorded while hidden or when the flag did not change. Changed rows widen one
    // range: selecting 3 then 9 gives 3..9.
    if (!model_->select(row, on) || !isVisible())
        return;
    changedFirst_ = std::min(changedFirst_, row);
    changedLast_ = std::max(changedLast_, row);
    repaintSelected_.request();
}

// Placing a row asks the style for fonts and margins; a loop that selects row
// after row repaints the rows shown once a frame, and only if it changed one.
void ListBox::repaintSelectedNow()
{
    // The range is reset to empty before the checks, so the next request starts from fresh.
    const int first = std::exchange(changedFirst_, INT_MAX), last = std::exchange(changedLast_, -1);
    if (last < 0 || !isVisible())
        return;
    const QRect area = viewport()->rect();
    const QModelIndex top = indexAt(area.topLeft()), bottom = indexAt(area.bottomLeft());
    // An invalid top reads as row 0 and an invalid bottom as no end. With rows 10..25 shown, a
    // change to 3..9 skips the repaint, but 3..12 repaints the viewport.
    const int shownFirst = top.isValid() ? top.row() : 0;
    const int shownLast = bottom.isValid() ? bottom.row() : INT_MAX;
    if (first <= shownLast && last >= shownFirst)
        viewport()->update();
}

void ListBox::moveCurrent(int row)
{
    // Moves only the kept row; the view catches up later and no click runs.
    current_ = row;
    syncView();
}

// The view's current index only shows the focus rectangle and scrolls; the
// row kept here is the one that counts, so the view may catch up once a frame.
void ListBox::syncView() { viewSync_.request(); }

void ListBox::syncViewNow()
{
    // NoUpdate moves the view's focus row without touching its selection model.
    const QModelIndex want = current_ >= 0 ? model_->index(current_) : QModelIndex();
    if (selectionModel() && selectionModel()->currentIndex() != want)
        selectionModel()->setCurrentIndex(want, QItemSelectionModel::NoUpdate);
}

void ListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // Marks any scrollTo made by the base currentChanged, so that scroll is deferred instead of
    // done at once.
    currentScroll_ = true;
    QListView::currentChanged(current, previous);
    currentScroll_ = false;
}

void ListBox::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // Any other caller scrolls at once and drops a deferred scroll still waiting.
    if (!currentScroll_) {
        scroll_.cancel();  // a later scroll wins over one still waiting
        QListView::scrollTo(index, hint);
        return;
    }
    // A persistent index follows row moves and turns invalid if its row is removed, which
    // scrollNow checks.
    scrollIndex_ = index;
    scrollHint_ = hint;
    scroll_.request();
}

void ListBox::scrollNow()
{
    // A row removed or a list emptied since the request leaves nothing to show.
    if (scrollIndex_.isValid())
        QListView::scrollTo(scrollIndex_, scrollHint_);
}

void ListBox::raiseClick()
{
    if (!onClick)
        return;
    // The copy keeps the handler alive even if it reassigns onClick while it runs.
    const auto handler = onClick;  // the handler may replace onClick
    rt_.dispatch(handler, this);
}

void ListBox::press(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    if (onMouseDown) {
        const auto handler = onMouseDown;
        const int b = runtimeButton(e->button());
        const int shift = runtimeShift(e->modifiers());
        // The lambda captures locals by reference; dispatch calls it before returning, so they are
        // still alive.
        rt_.dispatch([&] { handler(b, shift, at.x(), at.y()); }, this);
    }
    if (e->button() != Qt::LeftButton)
        return;
    // Looked up after onMouseDown, which may have changed the rows.
    const QModelIndex i = indexAt(at);
    if (!i.isValid())
        return;
    const int row = i.row();
    // Simple multiple selection toggles the row; otherwise the old current row is cleared and the
    // clicked one set. Either way the row becomes current and a click runs, even on an already
    // selected row.
    if (mode_ == Mode::MultiSimple) {
        selectRow(row, !model_->isSelected(row));
    } else {
        if (current_ >= 0 && current_ != row)
            selectRow(current_, false);
        selectRow(row, true);
    }
    moveCurrent(row);
    raiseClick();
}

void ListBox::mousePressEvent(QMouseEvent* e)
{
    // The base handler is not called, so Qt's own click selection never runs.
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    press(e);
    e->accept();
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The second press of a double click also goes through press; onDblClick runs only for the
    // left button over a row.
    press(e);
    e->accept();
    if (e->button() != Qt::LeftButton || !indexAt(e->position().toPoint()).isValid() || !onDblClick)
        return;
    const auto handler = onDblClick;
    rt_.dispatch(handler, this);
}

// Dragging with a button down must not move the current row behind our back.
void ListBox::mouseMoveEvent(QMouseEvent* e) { e->accept(); }

void ListBox::focusInEvent(QFocusEvent* e)
{
    QListView::focusInEvent(e);
    // Synced at once, not deferred, so the view's focus row matches current_ as soon as focus
    // arrives.
    syncViewNow();  // the view would otherwise make the first row current
}

int ListBox::pageRows() const
{
    // A 200 px viewport with 20 px rows gives 9 rows a page, keeping one row of overlap; an empty
    // list or a zero height gives 1.
    const int h = model_->rowCount() > 0 ? sizeHintForRow(0) : 0;
    return h > 0 ? std::max(1, viewport()->height() / h - 1) : 1;
}

// Moves the current row (-1: none) as the user does: in single selection the
// selection follows; one click when anything changed.
void ListBox::navigate(int row)
{
    // In single selection, moving onto the current row still counts as a change when that row is
    // not yet selected, which is how Space selects it.
    bool changed = row != current_;
    if (mode_ == Mode::Single) {
        if (current_ >= 0 && current_ != row)
            selectRow(current_, false);
        if (row >= 0 && !model_->isSelected(row)) {
            selectRow(row, true);
            changed = true;
        }
    }
    moveCurrent(row);
    if (changed)
        raiseClick();
}

void ListBox::keyPressEvent(QKeyEvent* e)
{
    // onKeyDown runs first, even for keys the list then ignores.
    raiseKeyDown(rt_, onKeyDown, e, this);
    const int n = model_->rowCount();
    // A current row past the end is treated as none.
    const int cur = current_ < n ? current_ : -1;
    int target = -2;
    switch (e->key()) {
    case Qt::Key_Up:
    // Up from none or row 0 goes to row 0; Down from none goes to row 0, else stops at n-1. With n
    // 0 the targets are not used.
    case Qt::Key_Left: target = cur <= 0 ? 0 : cur - 1; break;
    case Qt::Key_Down:
    case Qt::Key_Right: target = cur < 0 ? 0 : std::min(cur + 1, n - 1); break;
    // With current row 3 and 9 rows a page, PageUp goes to 0 and PageDown to min(12, n-1).
    case Qt::Key_PageUp: target = cur < 0 ? 0 : std::max(cur - pageRows(), 0); break;
    case Qt::Key_PageDown: target = cur < 0 ? 0 : std::min(cur + pageRows(), n - 1); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = n - 1; break;
    // In simple multiple selection Space toggles and clicks every time; in single selection it
    // clicks only when the current row was not yet selected.
    case Qt::Key_Space:
        if (cur >= 0) {
            if (mode_ == Mode::MultiSimple) {
                selectRow(cur, !model_->isSelected(cur));
                raiseClick();
            } else {
                navigate(cur);
            }
        }
        e->accept();
        return;
    default: {
        // A letter or digit moves to the next row that starts with it.
        const QString t = e->text();
        if (t.size() == 1 && t[0].isLetterOrNumber() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // The search starts after the current row and wraps: with n 5 and current 3 it checks
            // rows 4, 0, 1, 2, 3. From none (-1) it starts at row 0.
            for (int k = 1; k <= n; ++k) {
                const int row = (cur + k) % n;
                if (model_->text(row).startsWith(t, Qt::CaseInsensitive)) {
                    navigate(row);
                    break;
                }
            }
            e->accept();
            return;
        }
        // Other keys are ignored, so they pass on to the parent.
        e->ignore();
        return;
    }
    }
    if (n > 0)
        navigate(target);
    e->accept();
}

}  // namespace morvex
