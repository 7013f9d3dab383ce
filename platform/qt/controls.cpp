/*
 * Qt widgets that report input to a run time in its own codes. Key, modifier and mouse events are
 * translated by runtimeKeyCode, runtimeShift and runtimeButton. Handlers are copied and passed to
 * Runtime::dispatch with the control as origin. ListBox keeps its current row in current_ and its
 * selection as flags in RowsModel; the view's own current index only catches up through
 * OncePerFrame. FileList builds on ListBox and keeps each row's raw name bytes in names_, parallel
 * to the rows, rereading its folder lazily when marked stale. DirList, DriveList, TextBox, Button
 * and Label are thinner wrappers, and OncePerFrame runs work at once but folds later requests into
 * one rerun per event-loop turn.
 */
#include "platform/qt/controls.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/charset.h"
#include "platform/qt/runtime.h"

#include <QAbstractListModel>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace morvex {

// ---------------------------------------------------------------- key codes

int runtimeKeyCode(const QKeyEvent* e)
{
    // Letters map by offset from Key_A, so Key_C gives 'A' + 2, which is 'C', whatever the case
    // typed.
    const int k = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return 'A' + (k - Qt::Key_A);
    // The keypad modifier separates the two digit rows: keypad 5 gives 96 + 5 = 101, while the
    // main 5 gives '5'.
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return keypad ? 96 + (k - Qt::Key_0) : '0' + (k - Qt::Key_0);
    // Function keys run on from 112: F1 gives 112, F12 gives 123, F24 gives 135.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return 112 + (k - Qt::Key_F1);
    // Keypad operators are matched before the main switch, which would otherwise give Key_Plus,
    // Key_Minus, Key_Asterisk and so on their main-keyboard codes; keypad comma and period both
    // give 110.
    if (keypad) {
        switch (k) {
        case Qt::Key_Asterisk: return 106;
        case Qt::Key_Plus: return key::KeypadPlus;
        case Qt::Key_Minus: return key::KeypadMinus;
        case Qt::Key_Period:
        case Qt::Key_Comma: return 110;
        case Qt::Key_Slash: return 111;
        default: break;  // keypad arrows, Home, Enter... map as the main keys
        }
    }
    // Keys with no keypad meaning, and keypad keys that fell through above, land here; keypad
    // Enter arrives as Key_Enter and gives key::Enter like Return.
    switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return key::Enter;
    case Qt::Key_Space: return key::Space;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Clear: return 12;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Print: return 44;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Meta: return 91;
    case Qt::Key_Menu: return 93;
    case Qt::Key_NumLock: return 144;
    case Qt::Key_ScrollLock: return 145;
    // Shifted digits carry the digit key's code.
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    // Reached only without the keypad modifier: a keypad asterisk has already returned 106 above.
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    // The main keyboard's punctuation, shifted or not.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return key::Plus;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 188;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return key::Minus;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    default: break;
    }
    // Latin-1 letters keep their Qt value; anything else has no code.
    return k > 0 && k <= 0xff ? k : 0;
}

// One bit per modifier: Shift+Alt gives 1 | 4 = 5, and Meta adds nothing.
int runtimeShift(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

// Any other button, such as a side button, gives 0.
int runtimeButton(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return button::Left;
    case Qt::RightButton: return button::Right;
    case Qt::MiddleButton: return button::Middle;
    default: return 0;
    }
}

namespace {

// Roles above Qt::UserRole never clash with Qt's own roles. SelectedRole is read by RowDelegate;
// DepthRole is written by DirList::fill and read by IndentDelegate.
constexpr int SelectedRole = Qt::UserRole + 1;
constexpr int DepthRole = Qt::UserRole + 2;

// "ab\0cd" comes back as "ab"; a string with no NUL comes back whole. Only display and list() are
// clipped; the stored text stays whole.
QString upToNul(const QString& s)
{
    const auto z = s.indexOf(QChar(u'\0'));
    return z < 0 ? s : s.left(z);
}

// The index is appended to the standard description of the number, e.g. index 7 gives "... (7)".
[[noreturn]] void failIndex(int number, int i)
{
    fail(number, describe(number) + " (" + std::to_string(i) + ")");
}

// Case-insensitive first, then a plain comparison breaks ties, so "A" and "a" still get one fixed
// order and std::sort sees a strict ordering.
bool lessNoCase(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

// A steady clock, so the 250 ms throttle in FileList is not upset by wall-clock changes; only
// differences of these values mean anything.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The view's own selection model stays empty: the flag in the model is the
// selection, so that selecting row after row costs one row each.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The view's selection model is empty (NoSelection), so the painted selected state is forced
    // to follow the model's flag both ways.
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& i) const override
    {
        QStyledItemDelegate::initStyleOption(o, i);
        if (i.data(SelectedRole).toBool())
            o->state |= QStyle::State_Selected;
        else
            o->state &= ~QStyle::State_Selected;
    }
};

// Folder rows stand indented by their depth.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Pixels per level of depth: a row at depth 3 starts 30 pixels in.
    static constexpr int Step = 10;

    // paint moves the left edge in, and sizeHint widens the row by the same amount, so the indent
    // is counted in the row's width.
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        QStyleOptionViewItem opt(o);
        opt.rect.setLeft(opt.rect.left() + Step * i.data(DepthRole).toInt());
        QStyledItemDelegate::paint(p, opt, i);
    }
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(o, i);
        s.rwidth() += Step * i.data(DepthRole).toInt();
        return s;
    }
};

}  // namespace

// ---------------------------------------------------------------- rows

class RowsModel : public QAbstractListModel {
public:
    // Rows live in one of two stores: rows_, owned texts, or source_, a shared RowSource read on
    // demand for its first sourceRows_ rows. sel_ holds one flag per row in either mode, and
    // selCount_ counts the flags that are set.
    explicit RowsModel(QObject* parent) : QAbstractListModel(parent) {}

    // A flat list: a valid parent has no children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : count();
    }
    QVariant data(const QModelIndex& i, int role) const override
    {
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
        // Not ItemIsSelectable, so the view never selects anything itself; selection lives only in
        // sel_.
        return i.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    }

    // With a source the count is sourceRows_, fixed when shown, so rows the source gains later do
    // not appear.
    int count() const { return source_ ? sourceRows_ : static_cast<int>(rows_.size()); }
    QString text(int row) const { return source_ ? source_->rowText(row) : rows_[row]; }
    bool isSelected(int row) const { return sel_[static_cast<std::size_t>(row)] != 0; }
    int selectedCount() const { return selCount_; }

    // own() runs first so the source's rows are copied out before new rows follow them. Appending
    // 3 rows to 5 announces rows 5 to 7.
    void append(const QStringList& texts)
    {
        if (texts.isEmpty())
            return;
        own();
        const int first = count();
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(texts.size()) - 1);
        rows_ += texts;
        // New rows get cleared flags; existing flags are kept.
        sel_.resize(static_cast<std::size_t>(rows_.size()), 0);
        endInsertRows();
    }
    // The first `rows` rows of `source`, read from it while nothing changes
    // the rows. Only into an empty model.
    void show(std::shared_ptr<const RowSource> source, int rows)
    {
        // With no rows the model is left as it was and the source is not kept.
        if (rows <= 0)
            return;
        // selCount_ is not touched: in an empty model no flag is set, so it is already zero.
        beginInsertRows(QModelIndex(), 0, rows - 1);
        source_ = std::move(source);
        sourceRows_ = rows;
        sel_.assign(static_cast<std::size_t>(rows), 0);
        endInsertRows();
    }
    void remove(int row)
    {
        // A model showing a source is turned into owned rows before a row can be taken out of
        // them. The count drops before the flag is erased.
        own();
        beginRemoveRows(QModelIndex(), row, row);
        if (isSelected(row))
            --selCount_;
        rows_.removeAt(row);
        sel_.erase(sel_.begin() + row);
        endRemoveRows();
    }
    // Drops the source, every row and every flag; begin/endResetModel make the view forget all
    // indexes it held.
    void reset(const QStringList& texts)
    {
        beginResetModel();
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
        // Returns false when the flag already matches, so callers repaint and raise a click only
        // on a real change; selCount_ stays equal to the number of set flags.
        auto& flag = sel_[static_cast<std::size_t>(row)];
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
        // Copies every shown row's text through rowText, then forgets the source, so later edits
        // touch only rows_.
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
    // One flag per row, in step with the rows whether owned or from a source.
    std::vector<char> sel_;
    int selCount_ = 0;
};

// ---------------------------------------------------------------- ListBox

ListBox::ListBox(Runtime& rt, Mode mode, QWidget* parent)
    : QListView(parent), rt_(rt), mode_(mode), model_(new RowsModel(this)),
      viewSync_(this, [this] { syncViewNow(); }), scroll_(this, [this] { scrollNow(); })
{
    // NoSelection keeps the view's selection model empty; RowDelegate paints selection from the
    // model's flags instead. Uniform sizes let the view size every row from one.
    setModel(model_);
    setItemDelegate(new RowDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
}

ListBox::~ListBox() = default;

// Each public reader calls ensureRows before looking at the model.
int ListBox::listCount() const
{
    ensureRows();
    return model_->rowCount();
}

// An index outside 0 to count-1 fails with InvalidListIndex, naming the index.
QString ListBox::list(int i) const
{
    ensureRows();
    if (i < 0 || i >= model_->rowCount())
        failIndex(err::InvalidListIndex, i);
    return upToNul(model_->text(i));
}

void ListBox::addItem(const QString& text) { addItems(QStringList{text}); }

void ListBox::addItems(const QStringList& texts)
{
    ensureRows();
    // room is what the row limit still allows; when it is 2 and 5 texts are given, the first 2 go
    // in and then the failure is thrown, with those rows kept.
    const int room = kMaxRows - model_->rowCount();
    if (texts.size() <= room) {
        model_->append(texts);
        return;
    }
    // As many as fit go in, as adding them one by one would.
    model_->append(texts.mid(0, room));
    fail(err::InvalidArgument, "The list is full: it holds at most 32,767 rows.");
}

// A null source is ignored. An empty list shows the source directly without copying; otherwise the
// rows that fit are copied in as text. The limit is applied as in addItems.
void ListBox::addRows(std::shared_ptr<const RowSource> rows)
{
    ensureRows();
    if (!rows)
        return;
    const int have = model_->rowCount();
    const int room = kMaxRows - have;
    const int given = rows->rowCount();
    const int take = std::min(given, room);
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
        fail(err::InvalidArgument, "The list is full: it holds at most 32,767 rows.");
}

// The current row follows the removal: with current 4, removing row 2 leaves current 3, and
// removing row 4 leaves no current row. No click is raised.
void ListBox::removeItem(int i)
{
    ensureRows();
    if (i < 0 || i >= model_->rowCount())
        fail(err::InvalidArgument, describe(err::InvalidArgument) + ": there is no row " + std::to_string(i));
    if (current_ == i)
        current_ = -1;
    else if (current_ > i)
        --current_;
    model_->remove(i);
    syncView();
}

// Drops rows, selection and the current row without raising a click.
void ListBox::clear()
{
    model_->reset({});
    current_ = -1;
    syncView();
}

int ListBox::listIndex() const
{
    ensureRows();
    return current_;
}

// -1 is allowed and means no current row. In Single mode the selection follows, and a click is
// raised when the row moves or becomes newly selected; setting the same, deselected row still
// clicks. Other modes only move the current row.
void ListBox::setListIndex(int i)
{
    ensureRows();
    if (i < -1 || i >= model_->rowCount())
        failIndex(err::InvalidPropertyValue, i);
    bool changed = i != current_;
    if (mode_ == Mode::Single) {
        if (current_ >= 0 && current_ != i)
            selectRow(current_, false);
        if (i >= 0 && !model_->isSelected(i)) {
            selectRow(i, true);
            changed = true;
        }
    }
    moveCurrent(i);
    if (changed)
        raiseClick();
}

bool ListBox::selected(int i) const
{
    ensureRows();
    if (i < 0 || i >= model_->rowCount())
        failIndex(err::InvalidListIndex, i);
    return model_->isSelected(i);
}

// Turning a row on makes it current, deselects the old current row in Single mode, and always
// clicks. Turning it off leaves the current row where it is and clicks only if the flag was set.
void ListBox::setSelected(int i, bool on)
{
    ensureRows();
    if (i < 0 || i >= model_->rowCount())
        failIndex(err::InvalidListIndex, i);
    if (on) {
        if (mode_ == Mode::Single && current_ >= 0 && current_ != i)
            selectRow(current_, false);
        selectRow(i, true);
        moveCurrent(i);
        raiseClick();
        return;
    }
    const bool was = model_->isSelected(i);
    selectRow(i, false);
    if (was)
        raiseClick();
}

int ListBox::selCount() const
{
    ensureRows();
    return model_->selectedCount();
}

QString ListBox::text() const
{
    ensureRows();
    return shownCurrentText();
}

QString ListBox::shownCurrentText() const
{
    return current_ >= 0 && current_ < model_->rowCount() ? upToNul(model_->text(current_)) : QString();
}

// Rows past the limit are dropped. The current row is kept only if it lies inside the new rows,
// else it becomes -1, and in Single mode it is reselected. No click is raised.
void ListBox::replaceRows(const QStringList& rows, int current)
{
    model_->reset(rows.size() > kMaxRows ? rows.mid(0, kMaxRows) : rows);
    current_ = current >= 0 && current < model_->rowCount() ? current : -1;
    if (mode_ == Mode::Single && current_ >= 0)
        selectRow(current_, true);
    syncView();
}

// Repaints only that row's rectangle, and only when the flag really changed and the list is on
// screen.
void ListBox::selectRow(int row, bool on)
{
    if (model_->select(row, on) && isVisible())
        viewport()->update(visualRect(model_->index(row)));
}

void ListBox::moveCurrent(int row)
{
    current_ = row;
    syncView();
}

// The view's current index only shows the focus rectangle and scrolls; the
// row kept here is the one that counts, so the view may catch up once a frame.
void ListBox::syncView() { viewSync_.request(); }

// Called once per frame through viewSync_. NoUpdate moves the view's current index without
// touching its selection, and an equal index is left alone, so no currentChanged or scroll
// follows.
void ListBox::syncViewNow()
{
    const QModelIndex want = current_ >= 0 ? model_->index(current_) : QModelIndex();
    if (selectionModel() && selectionModel()->currentIndex() != want)
        selectionModel()->setCurrentIndex(want, QItemSelectionModel::NoUpdate);
}

// The flag marks scrollTo calls that come from the view reacting to a new current index, so
// scrollTo defers them.
void ListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    currentScroll_ = true;
    QListView::currentChanged(current, previous);
    currentScroll_ = false;
}

void ListBox::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // Any other scroll runs at once and drops a deferred one still waiting.
    if (!currentScroll_) {
        scroll_.cancel();  // a later scroll wins over one still waiting
        QListView::scrollTo(index, hint);
        return;
    }
    // Only the latest index and hint are kept. The first deferred scroll in a turn runs at once;
    // later ones in the same turn fold into one scroll, to the last index, when the turn ends.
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

// The handler is copied first because it may reassign onClick while it runs.
void ListBox::raiseClick()
{
    if (!onClick)
        return;
    const auto handler = onClick;  // the handler may replace onClick
    rt_.dispatch(handler, this);
}

// onMouseDown is raised for every button; only the left button goes on to touch the selection.
void ListBox::press(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    if (onMouseDown) {
        const auto handler = onMouseDown;
        const int b = runtimeButton(e->button());
        const int shift = runtimeShift(e->modifiers());
        rt_.dispatch([&] { handler(b, shift, at.x(), at.y()); }, this);
    }
    if (e->button() != Qt::LeftButton)
        return;
    // Looked up after onMouseDown, which may have changed the rows.
    const QModelIndex i = indexAt(at);
    if (!i.isValid())
        return;
    const int row = i.row();
    // MultiSimple toggles the row. Every other mode deselects the old current row and selects this
    // one, so a click acts there as in Single mode.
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

// Focus is taken before press, so handlers see the list focused. Accepting the event keeps
// QListView from moving its own current row or selection.
void ListBox::mousePressEvent(QMouseEvent* e)
{
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    press(e);
    e->accept();
}

// press runs again on the second click, so it selects and clicks once more. onDblClick then
// follows only for the left button on a row, looked up after those handlers.
void ListBox::mouseDoubleClickEvent(QMouseEvent* e)
{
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
    syncViewNow();  // the view would otherwise make the first row current
}

// The row height comes from row 0, since sizes are uniform; a page is one row less than fits. A
// 200-pixel viewport with 18-pixel rows gives 11 - 1 = 10, and an empty list gives 1.
int ListBox::pageRows() const
{
    const int h = model_->rowCount() > 0 ? sizeHintForRow(0) : 0;
    return h > 0 ? std::max(1, viewport()->height() / h - 1) : 1;
}

// Moves the current row as the user does: in single selection the selection
// follows; one click when anything changed.
void ListBox::navigate(int row)
{
    bool changed = row != current_;
    if (mode_ == Mode::Single) {
        if (current_ >= 0 && current_ != row)
            selectRow(current_, false);
        if (!model_->isSelected(row)) {
            selectRow(row, true);
            changed = true;
        }
    }
    moveCurrent(row);
    if (changed)
        raiseClick();
}

// The key-down event with the run time's codes, ahead of the control's own handling.
static void raiseKeyDown(Runtime& rt, const KeyHandler& onKeyDown, const QKeyEvent* e, QWidget* origin)
{
    if (!onKeyDown)
        return;
    const auto handler = onKeyDown;  // the handler may replace it
    const int code = runtimeKeyCode(e);
    const int shift = runtimeShift(e->modifiers());
    rt.dispatch([&] { handler(code, shift); }, origin);
}

// onKeyDown is raised before the list acts. A current row beyond the rows counts as none, so
// movement starts from there.
void ListBox::keyPressEvent(QKeyEvent* e)
{
    raiseKeyDown(rt_, onKeyDown, e, this);
    const int n = model_->rowCount();
    const int cur = current_ < n ? current_ : -1;
    // -2 means no move. Every key that leaves the switch sets a target, but with no rows End gives
    // -1, so navigation waits for n > 0.
    int target = -2;
    switch (e->key()) {
    case Qt::Key_Up:
    // Up at the top stays on row 0, and Down with no current row goes to row 0.
    case Qt::Key_Left: target = cur <= 0 ? 0 : cur - 1; break;
    case Qt::Key_Down:
    case Qt::Key_Right: target = cur < 0 ? 0 : std::min(cur + 1, n - 1); break;
    case Qt::Key_PageUp: target = cur < 0 ? 0 : std::max(cur - pageRows(), 0); break;
    case Qt::Key_PageDown: target = cur < 0 ? 0 : std::min(cur + pageRows(), n - 1); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = n - 1; break;
    // In MultiSimple, Space toggles the current row and always clicks. In other modes it reselects
    // the current row and clicks only if that changed anything.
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
        // Ctrl or Alt with a letter is left to others. The search starts after the current row and
        // wraps; with none it starts at row 0, because (-1 + 1) % n is 0. With n = 5 and current 3
        // it tries rows 4, 0, 1, 2 and 3.
        if (t.size() == 1 && t[0].isLetterOrNumber() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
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
        e->ignore();
        return;
    }
    }
    if (n > 0)
        navigate(target);
    e->accept();
}

// ---------------------------------------------------------------- FileList

FileList::FileList(Runtime& rt, QWidget* parent)
    : ListBox(rt, Mode::Single, parent), path_(QDir::cleanPath(QDir::currentPath())), stale_(true)
{
}

// Rereads the current folder at once, without keeping the current row. A failure to list the
// folder is thrown to the caller.
void FileList::setPattern(const QString& p)
{
    pattern_ = p;
    readFolder(path_, false);
}

// "a/../b" becomes b under the current folder. The folder is read before path_ changes, so a
// failed read leaves both the list and path_ as they were.
void FileList::setPath(const QString& folder)
{
    const QString norm = QDir::cleanPath(QDir(folder).absolutePath());
    if (!isDirectory(norm.toStdString()))
        fail(err::PathNotFound, describe(err::PathNotFound) + ": " + norm.toStdString());
    readFolder(norm, false);
    path_ = norm;
}

QString FileList::fileName() const { return text(); }

// The raw name from the folder listing, where fileName gives the displayed text from nameText;
// empty when no row is current.
std::string FileList::fileNameBytes() const
{
    const int row = listIndex();
    return row >= 0 && row < static_cast<int>(names_.size()) ? names_[static_cast<std::size_t>(row)] : std::string();
}

// Only marks the list stale; a hidden list is read later, when shown or flushed.
void FileList::refresh()
{
    stale_ = true;
    if (isVisible())
        scheduleScreenRead();
}

void FileList::reread() { readFolder(path_, true); }

// The current row's raw name is remembered so the same file can be found again after the rows are
// rebuilt.
void FileList::readFolder(const QString& folder, bool keepCurrent)
{
    const int current = shownCurrentRow();
    const bool keeps = keepCurrent && current >= 0 && current < static_cast<int>(names_.size());
    const std::string keep = keeps ? names_[static_cast<std::size_t>(current)] : std::string();
    std::vector<std::string> names;
    try {
        names = listFolder(folder.toStdString(), std::string());
    } catch (...) {
        // Our own folder gone: show it empty rather than fail on every look.
        // A move that failed leaves the list where it was.
        if (folder == path_) {
            stale_ = false;
            lastRead_ = nowMs();
            names_.clear();
            replaceRows({}, -1);
        }
        throw;
    }
    // "*.grp;*.art" lists either kind.
    std::vector<std::string> patterns;
    // "*.grp; ;*.art" gives two patterns. With none at all, every name matches.
    for (const QString& part : pattern_.split(u';', Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            patterns.push_back(part.trimmed().toStdString());
    std::vector<std::pair<QString, std::string>> shown;  // the text, and the name it stands for
    shown.reserve(names.size());
    for (auto& name : names) {
        bool match = patterns.empty();
        for (std::size_t k = 0; !match && k < patterns.size(); ++k)
            match = wildcardMatch(patterns[k], name);
        if (match)
            shown.emplace_back(QString::fromStdString(nameText(name)), std::move(name));
    }
    // Sorted by displayed text without case, then by raw bytes, so two names shown alike still get
    // a fixed order.
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? lessNoCase(a.first, b.first) : a.second < b.second;
    });
    QStringList rows;
    rows.reserve(static_cast<qsizetype>(shown.size()));
    names_.clear();
    names_.reserve(shown.size());
    int keepRow = -1;
    for (auto& [text, name] : shown) {
        // An empty keep matches no name, so keepRow stays -1.
        if (!keep.empty() && name == keep)
            keepRow = static_cast<int>(rows.size());
        rows << text;
        names_.push_back(std::move(name));
    }
    // Marked fresh and timed before the rows change, so anything replaceRows sets off sees the
    // list as read.
    stale_ = false;
    lastRead_ = nowMs();
    replaceRows(rows, keepRow);
}

// const because readers call it. It rereads only a stale list, keeping the current file.
void FileList::flush() const
{
    if (stale_)
        const_cast<FileList*>(this)->reread();
}

// On screen a stale list is read at most once per 250 ms, so that a loop of
// refresh and yield does not read a big folder on every yield.
void FileList::scheduleScreenRead()
{
    // timerPending_ keeps to one timer. Read 100 ms ago, the list waits 150 ms; read 300 ms ago,
    // it waits 0.
    if (!stale_ || timerPending_)
        return;
    const qint64 wait = std::max<qint64>(0, 250 - (nowMs() - lastRead_));
    timerPending_ = true;
    // this is the timer's context, so the timer is dropped if the list is destroyed first.
    QTimer::singleShot(static_cast<int>(wait), this, [this] {
        timerPending_ = false;
        // A flush or read before the timer fires leaves nothing to do.
        if (!stale_)
            return;
        try {
            reread();
        } catch (...) {
            // Shown empty; code that looks at the list gets the failure.
        }
    });
}

void FileList::showEvent(QShowEvent* e)
{
    ListBox::showEvent(e);
    // Reads at once on show when the last read is at least 250 ms old; otherwise it waits out the
    // rest. A failure is not passed on: the list stays as readFolder left it.
    if (stale_ && nowMs() - lastRead_ >= 250) {
        try {
            reread();
        } catch (...) {
        }
    } else {
        scheduleScreenRead();
    }
}

void FileList::paintEvent(QPaintEvent* e)
{
    scheduleScreenRead();  // later: a paint must not change the rows it is painting
    ListBox::paintEvent(e);
}

// ---------------------------------------------------------------- DirList

namespace {
// Listing failures are thrown to the caller.
QStringList sortedSubfolders(const QString& folder)
{
    QStringList out;
    for (const auto& name : listSubfolders(folder.toStdString()))
        out << QString::fromStdString(name);
    std::sort(out.begin(), out.end(), lessNoCase);
    return out;
}
}  // namespace

// A folder that cannot be listed still gets its ancestor rows, and the volumes remember it.
DirList::DirList(Runtime& rt, QWidget* parent) : QListWidget(parent), rt_(rt)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setItemDelegate(new IndentDelegate(this));
    path_ = QDir::cleanPath(QDir::currentPath());
    QStringList subs;
    try {
        subs = sortedSubfolders(path_);
    } catch (...) {
        // A folder we may not list still shows where it is.
    }
    fill(subs);
    rt_.volumes().remember(path_.toStdString());
}

// The same folder does nothing, not even onChange. The subfolders are listed before path_ changes,
// so a failure leaves everything as it was.
void DirList::setPath(const QString& folder)
{
    const QString norm = QDir::cleanPath(QDir(folder).absolutePath());
    if (norm == path_)
        return;
    const std::string native = norm.toStdString();
    if (!isDirectory(native))
        fail(err::PathNotFound, describe(err::PathNotFound) + ": " + native);
    const QStringList subs = sortedSubfolders(norm);  // 75 when not allowed
    path_ = norm;
    fill(subs);
    rt_.volumes().remember(native);
    if (onChange) {
        const auto handler = onChange;
        rt_.dispatch(handler, this);
    }
}

// A root that is not a folder fails with DeviceUnavailable. Otherwise the folder the volumes
// remember for that root is used, falling back to the root itself.
void DirList::setDrive(const QString& root)
{
    const std::string r = root.toStdString();
    if (!isDirectory(r))
        fail(err::DeviceUnavailable, "Device unavailable: " + r);
    std::string target = rt_.volumes().lastFolderOn(r);
    if (!isDirectory(target))
        target = r;  // the folder we last showed there is gone
    setPath(QString::fromStdString(target));
}

// Rows are "/" at depth 0, then each part of the path one level deeper, then the subfolders one
// below that. For "/usr/lib" this gives "/" (0), "usr" (1), "lib" (2, current) and "/usr/lib/x" at
// 3. rowPaths_ stays parallel to the rows.
void DirList::fill(const QStringList& subfolders)
{
    clear();
    rowPaths_.clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirIcon);
    // No tooltip per row: the list's own tooltip stands for the whole list.
    auto add = [&](const QString& text, const QString& path, int depth, const QIcon& icon) {
        auto* item = new QListWidgetItem(icon, text);
        item->setData(DepthRole, depth);
        addItem(item);
        rowPaths_.push_back(path);
    };
    add(QStringLiteral("/"), QStringLiteral("/"), 0, open);
    QString at;
    int depth = 0;
    for (const QString& part : path_.split(u'/', Qt::SkipEmptyParts)) {
        at += "/" + part;
        add(part, at, ++depth, open);
    }
    // The last ancestor row, which is the folder itself; for "/" it is row 0.
    const int self = count() - 1;
    // Empty for the root, so its subfolders get "/x" rather than "//x".
    const QString base = path_ == "/" ? QString() : path_;
    for (const QString& name : subfolders)
        add(name, base + "/" + name, depth + 1, closed);
    setCurrentRow(self);
    scrollToItem(item(self));
}

// Out-of-range rows, including -1, are ignored. The path is copied into the dispatched work, and
// an RtError from setPath goes to onMoveFailed when one is set; otherwise it is rethrown out of
// that work.
void DirList::openRow(int row)
{
    if (row < 0 || row >= static_cast<int>(rowPaths_.size()))
        return;
    const QString target = rowPaths_[static_cast<std::size_t>(row)];
    rt_.dispatch(
        [this, target] {
            try {
                setPath(target);
            } catch (const RtError& e) {
                if (!onMoveFailed)
                    throw;
                const auto report = onMoveFailed;
                report(e);
            }
        },
        this);
}

void DirList::mousePressEvent(QMouseEvent* e)
{
    if (onMouseDown) {
        const auto handler = onMouseDown;
        const QPoint at = e->position().toPoint();
        const int b = runtimeButton(e->button());
        const int shift = runtimeShift(e->modifiers());
        rt_.dispatch([&] { handler(b, shift, at.x(), at.y()); }, this);
    }
    QListWidget::mousePressEvent(e);
}

// The base handling runs first; a left double-click on a row then opens that row.
void DirList::mouseDoubleClickEvent(QMouseEvent* e)
{
    QListWidget::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton) {
        const QModelIndex i = indexAt(e->position().toPoint());
        if (i.isValid())
            openRow(i.row());
    }
}

// Return and Enter open the current row instead of reaching QListWidget.
void DirList::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        openRow(currentRow());
        e->accept();
        return;
    }
    QListWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- DriveList

DriveList::DriveList(Runtime& rt, QWidget* parent) : QComboBox(parent), rt_(rt)
{
    // quiet_ keeps filling the box from raising onChange.
    quiet_ = true;
    for (const auto& root : rt_.volumes().roots())
        addItem(QString::fromStdString(root));
    // The current folder's volume is added if it is not among the roots.
    const QString start = QString::fromStdString(rt_.volumes().volumeOf(QDir::currentPath().toStdString()));
    int at = findText(start);
    if (at < 0) {
        addItem(start);
        at = count() - 1;
    }
    setCurrentIndex(at);
    shown_ = currentText();
    quiet_ = false;
    // Only index changes made while not quiet call changed(); setDrive makes its own call once it
    // is done.
    QObject::connect(this, &QComboBox::currentIndexChanged, this, [this](int) {
        if (!quiet_)
            changed();
    });
}

QString DriveList::drive() const { return currentText(); }

// An unknown root is appended, then selected.
void DriveList::setDrive(const QString& root)
{
    int at = findText(root);
    quiet_ = true;
    if (at < 0) {
        addItem(root);
        at = count() - 1;
    }
    setCurrentIndex(at);
    quiet_ = false;
    changed();
}

// onChange is raised only when the text differs from the last one reported, so selecting the same
// drive again raises nothing.
void DriveList::changed()
{
    if (currentText() == shown_)
        return;
    shown_ = currentText();
    if (onChange) {
        const auto handler = onChange;
        rt_.dispatch(handler, this);
    }
}

// ---------------------------------------------------------------- others

TextBox::TextBox(Runtime& rt, QWidget* parent, int maxLength) : QLineEdit(parent), rt_(rt)
{
    // A length of 0 or less leaves QLineEdit's own limit.
    if (maxLength > 0)
        setMaxLength(maxLength);
}

void TextBox::keyPressEvent(QKeyEvent* e)
{
    // Raised before QLineEdit applies the key, so the handler sees the text as it was.
    raiseKeyDown(rt_, onKeyDown, e, this);
    QLineEdit::keyPressEvent(e);
}

Button::Button(Runtime& rt, const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    // rt is captured by reference, so the Runtime has to outlive the button.
    QObject::connect(this, &QPushButton::clicked, this, [this, &rt] {
        // A mnemonic's click comes a moment after the key; a button that a
        // handler disabled in between stays unclicked.
        if (onClick && isEnabled()) {
            const auto handler = onClick;
            rt.dispatch(handler, this);
        }
    });
}

// fit_ runs adjustSize, so the label takes the size of its caption.
Label::Label(const QString& caption, QWidget* parent) : QLabel(caption, parent), fit_(this, [this] { adjustSize(); })
{
}

// The label is sized at once; further captions in the same turn are fitted once more when the turn
// ends.
void Label::setCaption(const QString& caption)
{
    setText(caption);
    fit_.request();
}

// ---------------------------------------------------------------- OncePerFrame

OncePerFrame::OncePerFrame(QObject* owner, std::function<void()> work) : owner_(owner), work_(std::move(work)) {}

// The first request runs the work at once and posts turnEnded. Requests until then only mark it
// dirty: three requests in one turn run the work at the first and once more when the turn ends.
void OncePerFrame::request()
{
    if (waiting_) {
        dirty_ = true;
        return;
    }
    waiting_ = true;  // work that asks again is folded in, not nested
    work_();
    // Posted at normal priority: it runs ahead of the repaint, which Qt posts
    // at low priority, so the frame shows the finished work.
    QMetaObject::invokeMethod(owner_, [this] { turnEnded(); }, Qt::QueuedConnection);
}

// Drops only the pending rerun; waiting_ stays set until turnEnded clears it.
void OncePerFrame::cancel() { dirty_ = false; }

// While requests keep coming, each turn runs the work once more and posts another turn. The first
// turn with no request clears waiting_, and the next request runs at once again.
void OncePerFrame::turnEnded()
{
    if (!dirty_) {
        waiting_ = false;
        return;
    }
    dirty_ = false;
    work_();
    // Requests still coming: the next run waits for the next turn as well.
    QMetaObject::invokeMethod(owner_, [this] { turnEnded(); }, Qt::QueuedConnection);
}

}  // namespace morvex
