/*
 * Shows one folder as a single-selection list: the root, then each ancestor one indent step
 * deeper, then the folder's subfolders one step deeper still, sorted case-blind by their shown
 * text. path_ holds the current folder as file-system bytes, and rowPaths_ holds the path each row
 * moves to; fill rebuilds the rows and rowPaths_ together, so a row number indexes rowPaths_.
 * After construction the folder changes only through setNativePath, which setDrive and openRow
 * both call. openRow runs it inside Runtime::dispatch so that a failed move goes to onMoveFailed
 * when one is set. Each new folder is remembered in the runtime's volumes so setDrive can return
 * to it.
 */
#include "runtime/qt/dir_list.h"

#include "platform/errors.h"
#include "platform/charset.h"
#include "platform/folder_index.h"
#include "runtime/files.h"
#include "platform/folders.h"
#include "runtime/qt/runtime.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace morvex {

namespace {

// Item data role that holds a row's depth; fill writes it and the delegate reads it.
constexpr int DepthRole = Qt::UserRole + 2;

// Folder rows stand indented by their depth.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Pixels per depth level: a row at depth 3 is drawn 30 px in from the list edge.
    static constexpr int Step = 10;

    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        QStyleOptionViewItem opt(o);
        // Only the drawing rect moves, so icon and text shift together.
        opt.rect.setLeft(opt.rect.left() + Step * i.data(DepthRole).toInt());
        QStyledItemDelegate::paint(p, opt, i);
    }
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(o, i);
        // Widened by the same indent so an indented name is not clipped.
        s.rwidth() += Step * i.data(DepthRole).toInt();
        return s;
    }
};

QString shown(const std::string& name) { return QString::fromStdString(nameText(name)); }

// Sorted as shown, without regard to case.
std::vector<std::string> sortedSubfolders(const std::string& folder)
{
    // Pairs each shown text with its raw name so the bytes survive the sort.
    std::vector<std::pair<QString, std::string>> rows;
    for (auto& name : listSubfolders(folder))
        rows.emplace_back(shown(name), std::move(name));
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        // Two names whose shown texts are identical fall back to byte order, so their order stays
        // fixed.
        return a.first != b.first ? lessNoCase(a.first, b.first) : a.second < b.second;
    });
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (auto& row : rows)
        out.push_back(std::move(row.second));
    return out;
}

}  // namespace

DirList::DirList(Runtime& rt, QWidget* parent) : QListWidget(parent), rt_(rt)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setItemDelegate(new IndentDelegate(this));
    // The starting folder cannot fail the window that holds the list: one
    // that cannot be listed is the run time's untrapped failure, and the
    // list shows the nearest folder above it that it can list.
    const ReadableFolder start = nearestReadable(currentFolder());
    // path_ is set before listing, so even with no subfolders the rows still show where the list
    // is.
    path_ = start.path;
    std::vector<std::string> subs;
    try {
        subs = sortedSubfolders(path_);
    } catch (...) {
        // Even "/" unreadable: the list still shows where it is.
    }
    fill(subs);
    // Recorded so a later setDrive to this volume returns here.
    rt_.volumes().remember(path_);
    // Told once the event loop runs, over the window by then shown.
    if (start.failure)
        QMetaObject::invokeMethod(
            this, [this, e = *start.failure] { rt_.reportUntrapped(e, this); }, Qt::QueuedConnection);
}

QString DirList::path() const { return QString::fromStdString(shownPath(path_)); }

void DirList::setNativePath(const std::string& folder)
{
    const std::string norm = cleanFolder(folder);
    // Compared after cleaning, so the same folder spelled another way neither re-reads nor runs
    // onChange.
    if (norm == path_)
        return;
    if (!isDirectory(norm))
        fail(err::PathNotFound, describe(err::PathNotFound) + ": " + norm);
    // Listed before path_ changes: if listing throws, path_ and the rows stay as they were.
    const std::vector<std::string> subs = sortedSubfolders(norm);  // 75 when not allowed
    path_ = norm;
    fill(subs);
    rt_.volumes().remember(norm);
    if (onChange) {
        // A copy, so a handler that reassigns onChange does not destroy the function while it
        // runs.
        const auto handler = onChange;
        rt_.dispatch(handler, this);
    }
}

void DirList::setDrive(const QString& root)
{
    const std::string r = root.toStdString();
    if (!isDirectory(r))
        fail(err::DeviceUnavailable, "Device unavailable: " + r);
    std::string target = rt_.volumes().lastFolderOn(r);
    if (!isDirectory(target))
        target = r;  // the folder we last showed there is gone
    setNativePath(target);
}

void DirList::fill(const std::vector<std::string>& subfolders)
{
    clear();
    rowPaths_.clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirIcon);
    // No tooltip per row: the list's own tooltip stands for the whole list.
    auto add = [&](const std::string& name, const std::string& path, int depth, const QIcon& icon) {
        auto* item = new QListWidgetItem(icon, shown(name));
        item->setData(DepthRole, depth);
        addItem(item);
        rowPaths_.push_back(path);
    };
    // Example: "/usr/share/doc" gives "/" (depth 0), "usr" (/usr, 1), "share" (/usr/share, 2) and
    // "doc" (/usr/share/doc, 3); its subfolders follow at depth 4.
    add("/", "/", 0, open);
    std::string at;
    int depth = 0;
    for (std::size_t from = 1; from < path_.size();) {
        std::size_t slash = path_.find('/', from);
        if (slash == std::string::npos)
            slash = path_.size();
        at = path_.substr(0, slash);
        add(path_.substr(from, slash - from), at, ++depth, open);
        from = slash + 1;
    }
    const int self = count() - 1;
    // Empty for the root so a child's path becomes "/x" and not "//x".
    const std::string base = path_ == "/" ? std::string() : path_;
    for (const std::string& name : subfolders)
        add(name, base + "/" + name, depth + 1, closed);
    // The folder itself is current, not one of its subfolders.
    setCurrentRow(self);
    scrollToItem(item(self));
}

void DirList::openRow(int row)
{
    // currentRow() is -1 when no row is current.
    if (row < 0 || row >= static_cast<int>(rowPaths_.size()))
        return;
    // Copied because setNativePath calls fill, which clears rowPaths_.
    const std::string target = rowPaths_[static_cast<std::size_t>(row)];
    rt_.dispatch(
        [this, target] {
            try {
                setNativePath(target);
            } catch (const RtError& e) {
                // With no onMoveFailed the failure goes on through dispatch.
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
    // The base handler still runs, so a click selects a row but never moves.
    QListWidget::mousePressEvent(e);
}

void DirList::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The base runs first; only a left double-click on a row opens it.
    QListWidget::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton) {
        const QModelIndex i = indexAt(e->position().toPoint());
        if (i.isValid())
            openRow(i.row());
    }
}

void DirList::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        openRow(currentRow());
        e->accept();
        return;
    }
    // Other keys, arrows included, only move the selection.
    QListWidget::keyPressEvent(e);
}

}  // namespace morvex
