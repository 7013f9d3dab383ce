// Small fixtures that tests build on the spot: scratch folders, files and
// group images made byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvex::testkit {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Entry {
    std::string name;  // the name field's bytes (at most 12; longer is cut)
    std::string data;
    std::optional<std::int32_t> size;  // the directory's size, when it lies
};

// The bytes of a group holding `entries`; `count` overrides the header.
std::string groupImage(const std::vector<Entry>& entries, std::optional<std::int32_t> count = std::nullopt,
                       const std::string& signature = "KenSilverman");

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Names in a folder, hidden ones included, sorted.
std::vector<std::string> folderNames(const std::string& folder);

}  // namespace morvex::testkit
