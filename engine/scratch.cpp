/*
 * Writes row numbers, one per line, to a scratch text file in the app's folder through the Scratch
 * handle, then reopens that handle to read them back in order; end closes it only while it still
 * holds this path.
 */
#include "engine/scratch.h"

#include "platform/files.h"

namespace morvex::grp {

std::string scratchPath(const std::string& appDir) { return appDir + "/ex.tmp"; }

void ScratchIndex::beginWrite() { files_.openTextOut(handle::Scratch, path_); }

void ScratchIndex::add(long long row) { files_.writeNumberLine(handle::Scratch, row); }

void ScratchIndex::beginRead()
{
    files_.close(handle::Scratch);
    files_.openTextIn(handle::Scratch, path_);
}

bool ScratchIndex::atEnd() const { return files_.eof(handle::Scratch); }

long long ScratchIndex::next() { return files_.readNumber(handle::Scratch); }

void ScratchIndex::end()
{
    if (files_.isOpen(handle::Scratch) && files_.pathOf(handle::Scratch) == path_)
        files_.close(handle::Scratch);
}

}  // namespace morvex::grp
