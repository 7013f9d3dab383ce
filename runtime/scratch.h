// The scratch index file: 0-based list rows, one per line as " 7 " CR LF,
// written whole and then read back at once, always on handle 10.
#pragma once

#include <string>

namespace morvex {
class FileHandles;
}

namespace morvex::grp {

// The application directory's text with "/ex.tmp" appended as it stands.
std::string scratchPath(const std::string& appDir);

class ScratchIndex {
public:
    ScratchIndex(FileHandles& files, std::string path) : files_(files), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    void beginWrite();  // creates or empties the file
    void add(long long row);
    void beginRead();  // closes the written file and reads it from the start
    bool atEnd() const;
    long long next();
    void end();  // closes handle 10 if this index holds it

private:
    FileHandles& files_;
    std::string path_;
    bool holding_ = false;
};

}  // namespace morvex::grp
