// Drives are mounted volumes. The program remembers the last folder that it
// showed on each volume, so that choosing a drive returns there.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace morvex {

class Volumes {
public:
    // Reads the mount table; pseudo file systems are left out.
    Volumes();
    // For tests: a fixed set of roots.
    explicit Volumes(std::vector<std::string> roots) : roots_(std::move(roots)) {}

    const std::vector<std::string>& roots() const { return roots_; }
    // The root of the volume that holds `folder` (the longest matching root).
    std::string volumeOf(const std::string& folder) const;
    void remember(const std::string& folder);
    // The last folder shown on the volume at `root`, else the root itself.
    std::string lastFolderOn(const std::string& root) const;

private:
    std::vector<std::string> roots_;
    std::map<std::string, std::string> last_;
};

}  // namespace morvex
