/*
 * Copies a byte range between two files, sharing the whole blocks in the middle through the file
 * system's clone ioctl so they need no copy, and copying only the unaligned head and tail through
 * copyBytes.
 */
#include "platform/share.h"

#include "platform/save.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace morvex {

void copySharing(int in, std::int64_t inOff, int out, std::int64_t outOff, std::int64_t n, const std::string& inPath,
                 const std::string& outPath)
{
    struct stat st {};
    // The block size of the output file, or 4096 where fstat fails or reports none.
    const std::int64_t block = ::fstat(out, &st) == 0 && st.st_blksize > 0 ? st.st_blksize : 4096;
    if (n >= block && (inOff - outOff) % block == 0) {
        // Bytes up to the next block boundary of the output; e.g. outOff 100 and block 4096 give
        // head 3996, and n 10000 then leaves middle 4096 and a tail of 1908.
        const std::int64_t head = (block - outOff % block) % block;
        const std::int64_t middle = (n - head) / block * block;
        file_clone_range r{};
        r.src_fd = in;
        r.src_offset = static_cast<std::uint64_t>(inOff + head);
        r.src_length = static_cast<std::uint64_t>(middle);
        r.dest_offset = static_cast<std::uint64_t>(outOff + head);
        // A refused clone has written nothing, so the whole range is copied below instead.
        if (middle > 0 && ::ioctl(out, FICLONERANGE, &r) == 0) {
            copyBytes(in, inOff, out, outOff, head, inPath, outPath);
            copyBytes(in, inOff + head + middle, out, outOff + head + middle, n - head - middle, inPath, outPath);
            return;
        }
    }
    copyBytes(in, inOff, out, outOff, n, inPath, outPath);
}

}  // namespace morvex
