/*
 * Turns the program's arguments, its own name excluded, into one StartRequest. parseStartArguments
 * reads them left to right as options until "--", and collects every other word as an operand.
 * Help and version return at once, and an unknown word that starts with a dash is refused. No
 * operand gives the empty request, and two or more are refused. A single operand goes to groupAt,
 * which checks it with stat and resolves its folder with realpath.
 */
#include "ui/common/command_line.h"

#include "platform/charset.h"
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MORVEX_VERSION
// A build without this definition prints "morvex unknown" for --version.
#define MORVEX_VERSION "unknown"
#endif

namespace morvex {

namespace {

constexpr const char* kHelp =
    "Usage: morvex [GROUP]\n"
    "Browses Build-engine group files (.grp), extracts their entries and builds\n"
    "new groups, in a window.\n"
    "\n"
    "  GROUP          open this group at start: the browser moves to its folder,\n"
    "                 chooses it in the file list and opens it as Open Grp does;\n"
    "                 an RFF or ZIP (PK3) archive opens the same way\n"
    "  -h, --help     this help\n"
    "      --version  the program's version\n"
    "  --             what follows is GROUP, even when it starts with '-'\n"
    "\n"
    "The window system's own options (-platform, -display, -style...) are taken\n"
    "as Qt programs take them. See morvex(1) and morvex-grp(1).\n";

// The folder and name stay empty, and the text becomes the box's message.
StartRequest refused(std::string text) { return {StartRequest::Kind::Refused, {}, {}, std::move(text)}; }

std::string quoted(const std::string& path) { return "\"" + nameText(path) + "\""; }

// Why a path that names no plain file cannot be opened, in the program's words.
std::string whyNotAFile(int e)
{
    // Only the common errno values get the program's own wording; the rest use the library's text.
    switch (e) {
    case ENOENT:
    case ENOTDIR: return "there is no such file";
    case EACCES: return "a folder on its path may not be searched";
    case ENAMETOOLONG: return "the path is too long";
    case ELOOP: return "its links go round in a loop";
    default: return std::strerror(e);
    }
}

// The absolute path of the folder that holds `path`, links resolved, so that
// the folder the browser shows is the one the kernel found the file in.
std::string realFolderOf(const std::string& path)
{
    // A bare name such as "a.grp" lies in the current folder, so "." is resolved to it.
    std::string folder = path.find('/') == std::string::npos ? "." : folderOf(path);
    // Given a null buffer, realpath allocates the result, which must be released with free. On
    // failure it returns null and sets errno, which groupAt then reports.
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return {};
    std::string out(real);
    std::free(real);
    return out;
}

StartRequest groupAt(const std::string& path)
{
    const std::string cannot = "Morvex cannot open " + quoted(path) + ": ";
    // Checked before stat, so an empty path gets its own message.
    if (path.empty())
        return refused("Morvex cannot open a group with an empty name.");
    struct stat st {};
    // stat follows links, so a link to a plain file passes, while a broken link fails here with
    // ENOENT.
    if (::stat(path.c_str(), &st) != 0)
        return refused(cannot + whyNotAFile(errno) + ".");
    if (S_ISDIR(st.st_mode))
        return refused(cannot + "it is a folder, not a file.");
    if (!S_ISREG(st.st_mode))
        return refused(cannot + "it is not a plain file.");
    const std::string folder = realFolderOf(path);
    if (folder.empty())
        return refused(cannot + whyNotAFile(errno) + ".");
    // Only the folder is resolved; the name is the last part of the path exactly as given.
    return {StartRequest::Kind::Group, folder, baseOf(path), {}};
}

}  // namespace

StartRequest parseStartArguments(const std::vector<std::string>& args)
{
    std::vector<std::string> operands;
    bool options = true;
    for (const std::string& a : args) {
        // Once options is false, "-h", "--version" and any later "--" are taken as operands.
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-h" || a == "--help")) {
            return {StartRequest::Kind::Help, {}, {}, kHelp};
        } else if (options && a == "--version") {
            return {StartRequest::Kind::Version, {}, {}, std::string("morvex ") + MORVEX_VERSION + "\n"};
        } else if (options && a.size() > 1 && a[0] == '-') {
            return refused("Morvex does not know the option " + quoted(a) +
                           ". It takes one group file; morvex --help in a terminal tells more.");
        } else {
            operands.push_back(a);
        }
    }
    // No operand gives the default request, of kind None.
    if (operands.empty())
        return {};
    // For example, two files give "was given 2 arguments".
    if (operands.size() > 1)
        return refused("Morvex opens one group file at a time, and was given " + std::to_string(operands.size()) +
                       " arguments. It starts with none open.");
    return groupAt(operands[0]);
}

}  // namespace morvex
