/*
 * Keeps the scratch index on handle::Scratch. beginWrite opens the file for text output, add
 * writes one number line, and beginRead closes and reopens it for input so that next and atEnd can
 * read it back. holding_ records whether this index holds the handle, so that end closes only what
 * this index opened.
 */
#include "runtime/scratch.h"

#include "runtime/files.h"

namespace morvex::grp {

std::string scratchPath(const std::string& appDir) { return appDir + "/ex.tmp"; }

void ScratchIndex::beginWrite()
{
    files_.openTextOut(handle::Scratch, path_);
    holding_ = true;
}

void ScratchIndex::add(long long row) { files_.writeNumberLine(handle::Scratch, row); }

void ScratchIndex::beginRead()
{
    // If openTextIn throws, holding_ stays false, so a later end does not close a handle this
    // index no longer holds.
    holding_ = false;
    files_.close(handle::Scratch);
    files_.openTextIn(handle::Scratch, path_);
    holding_ = true;
}

bool ScratchIndex::atEnd() const { return files_.eof(handle::Scratch); }

long long ScratchIndex::next() { return files_.readNumber(handle::Scratch); }

void ScratchIndex::end()
{
    // Only the index's own file: a nested run may hold handle 10 meanwhile.
    if (holding_) {
        holding_ = false;
        files_.close(handle::Scratch);
    }
}

}  // namespace morvex::grp
