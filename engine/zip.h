// ZIP (and PK3, a ZIP under another name) behind the archive interface.
//
// The central directory is read here, so that every entry's name bytes, the
// flag that says whether they are UTF-8, its method, sizes and place are
// known and judged before any byte of data is touched. An entry stored as
// it is is read here too, and its CRC-32 checked; a deflated one is
// inflated and checked by libarchive's seekable ZIP reader, given a
// directory of the deflated entries alone, and libarchive also writes the
// archives. Folder rows ("textures/") are not entries: the
// paths of the entries under them carry the folders.
#pragma once

#include "engine/archive.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvex {
class SaveFile;
}

namespace morvex::archive::zip {

// An entry that inflates past this, or more than kMaxRatio times its stored
// size once past kRatioFrom, is refused as a zip bomb.
constexpr std::uint64_t kMaxInflated = std::uint64_t{1} << 30;
constexpr std::uint64_t kRatioFrom = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxRatio = 1000;

// What the reader keeps of the directory beyond the entries, to find one
// entry's row again without reading the others.
class Directory;

struct Listing {
    std::vector<Entry> entries;  // in the order their bytes lie in the file
    std::shared_ptr<const Directory> directory;
};

// Reads the central directory of the ZIP in `source`. Throws Error for
// damage (an end record or directory cut short or out of place, rows past
// the end or over each other, an unsafe or repeated name, a zip bomb),
// RtError when the bytes cannot be read.
Listing readDirectory(const ByteSource& source);

// The entry's bytes, inflated as stored, to `sink` in pieces of bounded
// size; `e` is one of the listing's entries or a copy of one. Throws Error
// for a method this program does not read, a failed CRC, bytes that do not
// come to the declared size, or damage libarchive finds.
void read(const ByteSource& source, const Directory& dir, const std::vector<Entry>& entries, const Entry& e,
          const Sink& sink);
// Every entry in one pass over the file, in order: `sinkFor(index)` is
// asked for each entry in turn, just before its bytes.
void readEach(const ByteSource& source, const Directory& dir, const std::vector<Entry>& entries,
              const std::function<Sink(std::size_t index)>& sinkFor);

// Why a ZIP cannot hold `name` (UTF-8) as an entry's path; empty when it can.
// Refused: an empty name or part ("a//b", "a/"), an absolute path, a part
// "." or "..", a backslash (a separator to Windows' readers), a zero byte,
// and a name over 65,535 bytes.
std::string nameFault(const std::string& name);

// Writes the entries, deflated, names as UTF-8 with the flag that says so,
// times kept, from byte 0 of `out`; returns the length written. The names
// were checked by the caller.
std::uint64_t write(const std::vector<NewEntry>& entries, SaveFile& out);

}  // namespace morvex::archive::zip
