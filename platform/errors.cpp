/*
 * Turns failure sources into RtError values that carry one of the program's error numbers and a
 * text: fail throws one directly, errnoError translates a system errno met on a path, and
 * currentFailure translates an exception already caught. describe supplies the stock text that the
 * other two fall back on.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace morvex {

void fail(int number, const std::string& description) { throw RtError(number, description); }

// Numbers not listed get the generic application-defined text.
std::string describe(int number)
{
    switch (number) {
    case err::InvalidArgument: return "Invalid procedure call or argument";
    case err::Overflow: return "Overflow";
    case err::OutOfMemory: return "Out of memory";
    case err::SubscriptOutOfRange: return "Subscript out of range";
    case err::Interrupted: return "User interrupt occurred";
    case err::BadFileName: return "Bad file name or number";
    case err::FileNotFound: return "File not found";
    case err::FileAlreadyOpen: return "File already open";
    case err::DeviceIO: return "Device I/O error";
    case err::FileExists: return "File already exists";
    case err::DiskFull: return "Disk full";
    case err::InputPastEnd: return "Input past end of file";
    case err::TooManyFiles: return "Too many files";
    case err::DeviceUnavailable: return "Device unavailable";
    case err::FileInUse: return "Permission denied: the file is in use";
    case err::PathFileAccess: return "Path/File access error";
    case err::PathNotFound: return "Path not found";
    case err::InvalidPropertyValue: return "Invalid property value";
    case err::InvalidListIndex: return "Invalid property array index";
    default: return "Application-defined or object-defined error";
    }
}

// Takes everything before the last slash: "a/b" checks "a", "/b" checks "/", and a bare "b" checks
// the current folder. stat follows links, so a link to a folder counts as a folder.
static bool parentExists(const std::string& path)
{
    auto slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

RtError errnoError(int e, const std::string& path)
{
    // Appends ": path" to the text, or leaves it bare when path is empty.
    auto with = [&](int number, const std::string& what) {
        return RtError(number, path.empty() ? what : what + ": " + path);
    };
    switch (e) {
    case ENOENT:
        // ENOENT alone does not say which part is missing; an existing parent folder means the
        // file is missing (53), otherwise the path is (76).
        return parentExists(path) ? with(err::FileNotFound, describe(err::FileNotFound))
                                  : with(err::PathNotFound, describe(err::PathNotFound));
    case ENOTDIR: return with(err::PathNotFound, describe(err::PathNotFound));
    case EACCES:
    // Several errnos share one number and differ only in text, so callers that test the number
    // treat them alike.
    case EPERM: return with(err::PathFileAccess, "Permission denied");
    case EROFS: return with(err::PathFileAccess, "Read-only file system");
    case EISDIR: return with(err::PathFileAccess, "A folder stands where a file is wanted");
    case ENOSPC:
    case EDQUOT: return with(err::DiskFull, describe(err::DiskFull));
    case EFBIG: return with(err::DiskFull, "File too large for the disk");
    case EIO: return with(err::DeviceIO, describe(err::DeviceIO));
    case EEXIST: return with(err::FileExists, describe(err::FileExists));
    case EMFILE:
    case ENFILE: return with(err::TooManyFiles, describe(err::TooManyFiles));
    case ENAMETOOLONG: return with(err::BadFileName, "File name too long");
    case EILSEQ:
    case EINVAL: return with(err::BadFileName, describe(err::BadFileName));
    case ETXTBSY:
    case EBUSY: return with(err::FileInUse, describe(err::FileInUse));
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ESTALE:
    case EHOSTDOWN:
    case ENOTCONN: return with(err::DeviceUnavailable, describe(err::DeviceUnavailable));
    case ENOMEM: return with(err::OutOfMemory, describe(err::OutOfMemory));
    case EOVERFLOW: return with(err::Overflow, describe(err::Overflow));
    case ELOOP: return with(err::PathNotFound, "Too many links in the path");
    // A pipe or a terminal named as a file: read only in order, never at a position.
    case ESPIPE: return with(err::DeviceIO, "Device I/O error: a pipe cannot be read at a position (Illegal seek)");
    // Anything unlisted becomes 57 with the system's text and the raw errno, so the cause stays
    // visible.
    default:
        return with(err::DeviceIO,
                    describe(err::DeviceIO) + " (" + std::strerror(e) + ", errno " + std::to_string(e) + ")");
    }
}

RtError currentFailure(std::exception_ptr e)
{
    try {
        // e must hold an exception; rethrowing lets catch clauses sort it by type, and RtError,
        // itself a runtime_error, must be caught before std::exception or it would lose its
        // number.
        std::rethrow_exception(e);
    } catch (const ProgramEnding&) {
        // Rethrown rather than converted, so program end unwinds through every caller that turns
        // failures into reports.
        throw;
    } catch (const RtError& r) {
        return r;
    } catch (const std::bad_alloc&) {
        return RtError(err::OutOfMemory, describe(err::OutOfMemory));
    } catch (const std::length_error&) {
        return RtError(err::OutOfMemory, describe(err::OutOfMemory));
    } catch (const std::exception& x) {
        // Any other standard exception keeps its own text under 57.
        return RtError(err::DeviceIO, x.what());
    } catch (...) {
        return RtError(err::DeviceIO, "Unknown failure");
    }
}

}  // namespace morvex
