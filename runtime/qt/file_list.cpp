#include "runtime/qt/file_list.h"

#include "platform/errors.h"
#include "platform/folder_index.h"
#include "runtime/files.h"
#include "platform/folders.h"
#include "platform/charset.h"

#include <QTimer>
#include <algorithm>
#include <chrono>

namespace morvex {

namespace {
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Starts where a folder list starts, so that a pattern set before any folder
// reads a folder that can be read.
FileList::FileList(Runtime& rt, QWidget* parent)
    : ListBox(rt, Mode::Single, parent), path_(nearestReadable(currentFolder()).path)
{
}

void FileList::setPattern(const QString& p)
{
    pattern_ = p;
    readFolder(path_, false);
}

void FileList::setNativePath(const std::string& folder)
{
    const std::string norm = cleanFolder(folder);
    if (!isDirectory(norm))
        fail(err::PathNotFound, describe(err::PathNotFound) + ": " + norm);
    readFolder(norm, false);
    path_ = norm;
}

QString FileList::path() const { return QString::fromStdString(shownPath(path_)); }

QString FileList::fileName() const { return text(); }

std::string FileList::fileNameBytes() const
{
    const int row = listIndex();
    return row >= 0 && row < static_cast<int>(names_.size()) ? names_[static_cast<std::size_t>(row)] : std::string();
}

int FileList::rowOf(const std::string& bytes) const
{
    const auto at = std::find(names_.begin(), names_.end(), bytes);
    return at == names_.end() ? -1 : static_cast<int>(at - names_.begin());
}

void FileList::refresh()
{
    pending_ = true;
    readPending();
}

void FileList::refreshSoon()
{
    pending_ = true;
    if (isVisible())
        readWhenDue();
}

void FileList::readFolder(const std::string& folder, bool keepCurrent)
{
    const int current = shownCurrentRow();
    const bool keeps = keepCurrent && current >= 0 && current < static_cast<int>(names_.size());
    const std::string keep = keeps ? names_[static_cast<std::size_t>(current)] : std::string();
    std::vector<std::string> names;
    try {
        names = listFolder(folder, std::string());
    } catch (...) {
        // Our own folder gone: show it empty.
        // A move that failed leaves the list where it was.
        if (folder == path_) {
            pending_ = false;
            lastRead_ = nowMs();
            names_.clear();
            replaceRows({}, -1);
        }
        throw;
    }
    // "*.grp;*.art" lists either kind.
    std::vector<std::string> patterns;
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
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? lessNoCase(a.first, b.first) : a.second < b.second;
    });
    QStringList rows;
    rows.reserve(static_cast<qsizetype>(shown.size()));
    names_.clear();
    names_.reserve(shown.size());
    int keepRow = -1;
    for (auto& [text, name] : shown) {
        if (!keep.empty() && name == keep)
            keepRow = static_cast<int>(rows.size());
        rows << text;
        names_.push_back(std::move(name));
    }
    pending_ = false;
    lastRead_ = nowMs();
    replaceRows(rows, keepRow);
}

// Every re-read that was asked for and not made at once is made here. On
// screen a list reads at most once per 250 ms, so that a loop of refresh and
// yield does not read a big folder on every yield; off screen it waits until
// it is shown.
void FileList::readWhenDue()
{
    if (!pending_ || timerPending_)
        return;
    const qint64 wait = 250 - (nowMs() - lastRead_);
    if (wait <= 0) {
        readPending();
        return;
    }
    timerPending_ = true;
    QTimer::singleShot(static_cast<int>(wait), this, [this] {
        timerPending_ = false;
        if (isVisible())
            readPending();
    });
}

void FileList::readPending() noexcept
{
    if (!pending_)
        return;
    try {
        readFolder(path_, true);
    } catch (...) {
        // Shown empty: the folder went away under the list.
    }
}

void FileList::showEvent(QShowEvent* e)
{
    ListBox::showEvent(e);
    readWhenDue();
}

}  // namespace morvex
