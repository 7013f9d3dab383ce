// The input is cut into up to 8 files (a name of 1 to 14 characters, some of
// them Latin-1 letters, and up to 300 bytes); the writer packs them and the
// reader must give back each name as its single bytes, each size and each
// byte. A name over 12 characters must stop the writer with no group left.
#include "engine/format.h"
#include "runtime/group_table.h"
#include "engine/writer.h"
#include "fuzz/fuzz_support.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "runtime/files.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace morvex;
using namespace morvex::grp;

namespace {

constexpr const char* kGroupName = "OUT.GRP";

// Characters a name may be made of, as UTF-8. '.' comes last so that a
// first character can leave it out: a leading dot makes a hidden file.
const std::vector<std::string> kAlphabet = {
    "A",
    "B",
    "C",
    "K",
    "Z",
    "a",
    "b",
    "k",
    "z",
    "0",
    "1",
    "9",
    "_",
    "-",
    "~",
    " ",
    "!",
    "(",
    "\xC3\xA9",      // é
    "\xC3\x89",      // É
    "\xC3\x84",      // Ä
    "\xC3\xA4",      // ä
    "\xC3\x9F",      // ß
    "\xC3\xB1",      // ñ
    "\xC3\xBF",      // ÿ
    "\xC5\x92",      // Œ, 0x8C in Windows-1252
    "\xE2\x82\xAC",  // €, 0x80
    ".",
};

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    unsigned next() { return at_ < size_ ? data_[at_++] : 0; }
    std::string take(std::size_t n)
    {
        n = std::min(n, size_ - at_);
        std::string s(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Plan {
    std::vector<std::string> names;              // in group order, repeats allowed
    std::map<std::string, std::string> content;  // what each file holds
};

Plan plan(Bytes in)
{
    Plan p;
    const unsigned files = in.next() % 9;
    for (unsigned k = 0; k < files && !in.empty(); ++k) {
        const unsigned chars = 1 + in.next() % 14;
        std::string name;
        for (unsigned c = 0; c < chars; ++c) {
            const std::size_t room = c == 0 ? kAlphabet.size() - 1 : kAlphabet.size();
            name += kAlphabet[in.next() % room];
        }
        const unsigned length = (in.next() | in.next() << 8) % 301;
        p.names.push_back(name);
        p.content[name] = in.take(length);  // a repeated name keeps its last bytes
    }
    return p;
}

void checkNoPartFile(const std::string& folder)
{
    for (const auto& name : fuzz::namesIn(folder))
        fuzz::check(!fuzz::isPartFile(name), "a part file remains: " + name);
}

void checkGroup(const std::string& path, const Plan& p)
{
    const std::string image = fuzz::getFile(path);
    const auto n = static_cast<std::int32_t>(p.names.size());
    FileHandles files;
    EntryTable table;
    try {
        files.openRead(handle::Group, path);
        const Record header = readHeader(files, handle::Group);
        fuzz::check(signatureMatches(header), "the written group has no signature");
        fuzz::check(header.number == n, "the header counts " + std::to_string(header.number) + " entries");
        walkDirectory(files, handle::Group, n, headerFigures(n).lastIndex, table, fuzz::kMaxRows);
        files.close(handle::Group);
    } catch (const RtError& e) {
        fuzz::broken("the written group does not read back: " + std::to_string(e.number()) + " " + e.description());
    }
    std::size_t total = static_cast<std::size_t>(dataStart(n) - 1);
    for (std::int32_t k = 0; k < n; ++k) {
        const std::string& name = p.names[static_cast<std::size_t>(k)];
        const std::string& bytes = p.content.at(name);
        fuzz::check(table.names[k] == utf8ToBytes(name).value(), "name differs: " + name);
        fuzz::check(table.sizes[k] == static_cast<std::int64_t>(bytes.size()), "size differs: " + name);
        const auto position = static_cast<std::size_t>(table.positions[k]);
        fuzz::check(position >= 1 && position - 1 + bytes.size() <= image.size() &&
                        image.compare(position - 1, bytes.size(), bytes) == 0,
                    "data differs: " + name);
        total += bytes.size();
    }
    fuzz::check(image.size() == total, "the group's length is not header, directory and data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& dir = fuzz::scratchRoot("morvex-roundtrip-fuzz");  // every input leaves it empty
    const Plan p = plan(Bytes(data, size));
    for (const auto& [name, bytes] : p.content)
        fuzz::putFile(dir + "/" + name, bytes);

    WriteOutcome out;
    try {
        out = WriteGroup(dir, p.names, kGroupName, {});
    } catch (const RtError& e) {
        fuzz::broken("the writer failed: " + std::to_string(e.number()) + " " + e.description());
    }
    const std::string group = dir + "/" + kGroupName;
    checkNoPartFile(dir);

    std::string firstLong;
    for (const auto& name : p.names)
        if (firstLong.empty() && utf8Length(name) > kTextWidth)
            firstLong = name;

    if (out.done()) {
        fuzz::check(firstLong.empty(), "a name over 12 characters was written: " + firstLong);
        // A file named like the group is packed first and then replaced.
        checkGroup(group, p);
    } else {
        fuzz::check(!firstLong.empty() && *out.longName == firstLong, "long-name stop on " + *out.longName);
        if (p.content.count(kGroupName) != 0)
            fuzz::check(fuzz::getFile(group) == p.content.at(kGroupName), "the older group was changed");
        else
            fuzz::check(!std::filesystem::exists(group), "a group was left after a long name");
    }
    fuzz::emptyFolder(dir);
    return 0;
}
