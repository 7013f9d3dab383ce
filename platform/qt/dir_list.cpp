/*
 * Fills the list with a "/" row, one row per component of the current path at growing depth, then
 * that folder's sorted subfolders one level deeper. rowPaths_ holds each row's full path at the
 * same index as the widget row, and IndentDelegate indents each row by the depth stored on it.
 * setPath lists the new folder before it changes any state, then refills, remembers the folder for
 * its volume and dispatches onChange. Double-click and Enter reach setPath through openRow, which
 * hands an RtError to onMoveFailed when one is set.
 */
#include "platform/qt/dir_list.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/qt/runtime.h"

#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace morvex {

namespace {

// Set on every row by fill and read back by IndentDelegate for its indent.
constexpr int DepthRole = Qt::UserRole + 2;

// Folder rows stand indented by their depth.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int Step = 10;

    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        QStyleOptionViewItem opt(o);
        // A row at depth 3 starts 30 pixels to the right.
        opt.rect.setLeft(opt.rect.left() + Step * i.data(DepthRole).toInt());
        QStyledItemDelegate::paint(p, opt, i);
    }
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(o, i);
        // The size hint grows by the same indent, so the indented text keeps its full width.
        s.rwidth() += Step * i.data(DepthRole).toInt();
        return s;
    }
};

QStringList sortedSubfolders(const QString& folder)
{
    QStringList out;
    for (const auto& name : listSubfolders(folder.toStdString()))
        out << QString::fromStdString(name);
    std::sort(out.begin(), out.end(), lessNoCase);
    return out;
}

}  // namespace

DirList::DirList(Runtime& rt, QWidget* parent) : QListWidget(parent), rt_(rt)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setItemDelegate(new IndentDelegate(this));
    // The list starts at the process's working directory.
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

void DirList::setPath(const QString& folder)
{
    const QString norm = QDir::cleanPath(QDir(folder).absolutePath());
    // Paths are compared after cleanPath, so "/usr/lib/" or "/usr/./lib" while at "/usr/lib"
    // refills nothing and runs no onChange.
    if (norm == path_)
        return;
    const std::string native = norm.toStdString();
    if (!isDirectory(native))
        fail(err::PathNotFound, describe(err::PathNotFound) + ": " + native);
    // Listing comes before path_ changes, so if it throws, the rows and path_ stay as they were.
    const QStringList subs = sortedSubfolders(norm);  // 75 when not allowed
    path_ = norm;
    fill(subs);
    rt_.volumes().remember(native);
    if (onChange) {
        // The copy keeps the running handler alive even if the handler reassigns onChange.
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
    setPath(QString::fromStdString(target));
}

void DirList::fill(const QStringList& subfolders)
{
    clear();
    // Cleared together with the widget rows so the indexes stay parallel.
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
    // The row of path_ itself: for "/usr/lib", rows "/", "usr", "lib" at depths 0, 1, 2 give self
    // 2, and subfolder "x" follows as "/usr/lib/x" at depth 3.
    const int self = count() - 1;
    // At the root, base is empty so children become "/x" rather than "//x".
    const QString base = path_ == "/" ? QString() : path_;
    for (const QString& name : subfolders)
        add(name, base + "/" + name, depth + 1, closed);
    setCurrentRow(self);
    scrollToItem(item(self));
}

void DirList::openRow(int row)
{
    // Any index outside the rows, including the -1 currentRow gives with no current row, does
    // nothing.
    if (row < 0 || row >= static_cast<int>(rowPaths_.size()))
        return;
    // Taken by value because setPath refills and clears rowPaths_.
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

void DirList::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The base handling runs first; only a left double-click on a row moves there.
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
        // Accepted and not passed on, so the base class never sees Enter.
        e->accept();
        return;
    }
    QListWidget::keyPressEvent(e);
}

}  // namespace morvex
