/*
 * Keeps the numbered handles every window shares, over a HandleTable. Reads open through openFd,
 * which tries another letter case when the exact name is missing and can take back a descriptor
 * kept by KeptRead. Writes go through SaveFile, which commit or a text close makes the file's
 * content. Text output waits in NumberText until the buffer is full or the handle is committed or
 * closed. commitAndHold refills the handle number with an entry that has no file. OwnedHandles
 * pairs each handle with its openId so that a run closes only its own opens.
 */
#include "runtime/files.h"

#include "platform/errors.h"
#include "platform/folder_index.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {

namespace {
// An open descriptor as a handle; `st`, when given, is what the open saw.
Handle handleOf(int fd, HandleMode mode, const std::string& path, const struct stat* st)
{
    Handle f;
    f.fd = fd;
    f.mode = mode;
    f.path = path;
    if (st)
        f.looked = Handle::Looked{static_cast<std::int64_t>(st->st_size), FileState::of(*st), st->st_mtim};
    return f;
}
}  // namespace

FileHandles::~FileHandles() { closeAll(); }

void FileHandles::openFd(int h, const std::string& path, int flags, HandleMode mode, bool look)
{
    // A busy handle fails before anything is opened.
    table_.checkFree(h);
    if (path.empty())
        fail(err::BadFileName, describe(err::BadFileName));
    // Only looked-at raw reads reuse a kept descriptor; text input has its own mode and
    // openReadKnown passes look false.
    if (kept_.holds() && mode == HandleMode::Read && look && takeKept(h, path))
        return;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        // Another letter case is looked for only when the exact name is missing.
        std::string other = resolveCase(path);
        if (other != path)
            fd = ::open(other.c_str(), flags | O_CLOEXEC, 0666);
        else
            errno = ENOENT;
    }
    if (fd < 0)
        throw errnoError(errno, path);
    struct stat st {};
    if (look && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        // When fstat fails, `st` stays zeroed, so its own errno is reported.
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw errnoError(e, path);
    }
    // Opens that did not look get no `looked`, so lengthAtOpen gives 0 for them.
    table_.add(h, handleOf(fd, mode, path, look ? &st : nullptr));
}

bool FileHandles::takeKept(int h, const std::string& path)
{
    struct stat st {};
    // A negative descriptor means nothing kept matches `path`.
    const int fd = kept_.take(path, st);
    if (fd < 0)
        return false;
    table_.add(h, handleOf(fd, HandleMode::Read, path, &st));
    return true;
}

void FileHandles::openRead(int h, const std::string& path) { openFd(h, path, O_RDONLY, HandleMode::Read, true); }

void FileHandles::openReadKnown(int h, const std::string& path) { openFd(h, path, O_RDONLY, HandleMode::Read, false); }

void FileHandles::openSaveAs(int h, const std::string& path, SaveMode mode, Links links, HandleMode as)
{
    table_.checkFree(h);
    auto save = std::make_unique<SaveFile>(path, mode, links);
    Handle f;
    f.fd = save->fd();
    f.mode = as;
    f.path = path;
    f.save = std::move(save);
    if (as == HandleMode::TextOut)
        f.text = std::make_unique<NumberText>();
    table_.add(h, std::move(f));
}

void FileHandles::openSave(int h, const std::string& path, SaveMode mode, Links links)
{
    openSaveAs(h, path, mode, links, HandleMode::Write);
}

void FileHandles::adoptSave(int h, const std::string& path, SaveFile save, std::int64_t length)
{
    table_.checkFree(h);
    Handle f;
    f.fd = save.fd();
    f.mode = HandleMode::Write;
    f.path = path;
    // The bytes were written elsewhere; `end` is the length commit will give the file.
    f.end = length;
    f.save = std::make_unique<SaveFile>(std::move(save));
    table_.add(h, std::move(f));
}

void FileHandles::reserve(int h, std::int64_t length)
{
    const Handle& f = table_.get(h);
    // On a handle without a save this does nothing.
    if (f.save)
        f.save->reserve(length);
}

void FileHandles::openTextOut(int h, const std::string& path)
{
    openSaveAs(h, path, SaveMode::Replace, Links::Follow, HandleMode::TextOut);
}

void FileHandles::openTextIn(int h, const std::string& path)
{
    openFd(h, path, O_RDONLY, HandleMode::TextIn, true);
    Handle& f = table_.get(h);
    std::string whole;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(f.fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            int e = errno;
            close(h);
            throw errnoError(e, path);
        }
        if (r == 0)
            break;
        whole.append(buf, static_cast<std::size_t>(r));
    }
    f.text = std::make_unique<NumberText>(std::move(whole));
}

void FileHandles::commit(int h, bool durable)
{
    if (!table_.get(h).save)
        badFileMode(h, "holds no save");
    // Taking the handle out first frees its number whatever flushText or commit throws.
    Handle taken = std::move(*table_.take(h));
    flushText(taken);
    taken.save->commit(taken.end, durable);
}

void FileHandles::commitAndHold(int h, bool durable)
{
    // The path is copied before commit removes the entry it lives in.
    std::string path = table_.get(h).path;
    commit(h, durable);
    hold(h, path);
}

void FileHandles::hold(int h, const std::string& path)
{
    table_.checkFree(h);
    Handle held;
    held.mode = HandleMode::Write;
    held.path = path;
    table_.add(h, std::move(held));
}

bool FileHandles::savesOver(int save, int other) const
{
    const Handle& s = table_.get(save);
    const Handle& o = table_.get(other);
    // An open that did not look at its file is no file any save replaces.
    const FileState file = o.looked ? o.looked->file : FileState{};
    return s.save && s.save->replaces(file.dev, file.ino);
}

void FileHandles::flushText(Handle& f)
{
    if (f.mode != HandleMode::TextOut || !f.text || f.text->waiting() == 0)
        return;
    // Text written in place is held until it is whole, so that its length
    // is reserved before the first byte changes.
    if (f.save && f.save->inPlace())
        f.save->reserve(std::max(f.end, f.pos + static_cast<std::int64_t>(f.text->waiting())));
    const std::string waiting = f.text->takeWaiting();
    writeAllAt(f.fd, waiting.data(), waiting.size(), f.pos, f.path);
    f.pos += static_cast<std::int64_t>(waiting.size());
    // `end` is the highest byte written: 120 in that example, which commit then uses.
    f.end = std::max(f.end, f.pos);
}

void FileHandles::close(int h)
{
    std::optional<Handle> taken = table_.take(h);
    if (!taken)
        return;
    Handle& f = *taken;
    if (f.save) {
        // Text output is complete when closed; a raw save closed without its
        // commit is dropped, part file and all.
        if (f.mode == HandleMode::TextOut) {
            flushText(f);
            f.save->commit(f.end, false);
        }
        return;
    }
    if (f.fd < 0)
        return;  // held after its save was committed
    // Only looked-at raw reads are kept, since KeptRead needs the file's identity to check a later
    // open.
    if (kept_.keeping() && f.mode == HandleMode::Read && f.looked) {
        kept_.keep(std::exchange(f.fd, -1), std::move(f.path), f.looked->file);
        return;
    }
    // Text output is always a save, so no text waits to be written here.
    if (::close(f.fd) != 0 && errno != EINTR)
        throw errnoError(errno, f.path);
}

void FileHandles::closeAll() noexcept
{
    while (!table_.empty()) {
        try {
            // close takes the handle out of the table before it can throw, so this loop always
            // ends.
            close(table_.first());
        } catch (...) {
        }
    }
    kept_.drop();  // after the loop, which may have kept one
}

std::int64_t FileHandles::lengthAtOpen(int h) const
{
    const Handle& f = table_.get(h);
    return f.looked ? f.looked->length : 0;
}

void FileHandles::write(int h, const void* data, std::size_t n)
{
    const Handle& f = table_.get(h);
    // `pos` counts from 0, while writeAt takes 1-based positions.
    table_.writeAt(h, f.pos + 1, data, n);
}

Handle& FileHandles::textHandle(int h, HandleMode mode, const char* openFor)
{
    Handle& f = table_.get(h);
    if (f.mode != mode || !f.text)
        badFileMode(h, openFor);
    return f;
}

void FileHandles::writeText(int h, std::string_view text)
{
    Handle& f = textHandle(h, HandleMode::TextOut, "is not open for text output");
    f.text->append(text);
    // Text for an in-place save waits for commit or close, so its whole length is reserved before
    // the first byte changes; other saves flush whenever the buffer fills.
    if (f.text->full() && !(f.save && f.save->inPlace()))
        flushText(f);
}

long long FileHandles::readNumber(int h)
{
    Handle& f = textHandle(h, HandleMode::TextIn, "is not open for text input");
    return f.text->readNumber(f.path);
}

bool FileHandles::eof(int h) const
{
    const Handle& f = table_.get(h);
    if (f.mode == HandleMode::TextIn)
        return !f.text || f.text->atEnd();
    // A raw handle compares its position with the length now, waiting text included.
    return f.pos >= length(h);
}

void renameFile(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int e = errno;
    // link refuses an existing target too, so the fallback keeps the no-replace rule.
    if (e == EINVAL || e == ENOSYS) {
        // File systems without the no-replace rename: link, then unlink.
        if (::link(from.c_str(), to.c_str()) != 0)
            throw errnoError(errno, to);
        ::unlink(from.c_str());
        return;
    }
    // EEXIST is reported against the target, any other failure against the source.
    throw errnoError(e, e == EEXIST ? to : from);
}

// ---- OwnedHandles

void OwnedHandles::opened(int h)
{
    const std::uint64_t id = files_.openId(h);
    // A closed handle has no open to record.
    if (id == 0)
        return;
    for (auto& [handle, own] : own_)
        if (handle == h) {
            // A reopen of the same number replaces the recorded open rather than adding a second
            // entry.
            own = id;
            return;
        }
    own_.emplace_back(h, id);
}

bool OwnedHandles::holds(int h) const
{
    for (const auto& [handle, own] : own_)
        if (handle == h)
            return files_.openId(h) == own;
    return false;
}

bool OwnedHandles::release(int h)
{
    const bool held = holds(h);
    // The entry is dropped even when the handle no longer holds this run's open.
    std::erase_if(own_, [h](const auto& o) { return o.first == h; });
    return held;
}

void OwnedHandles::close(int h) noexcept
{
    // A handle reopened by someone else is left to that caller.
    if (!release(h))
        return;
    try {
        files_.close(h);
    } catch (...) {
    }
}

void OwnedHandles::closeAll() noexcept
{
    // Taking from the back closes the most recent open first; close removes that entry, so the
    // loop ends.
    while (!own_.empty())
        close(own_.back().first);
}

}  // namespace morvex
