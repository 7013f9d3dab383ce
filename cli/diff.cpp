// diff: two groups compared entry by entry.
#include "cli/commands.h"

#include "cli/source.h"
#include "cli/tool.h"
#include "engine/format.h"
#include "platform/charset.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace morvex::cli {

using namespace morvex::grp;

namespace {

// A window of one group's bytes: entries read in order cost one large read
// per window, as a plain compare of the two files would.
class Window {
public:
    Window(FileHandles& files) : files_(files), buf_(new char[kSize]) {}
    static constexpr std::size_t kSize = 1 << 17;
    // `n` bytes at 1-based `pos`; n is at most kSize.
    const char* at(std::int64_t pos, std::size_t n)
    {
        if (pos < start_ || pos + static_cast<std::int64_t>(n) > start_ + static_cast<std::int64_t>(len_)) {
            len_ = files_.readAt(handle::Group, pos, buf_.get(), kSize);
            start_ = pos;
            if (len_ < n)
                fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + files_.pathOf(handle::Group));
        }
        return buf_.get() + (pos - start_);
    }

private:
    FileHandles& files_;
    std::unique_ptr<char[]> buf_;
    std::int64_t start_ = 0;
    std::size_t len_ = 0;
};

bool sameBytes(Window& w1, const DirectoryEntry& e1, Window& w2, const DirectoryEntry& e2)
{
    constexpr std::int64_t piece = 1 << 16;
    for (std::int64_t done = 0; done < e1.size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(e1.size - done, piece));
        const char* a = w1.at(e1.position + done, n);
        const char* b = w2.at(e2.position + done, n);
        if (std::memcmp(a, b, n) != 0)
            return false;
        done += static_cast<std::int64_t>(n);
    }
    return true;
}

// Entries are matched by name without regard to case; a name that repeats
// is matched with the same repeat in the other group. Keys of the entries
// from `first` on.
std::vector<std::string> keys(const Directory& dir, std::size_t first)
{
    std::unordered_map<std::string, int> seen;
    std::vector<std::string> out;
    out.reserve(dir.entries.size() - first);
    for (std::size_t k = first; k < dir.entries.size(); ++k) {
        std::string key = upperBytes(dir.entries[k].name);
        const int n = seen[key]++;
        if (n > 0)
            key += '\0' + std::to_string(n);
        out.push_back(std::move(key));
    }
    return out;
}

// Whether two groups are the same entry for entry, proven the quick way:
// equal header and directory bytes, every entry inside both files, and equal
// bytes from the data start to the end position. False also when unsure; the
// entry-by-entry comparison then decides and reports.
bool provenSame(const std::string& p1, const std::string& p2)
{
    try {
        FileHandles f1, f2;
        f1.openRead(handle::Group, p1);
        f2.openRead(handle::Group, p2);
        const std::int64_t len1 = f1.lengthAtOpen(handle::Group), len2 = f2.lengthAtOpen(handle::Group);
        unsigned char h1[kRecordSize], h2[kRecordSize];
        if (f1.readAt(handle::Group, kHeaderPosition, h1, kRecordSize) < kRecordSize ||
            f2.readAt(handle::Group, kHeaderPosition, h2, kRecordSize) < kRecordSize ||
            std::memcmp(h1, h2, kRecordSize) != 0 || !signatureMatches(decode(h1)))
            return false;
        const std::int32_t count = getInt32(h1 + kNumberOffset);
        const std::int64_t start = dataStart(count);
        if (count < 0 || start - 1 > std::min(len1, len2))
            return false;
        constexpr std::size_t chunk = 4096 * kRecordSize;
        std::vector<unsigned char> b1(chunk), b2(chunk);
        std::int64_t end = start;
        for (std::int64_t at = 17; at < start;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(start - at, chunk));
            f1.readExact(handle::Group, at, b1.data(), n);
            f2.readExact(handle::Group, at, b2.data(), n);
            if (std::memcmp(b1.data(), b2.data(), n) != 0)
                return false;
            for (std::size_t r = 0; r < n; r += kRecordSize) {
                const std::int32_t size = getInt32(b1.data() + r + kNumberOffset);
                if (size < 0)
                    return false;
                end += size;
            }
            at += static_cast<std::int64_t>(n);
        }
        if (end - 1 > std::min(len1, len2))
            return false;
        Window w1(f1), w2(f2);
        for (std::int64_t at = start; at < end;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(end - at, 1 << 16));
            if (std::memcmp(w1.at(at, n), w2.at(at, n), n) != 0)
                return false;
            at += static_cast<std::int64_t>(n);
        }
        return true;
    } catch (const RtError&) {
        return false;
    }
}

struct Change {
    const DirectoryEntry* entry;
    const char* kind;  // "only-in-1", "only-in-2", "size", "bytes"
    std::int64_t size1 = -1, size2 = -1;
};

// A size, or null for the group that lacks the entry.
void appendSize(std::string& t, std::int64_t size)
{
    if (size < 0)
        t += "null";
    else
        appendNumber(t, size);
}

bool readable(GroupSource& src, Streams& s)
{
    if (!src.read(s) || !src.usable(s))
        return false;
    const Directory& dir = src.dir();
    for (std::size_t k = 0; k < dir.entries.size(); ++k)
        if (!entryInside(dir.entries[k], dir.fileLength) || !dir.positionTrusted(k)) {
            s.error(src.name(), "entry " + std::to_string(k + 1) + " \"" + shown(dir.entries[k].name) +
                                    "\" lies outside the file ('morvex-grp check' tells more)");
            return false;
        }
    return true;
}

}  // namespace

int diffCommand(Args& a, Streams& s)
{
    if (a.operands.size() != 2)
        return s.usage(a.command, "needs GROUP1 GROUP2");
    if (a.operands[0] == "-" || a.operands[1] == "-")
        return s.usage(a.command, "compares two files; standard input cannot be read twice");
    if (provenSame(a.operands[0], a.operands[1]))
        return exitcode::Ok;
    GroupSource g1(a.operands[0], s.in), g2(a.operands[1], s.in);
    if (!readable(g1, s) || !readable(g2, s))
        return exitcode::Fatal;
    const Directory& d1 = g1.dir();
    const Directory& d2 = g2.dir();
    std::vector<Change> changes;
    // Releases of a mod mostly keep the order: the entries both groups name
    // alike at the same place are matched without a look-up. What follows
    // is matched by key; the repeats counted there are the same on both
    // sides, since the shared start holds each name equally often.
    std::size_t same = 0;
    while (same < d1.entries.size() && same < d2.entries.size() && d1.entries[same].name == d2.entries[same].name)
        ++same;
    const std::vector<std::string> k1 = keys(d1, same), k2 = keys(d2, same);
    std::unordered_map<std::string_view, std::size_t> in2;
    in2.reserve(k2.size());
    for (std::size_t k = 0; k < k2.size(); ++k)
        in2.emplace(k2[k], same + k);
    std::vector<char> matched(d2.entries.size(), 0);
    try {
        Window w1(g1.files()), w2(g2.files());
        for (std::size_t k = 0; k < d1.entries.size(); ++k) {
            const DirectoryEntry& e = d1.entries[k];
            std::size_t other = k;
            if (k >= same) {
                auto it = in2.find(k1[k - same]);
                if (it == in2.end()) {
                    changes.push_back({&e, "only-in-1", e.size, -1});
                    continue;
                }
                other = it->second;
            }
            matched[other] = 1;
            const DirectoryEntry& f = d2.entries[other];
            if (e.size != f.size)
                changes.push_back({&e, "size", e.size, f.size});
            else if (!sameBytes(w1, e, w2, f))
                changes.push_back({&e, "bytes", e.size, f.size});
        }
    } catch (const RtError& e) {
        s.error(a.operands[0], e.description());
        return exitcode::Fatal;
    }
    for (std::size_t k = 0; k < d2.entries.size(); ++k)
        if (!matched[k])
            changes.push_back({&d2.entries[k], "only-in-2", -1, d2.entries[k].size});

    std::string& t = s.out.text();
    if (a.json)
        t += changes.empty() ? "[" : "[\n";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& c = changes[i];
        if (a.json) {
            t += "  {\"name\": ";
            appendJson(t, c.entry->name);
            t += ", \"change\": \"";
            t += c.kind;
            t += "\", \"size1\": ";
            appendSize(t, c.size1);
            t += ", \"size2\": ";
            appendSize(t, c.size2);
            t += i + 1 < changes.size() ? "},\n" : "}\n";
        } else if (std::strcmp(c.kind, "only-in-1") == 0 || std::strcmp(c.kind, "only-in-2") == 0) {
            t += "only in ";
            t += c.kind[8] == '1' ? a.operands[0] : a.operands[1];
            t += ": ";
            appendShown(t, c.entry->name);
            t += '\n';
        } else if (std::strcmp(c.kind, "size") == 0) {
            t += "size differs: ";
            appendShown(t, c.entry->name);
            t += " (" + std::to_string(c.size1) + " -> " + std::to_string(c.size2) + " bytes)\n";
        } else {
            t += "bytes differ: ";
            appendShown(t, c.entry->name);
            t += '\n';
        }
        s.out.line();
    }
    if (a.json)
        t += "]\n";
    return changes.empty() ? exitcode::Ok : exitcode::Problems;
}

}  // namespace morvex::cli
