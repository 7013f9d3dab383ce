// diff: two groups compared entry by entry.
#include "cli/diff.h"

#include "cli/archives.h"
#include "cli/source.h"
#include "cli/tool.h"
#include "engine/format.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/read_file.h"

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
    explicit Window(const ReadFile& file) : file_(file), buf_(new char[kSize]) {}
    static constexpr std::size_t kSize = 1 << 17;
    // `n` bytes at `offset`; n is at most kSize.
    const char* at(std::int64_t offset, std::size_t n)
    {
        if (offset < start_ || offset + static_cast<std::int64_t>(n) > start_ + static_cast<std::int64_t>(len_)) {
            len_ = file_.readAt(offset, buf_.get(), kSize);
            start_ = offset;
            if (len_ < n)
                fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + file_.path());
        }
        return buf_.get() + (offset - start_);
    }

private:
    const ReadFile& file_;
    std::unique_ptr<char[]> buf_;
    std::int64_t start_ = -1;
    std::size_t len_ = 0;
};

// Whether `len` bytes at offset `pos1` of one group equal those at `pos2`
// of the other.
bool sameBytes(Window& w1, std::int64_t pos1, Window& w2, std::int64_t pos2, std::int64_t len)
{
    constexpr std::int64_t piece = 1 << 16;
    for (std::int64_t done = 0; done < len;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(len - done, piece));
        const char* a = w1.at(pos1 + done, n);
        const char* b = w2.at(pos2 + done, n);
        if (std::memcmp(a, b, n) != 0)
            return false;
        done += static_cast<std::int64_t>(n);
    }
    return true;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Pairs the entries not yet paired (kNone in `to1` and `to2`) whose names
// give the same key; a name that repeats is paired with the same repeat in
// the other group.
template <typename Key>
void pairBy(const Directory& d1, const Directory& d2, std::vector<std::size_t>& to2, std::vector<std::size_t>& to1,
            Key key)
{
    std::unordered_map<std::string, int> seen;
    std::unordered_map<std::string, std::size_t> in2;
    auto counted = [&seen](std::string k) {
        const int n = seen[k]++;
        return n == 0 ? k : k + '\0' + std::to_string(n);
    };
    for (std::size_t j = 0; j < d2.entries.size(); ++j)
        if (to1[j] == kNone)
            in2.emplace(counted(key(d2.entries[j].name)), j);
    seen.clear();
    for (std::size_t i = 0; i < d1.entries.size(); ++i) {
        if (to2[i] != kNone)
            continue;
        auto it = in2.find(counted(key(d1.entries[i].name)));
        if (it != in2.end()) {
            to2[i] = it->second;
            to1[it->second] = i;
        }
    }
}

}  // namespace

std::vector<char> keptOrder(const std::vector<std::size_t>& to2)
{
    std::vector<std::size_t> tails;  // indices into to2: the least tail of each run length
    std::vector<std::size_t> before(to2.size(), kNone);
    for (std::size_t i = 0; i < to2.size(); ++i) {
        if (to2[i] == kNone)
            continue;
        auto at = std::lower_bound(tails.begin(), tails.end(), to2[i],
                                   [&to2](std::size_t t, std::size_t j) { return to2[t] < j; });
        if (at != tails.begin())
            before[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<char> kept(to2.size(), 0);
    for (std::size_t i = tails.empty() ? kNone : tails.back(); i != kNone; i = before[i])
        kept[i] = 1;
    return kept;
}

namespace {

// Whether two groups are the same, proven the quick way: equal header and
// directory bytes, every entry inside both files, files of one length and
// equal bytes from the data start to their end. False also when unsure; the
// entry-by-entry comparison then decides and reports.
bool provenSame(const std::string& p1, const std::string& p2)
{
    try {
        const ReadFile f1(p1, true), f2(p2, true);
        const std::int64_t len1 = f1.lengthAtOpen(), len2 = f2.lengthAtOpen();
        unsigned char h1[kRecordSize], h2[kRecordSize];
        if (f1.readAt(0, h1, kRecordSize) < kRecordSize || f2.readAt(0, h2, kRecordSize) < kRecordSize ||
            std::memcmp(h1, h2, kRecordSize) != 0 || !signatureMatches(decode(h1)))
            return false;
        const std::int32_t count = getInt32(h1 + kNumberOffset);
        const std::int64_t start = dataOffset(count);
        if (count < 0 || start > std::min(len1, len2))
            return false;
        constexpr std::size_t chunk = 4096 * kRecordSize;
        std::vector<unsigned char> b1(chunk), b2(chunk);
        std::int64_t end = start;
        for (std::int64_t at = recordOffset(1); at < start;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(start - at, chunk));
            f1.readExact(at, b1.data(), n);
            f2.readExact(at, b2.data(), n);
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
        if (end > len1 || len1 != len2)
            return false;
        // The data and whatever follows the last entry.
        Window w1(f1), w2(f2);
        for (std::int64_t at = start; at < len1;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(len1 - at, 1 << 16));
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
    const char* kind;                        // "only-in-1", "only-in-2", "name", "order", "size", "bytes", "trailing"
    const DirectoryEntry* entry = nullptr;   // of group 1, or of group 2 when only there
    const DirectoryEntry* entry2 = nullptr;  // of group 2, when in both
    std::size_t index1 = kNone, index2 = kNone;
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

namespace {

// The bytes after the last entry.
std::int64_t trailing(const Directory& d) { return d.fileLength - d.end; }

// Every difference, entry by entry in group 1's order, then the entries
// only in group 2, then the bytes after the last entry.
std::vector<Change> compare(const Directory& d1, Window& w1, const Directory& d2, Window& w2, const Args& a)
{
    std::vector<std::size_t> to2(d1.entries.size(), kNone), to1(d2.entries.size(), kNone);
    // Releases of a mod mostly keep the order: entries named alike at the
    // same place are paired without a look-up.
    std::size_t same = 0;
    while (same < d1.entries.size() && same < d2.entries.size() && d1.entries[same].name == d2.entries[same].name) {
        to2[same] = to1[same] = same;
        ++same;
    }
    pairBy(d1, d2, to2, to1, [](const std::string& name) { return name; });
    pairBy(d1, d2, to2, to1, [](const std::string& name) { return upperBytes(name); });
    const std::vector<char> kept = a.ignoreOrder ? std::vector<char>() : keptOrder(to2);

    std::vector<Change> changes;
    for (std::size_t i = 0; i < d1.entries.size(); ++i) {
        const DirectoryEntry& e = d1.entries[i];
        const std::size_t j = to2[i];
        if (j == kNone) {
            changes.push_back({"only-in-1", &e, nullptr, i, kNone, e.size, -1});
            continue;
        }
        const DirectoryEntry& f = d2.entries[j];
        const Change pair{"", &e, &f, i, j, e.size, f.size};
        if (e.name != f.name && !a.ignoreCase)
            changes.emplace_back(pair).kind = "name";
        if (!a.ignoreOrder && !kept[i])
            changes.emplace_back(pair).kind = "order";
        if (e.size != f.size)
            changes.emplace_back(pair).kind = "size";
        else if (!sameBytes(w1, e.offset, w2, f.offset, e.size))
            changes.emplace_back(pair).kind = "bytes";
    }
    for (std::size_t j = 0; j < d2.entries.size(); ++j)
        if (to1[j] == kNone)
            changes.push_back({"only-in-2", &d2.entries[j], nullptr, kNone, j, -1, d2.entries[j].size});
    if (trailing(d1) != trailing(d2) || !sameBytes(w1, d1.end, w2, d2.end, trailing(d1)))
        changes.push_back({"trailing", nullptr, nullptr, kNone, kNone, trailing(d1), trailing(d2)});
    return changes;
}

// A 1-based entry number, or null where the group lacks the entry.
void appendEntry(std::string& t, std::size_t index)
{
    if (index == kNone)
        t += "null";
    else
        appendNumber(t, static_cast<std::int64_t>(index) + 1);
}

void json(const Change& c, std::string& t)
{
    t += "  {\"name\": ";
    if (c.entry)
        appendJson(t, c.entry->name);
    else
        t += "null";
    if (std::strcmp(c.kind, "name") == 0) {
        t += ", \"name2\": ";
        appendJson(t, c.entry2->name);
    }
    t += ", \"change\": \"";
    t += c.kind;
    t += "\", \"size1\": ";
    appendSize(t, c.size1);
    t += ", \"size2\": ";
    appendSize(t, c.size2);
    t += ", \"entry1\": ";
    appendEntry(t, c.index1);
    t += ", \"entry2\": ";
    appendEntry(t, c.index2);
    t += "}";
}

void text(const Change& c, const Args& a, std::string& t)
{
    const std::string_view kind = c.kind;
    if (kind == "only-in-1" || kind == "only-in-2") {
        t += "only in ";
        t += kind.back() == '1' ? a.operands[0] : a.operands[1];
        t += ": ";
        appendShown(t, c.entry->name);
    } else if (kind == "name") {
        t += "name differs: ";
        appendShown(t, c.entry->name);
        t += " -> ";
        appendShown(t, c.entry2->name);
    } else if (kind == "order") {
        t += "order differs: ";
        appendShown(t, c.entry->name);
        t += " (entry " + std::to_string(c.index1 + 1) + " -> " + std::to_string(c.index2 + 1) + ")";
    } else if (kind == "size") {
        t += "size differs: ";
        appendShown(t, c.entry->name);
        t += " (" + std::to_string(c.size1) + " -> " + std::to_string(c.size2) + " bytes)";
    } else if (kind == "bytes") {
        t += "bytes differ: ";
        appendShown(t, c.entry->name);
    } else {
        t += "bytes after the last entry differ (" + std::to_string(c.size1) + " -> " + std::to_string(c.size2) +
             " bytes)";
    }
    t += '\n';
}

}  // namespace

int diffCommand(Args& a, Streams& s)
{
    if (a.operands.size() != 2)
        return s.usage(a.command, "needs GROUP1 GROUP2");
    if (a.operands[0] == "-" || a.operands[1] == "-")
        return s.usage(a.command, "compares two files; standard input cannot be read twice");
    if (otherArchive(a.operands[0]) || otherArchive(a.operands[1]))
        return diffArchives(a, s);
    if (provenSame(a.operands[0], a.operands[1]))
        return a.json ? (s.out.text() += "[]\n", exitcode::Ok) : exitcode::Ok;
    GroupSource g1(a.operands[0], s.in), g2(a.operands[1], s.in);
    if (!readable(g1, s) || !readable(g2, s))
        return exitcode::Fatal;
    std::vector<Change> changes;
    try {
        Window w1(g1.file()), w2(g2.file());
        changes = compare(g1.dir(), w1, g2.dir(), w2, a);
    } catch (const RtError& e) {
        s.error(a.operands[0], e.description());
        return exitcode::Fatal;
    }
    std::string& t = s.out.text();
    if (a.json)
        t += changes.empty() ? "[" : "[\n";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (a.json) {
            json(changes[i], t);
            t += i + 1 < changes.size() ? ",\n" : "\n";
        } else {
            text(changes[i], a, t);
        }
        s.out.line();
    }
    if (a.json)
        t += "]\n";
    return changes.empty() ? exitcode::Ok : exitcode::Problems;
}

}  // namespace morvex::cli
