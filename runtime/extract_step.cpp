#include "runtime/extract_step.h"

#include "platform/errors.h"
#include "platform/paths.h"
#include "runtime/files.h"

#include <exception>
#include <optional>

namespace morvex::grp {

void extractEntry(FileHandles& files, const std::string& groupPath, const std::string& folder, const std::string& name,
                  std::int64_t position, std::int64_t size, const std::function<void()>& yield,
                  const TableOrigin* table, ExtractAhead* ahead, std::uint64_t aheadNumber)
{
    // Only handles this copy opened are its to close: a nested copy that met
    // a busy handle must not close the files of the copy it interrupted.
    OwnedHandles own(files);
    try {
        if (!safeEntryName(name))
            fail(err::BadFileName, "The entry name \"" + name + "\" is not a plain file name");

        files.openRead(handle::Group, groupPath);
        own.opened(handle::Group);
        if (table)
            requireSameGroup(files, handle::Group, *table);
        if (size < 0)
            fail(err::InvalidArgument, "The entry \"" + name + "\" has a negative size");
        if (position < 1 || position - 1 > files.lengthAtOpen(handle::Group) - size)
            fail(err::InputPastEnd, "The entry \"" + name + "\" reaches past the end of the group");

        const std::string path = joinFolder(folder, name);
        const auto notOverGroup = [&] {
            if (files.savesOver(handle::Output, handle::Group))
                fail(err::PathFileAccess, "The entry \"" + name + "\" would overwrite its own group");
        };
        // The copy made here, when none made ahead is taken.
        const auto copyHere = [&] {
            files.openSave(handle::Output, path, SaveMode::Replace, Links::Replace);
            own.opened(handle::Output);
            files.reserve(handle::Output, size);
            notOverGroup();
            files.copy(handle::Group, position, handle::Output, 1, size);
        };
        std::optional<ExtractAhead::Taken> made =
            ahead
                ? ahead->take(aheadNumber, {groupPath, folder, name, position - 1, size}, files.identity(handle::Group))
                : std::nullopt;
        if (made) {
            files.adoptSave(handle::Output, path, std::move(made->save), size);
            own.opened(handle::Output);
            notOverGroup();
        } else {
            copyHere();
        }
        // The output is the user's before anyone else may run: a close of the
        // program during the yield keeps it. Both handles stay taken through
        // the yield, so work started there meets them busy.
        try {
            files.commitAndHold(handle::Output, false);
        } catch (const RtError& e) {
            // The name was taken after its copy was made ahead: the step
            // copies for itself, as it would have on finding it taken.
            if (!made || !made->asNew || e.number() != err::FileExists)
                throw;
            made.reset();
            copyHere();
            files.commitAndHold(handle::Output, false);
        }
        own.opened(handle::Output);
        if (yield)
            yield();
        own.close(handle::Output);
        own.close(handle::Group);
    } catch (...) {
        RtError e = currentFailure(std::current_exception());
        own.closeAll();
        throw e;
    }
}

}  // namespace morvex::grp
