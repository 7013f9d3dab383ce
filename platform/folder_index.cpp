/*
 * Lists a folder's entries and finds names under another letter case. FolderReader wraps opendir,
 * readdir and closedir; eachVisible drops hidden entries and settles unknown or link types with a
 * stat, and feeds listFolder and listSubfolders. resolveCase and FolderIndex::lookUp both accept a
 * case-folded match only when exactly one entry folds to the wanted name, else they keep the name
 * as given. FolderIndex reads the folder once into a map from folded name to spellings, and
 * lengthOf stats the exact name before falling back to it.
 */
#include "platform/folder_index.h"

#include "platform/charset.h"
#include "platform/errors.h"

#include <cerrno>
#include <sys/stat.h>

namespace morvex {

namespace {

// Non-hidden entries with their type; where the file system says nothing,
// or the entry is a link, a stat tells what it is.
template <typename F>
void eachVisible(const std::string& folder, F&& f)
{
    FolderReader reader(folder);
    if (!reader.opened())
        throw errnoError(reader.error(), folder);
    while (dirent* e = reader.next()) {
        if (e->d_name[0] == '.')
            continue;  // hidden, and "." and ".."
        unsigned char type = e->d_type;
        // The stat follows a link, so a link counts as what it points to; an entry whose stat
        // fails, such as a dangling link, is skipped rather than thrown.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st {};
            if (::stat(joinFolder(folder, e->d_name).c_str(), &st) != 0)
                continue;
            // Anything neither plain file nor folder becomes DT_UNKNOWN, which neither listing
            // takes.
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        f(e->d_name, type);
    }
}

}  // namespace

FolderReader::FolderReader(const std::string& folder) : dir_(::opendir(folder.c_str()))
{
    // errno is saved at once, before later calls can change it.
    if (!dir_)
        error_ = errno;
}

FolderReader::~FolderReader()
{
    if (dir_)
        ::closedir(dir_);
}

dirent* FolderReader::next() { return dir_ ? ::readdir(dir_) : nullptr; }

bool exists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a link, so a dangling link counts as existing, unlike isDirectory's
    // stat.
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t fileLength(const std::string& path)
{
    std::string real = resolveCase(path);
    struct stat st {};
    // The error names the path as given, not the resolved spelling.
    if (::stat(real.c_str(), &st) != 0)
        throw errnoError(errno, path);
    if (S_ISDIR(st.st_mode))
        throw errnoError(EISDIR, path);
    return static_cast<std::int64_t>(st.st_size);
}

std::vector<std::string> listFolder(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> names;
    eachVisible(folder, [&](const char* name, unsigned char type) {
        if (type == DT_REG && (pattern.empty() || wildcardMatch(pattern, name)))
            names.emplace_back(name);
    });
    return names;
}

std::vector<std::string> listSubfolders(const std::string& folder)
{
    std::vector<std::string> names;
    eachVisible(folder, [&](const char* name, unsigned char type) {
        if (type == DT_DIR)
            names.emplace_back(name);
    });
    return names;
}

std::string resolveCase(const std::string& path)
{
    if (exists(path))
        return path;
    std::string folder = folderOf(path);
    std::string want = foldCase(baseOf(path));
    std::string found;
    int matches = 0;
    // "." and ".." and hidden names are compared too. For "read.me" in a folder holding "Read.me"
    // and "READ.ME", matches ends at 2 and the path comes back unchanged.
    FolderReader reader(folder);
    if (!reader.opened())
        return path;
    while (dirent* e = reader.next()) {
        if (foldCase(e->d_name) == want) {
            found = e->d_name;
            ++matches;
        }
    }
    return matches == 1 ? joinFolder(folder, found) : path;
}

std::string FolderIndex::lookUp(const std::string& name)
{
    if (!listed_) {
        // Set before reading, so a folder that cannot be opened is not tried again; the map stays
        // empty and every lookUp gives the exact spelling.
        listed_ = true;
        FolderReader reader(folder_);
        while (dirent* e = reader.next())
            byFold_[foldCase(e->d_name)].emplace_back(e->d_name);
    }
    auto it = byFold_.find(foldCase(name));
    if (it != byFold_.end() && it->second.size() == 1)
        return joinFolder(folder_, it->second.front());
    return joinFolder(folder_, name);
}

std::string FolderIndex::resolve(const std::string& name)
{
    std::string exact = joinFolder(folder_, name);
    // The exact name is checked on each call; the cached listing is used only when it is missing.
    return exists(exact) ? exact : lookUp(name);
}

std::string FolderIndex::lengthOf(const std::string& name, std::int64_t& length)
{
    std::string path = joinFolder(folder_, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int e = errno;
        // Only a missing name falls back to the case lookup; any other failure, such as EACCES, is
        // thrown as is.
        if (e != ENOENT)
            throw errnoError(e, path);
        std::string other = lookUp(name);
        // lookUp giving back the same path means no single other spelling exists, so the failure
        // is reported for the name as given.
        if (other == path || ::stat(other.c_str(), &st) != 0)
            throw errnoError(ENOENT, path);
        path = std::move(other);
    }
    if (S_ISDIR(st.st_mode))
        throw errnoError(EISDIR, path);
    length = static_cast<std::int64_t>(st.st_size);
    return path;
}

}  // namespace morvex
