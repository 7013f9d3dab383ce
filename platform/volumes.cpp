/*
 * Builds the list of volume roots from the mount table and keeps, for each root, the last folder
 * remembered on it. The reading constructor drops pseudo file systems and mounts that are not
 * folders, removes duplicates, makes sure "/" is present and sorts the roots. volumeOf picks the
 * longest root that contains a folder. remember and lastFolderOn both key their map by that root.
 */
#include "platform/volumes.h"

#include "platform/folder_index.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace morvex {

namespace {
// True by type name, or for a root at or below /proc, /sys, /dev or /run. The prefix test needs
// the slash, so "/runner" is kept while "/run/user" is dropped.
bool pseudoFileSystem(const std::string& type, const std::string& root)
{
    static const std::set<std::string> pseudo = {
        "proc",    "sysfs",   "devtmpfs",   "devpts",    "cgroup",    "cgroup2", "securityfs",  "pstore",
        "debugfs", "tracefs", "mqueue",     "hugetlbfs", "configfs",  "fusectl", "binfmt_misc", "autofs",
        "bpf",     "nsfs",    "rpc_pipefs", "efivarfs",  "selinuxfs", "ramfs"};
    if (pseudo.count(type))
        return true;
    for (const char* sys : {"/proc", "/sys", "/dev", "/run"})
        if (root == sys || root.rfind(std::string(sys) + "/", 0) == 0)
            return true;
    return false;
}

// Mount points escape blanks and a few other bytes as octal.
std::string unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape is read only when three more bytes follow the backslash; "\040" becomes the
        // byte 32, a space.
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (int k = 1; k <= 3; ++k) {
                char c = s[i + k];
                ok = ok && c >= '0' && c <= '7';
                v = v * 8 + (c - '0');
            }
            // If any of the three bytes is not an octal digit, the backslash is kept as an
            // ordinary byte and the scan goes on from the next byte.
            if (ok) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}
}  // namespace

Volumes::Volumes()
{
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    std::set<std::string> seen;
    while (std::getline(mounts, line)) {
        std::istringstream in(line);
        std::string device, root, type;
        // Lines with fewer than three fields are skipped.
        if (!(in >> device >> root >> type))
            continue;
        root = unescape(root);
        // Containers bind single files (/etc/hosts); only folders are drives.
        if (!pseudoFileSystem(type, root) && isDirectory(root) && seen.insert(root).second)
            roots_.push_back(root);
    }
    // "/" is added even when the table could not be read or left it out, so the drive list is
    // never empty.
    if (seen.insert("/").second)
        roots_.insert(roots_.begin(), "/");
    std::sort(roots_.begin(), roots_.end());
}

std::string Volumes::volumeOf(const std::string& folder) const
{
    std::string best = "/";
    for (const auto& r : roots_) {
        // Equality or a following slash is required, so the root "/mnt/a" does not claim
        // "/mnt/ab". With the roots "/" and "/home", the folder "/home/u/x" gives "/home".
        bool under = r == "/" || folder == r || folder.rfind(r + "/", 0) == 0;
        if (under && r.size() > best.size())
            best = r;
    }
    return best;
}

// A later folder on the same volume overwrites the earlier one.
void Volumes::remember(const std::string& folder) { last_[volumeOf(folder)] = folder; }

std::string Volumes::lastFolderOn(const std::string& root) const
{
    auto it = last_.find(root);
    return it == last_.end() ? root : it->second;
}

}  // namespace morvex
