/*
 * Closes a handle only while it is still open on the given path. Any exception is swallowed, so
 * noexcept holds.
 */
#include "ui/common/trap.h"

#include "platform/files.h"

namespace morvex {

void closeIfHolding(FileHandles& files, int h, const std::string& path) noexcept
{
    try {
        if (files.isOpen(h) && files.pathOf(h) == path)
            files.close(h);
    } catch (...) {
    }
}

}  // namespace morvex
