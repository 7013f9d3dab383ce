// What a folder holds, by name: listing its files and subfolders, and
// finding a name under another letter case, as the run time the windows
// were drawn for matches names.
#pragma once

#include "platform/paths.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>
#include <dirent.h>

namespace morvex {

// The entries of one folder, "." and ".." and hidden names included, in the
// order the file system gives them. The folder is opened on construction
// and closed on destruction.
class FolderReader {
public:
    explicit FolderReader(const std::string& folder);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;
    // Whether the folder could be opened; when not, error() is the errno.
    bool opened() const { return dir_ != nullptr; }
    int error() const { return error_; }
    // The next entry, or nullptr after the last one (or when not opened).
    dirent* next();

private:
    DIR* dir_ = nullptr;
    int error_ = 0;
};

// Whether anything, a dangling link included, stands at `path`.
bool exists(const std::string& path);
// Whether `path` is a folder, or a link to one.
bool isDirectory(const std::string& path);

// Length of a file by name, without opening it for the caller. A missing
// exact name takes the one file of the folder that matches without regard
// to case. Throws RtError: the system's failure for the name as given, 75
// for a folder.
std::int64_t fileLength(const std::string& path);

// The names of the plain, non-hidden files of `folder` that match `pattern`
// (all of them when it is empty), in the order the file system gives them.
// A link counts as what it points to. Throws RtError when the folder cannot
// be read.
std::vector<std::string> listFolder(const std::string& folder, const std::string& pattern);

// Subfolders of `folder`, hidden ones left out, in file-system order; throws
// as listFolder does.
std::vector<std::string> listSubfolders(const std::string& folder);

// The path itself when it exists; else the one entry of its folder whose
// name matches without regard to case; else the path unchanged. Throws
// nothing: a folder that cannot be read matches nothing.
std::string resolveCase(const std::string& path);

// Case-insensitive lookup in one folder that lists the folder at most once,
// for callers that resolve many names. The listing is not refreshed: names
// made after it are found only under their exact spelling.
class FolderIndex {
public:
    explicit FolderIndex(std::string folder) : folder_(std::move(folder)) {}
    // As resolveCase for `name` in the folder.
    std::string resolve(const std::string& name);
    // The path `resolve` gives and that file's length, with one look-up
    // where the exact name exists; throws as fileLength does.
    std::string lengthOf(const std::string& name, std::int64_t& length);

private:
    std::string lookUp(const std::string& name);
    std::string folder_;
    bool listed_ = false;
    std::unordered_map<std::string, std::vector<std::string>> byFold_;
};

}  // namespace morvex
