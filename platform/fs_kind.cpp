#include "platform/fs_kind.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace morvex {

namespace {

// FAT and exFAT keep a file's name and its data in one directory entry
// that a rename rewrites in two places; every driver of them, in the
// kernel or through FUSE.
bool fatLike(const std::string& type)
{
    for (const char* t : {"vfat", "msdos", "umsdos", "exfat", "fuse.fusefat", "fuse.exfat", "fuse.fuse-exfat"})
        if (type == t)
            return true;
    return false;
}

}  // namespace

std::string renameNotAtomicOn(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return {};
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // mountinfo: ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS.
    // The last mount of the device is the one on top.
    std::ifstream in("/proc/self/mountinfo");
    std::string line, found;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, word;
        if (!(f >> id >> parent >> dev) || dev != device)
            continue;
        while (f >> word && word != "-") {}
        std::string type;
        if (f >> type)
            found = type;
    }
    return fatLike(found) ? found : std::string{};
}

}  // namespace morvex
