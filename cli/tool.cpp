#include "cli/tool.h"

#include "cli/commands.h"
#include "cli/export.h"
#include "platform/fs_kind.h"
#include "platform/paths.h"

#include <sstream>
#include <string_view>

#ifndef MORVEX_GRP_VERSION
#define MORVEX_GRP_VERSION "unknown"
#endif

namespace morvex::cli {

namespace {

constexpr std::string_view kToolHelp =
    "Usage: morvex-grp COMMAND GROUP [ARGUMENTS...]\n"
    "Lists, extracts, creates, checks, edits and compares Build-engine group\n"
    "files (.grp). GROUP '-' is standard input (list, check, extract) or\n"
    "standard output (create).\n"
    "\n"
    "Commands:\n"
    "  list GROUP [PATTERN...] [--long] [--json] [--literal]\n"
    "                                                 the entries, in directory order\n"
    "  extract GROUP [PATTERN...] [-C DIR] [-O] [--overwrite] [--force] [-v] [-n]\n"
    "          [--literal]                            entries into files of their own\n"
    "  create GROUP FILE... [--allow-duplicates] [--no-limit] [-v] [--no-wait]\n"
    "                                                 a new group of the files, in order\n"
    "  check GROUP... [--json]                        everything wrong with groups\n"
    "  add GROUP FILE... [--as NAME] [-v] [-n] [--no-wait]\n"
    "                                                 add or replace entries in place\n"
    "  remove GROUP PATTERN... [-v] [-n] [--no-wait] [--literal]\n"
    "                                                 remove entries in place\n"
    "  rename GROUP OLD NEW [--no-wait]               rename one entry in place\n"
    "  diff GROUP1 GROUP2 [--json] [--ignore-case] [--ignore-order]\n"
    "                                                 how two groups differ\n"
    "  export GROUP ENTRY OUT [--tile N] [--palette FILE]\n"
    "                                                 an entry as PNG or WAV\n"
    "\n"
    "  -h, --help     this help; 'morvex-grp COMMAND --help' tells about a command\n"
    "      --version  the program's version\n"
    "\n"
    "Options may stand before or after the operands; '--' ends them.\n"
    "A command that changes a group waits while another process changes it\n"
    "(--no-wait: fails at once instead, writing nothing).\n"
    "Exit status: 0 when all went well, 1 when check found problems or diff\n"
    "differences, 2 when something could not be done (the reason is on\n"
    "standard error).\n";

constexpr std::string_view kPatternHelp =
    "Patterns: '*' any run of characters, '?' one, '[...]' one of a class\n"
    "('[!...]' none of it, 'a-z' ranges, POSIX classes such as [:alpha:] and\n"
    "[:digit:]), '\\' takes the next character as it stands; letter case is\n"
    "ignored. A PATTERN that is an entry's name takes that entry even when it\n"
    "holds '*', '?' or '[', as tar takes member names. Quote them against the\n"
    "shell.\n"
    "\n"
    "      --literal  every PATTERN is a name: it takes only the entries of\n"
    "                 that name (letter case ignored)\n";

struct Command {
    std::string_view name;
    int (*run)(Args&, Streams&);
    std::string_view options;  // the options the command takes
    std::string_view help;
    bool patternHelp = false;
};

// One row per command.
const Command kCommands[] = {
    {"list", listCommand, "-l --long --json --literal",
     "Usage: morvex-grp list GROUP [PATTERN...] [--long] [--json] [--literal]\n"
     "Prints the group's entry names, one a line, in directory order; with\n"
     "patterns, only the names that match one.\n"
     "\n"
     "  -l, --long  each line is the size, the 1-based data position and the name\n"
     "      --json  one JSON array of objects {\"name\", \"size\", \"position\",\n"
     "              \"offset\", \"type\"}: \"offset\" is the 0-based byte offset;\n"
     "              \"type\" is one of art, palette, map, voc, wav, midi, text\n"
     "              and other, from the entry's first bytes, then its name\n"
     "\n"
     "Names are Windows-1252 bytes, printed as UTF-8. In lines, a backslash and\n"
     "control characters are escaped as in C (\\\\, \\n, \\t, \\ooo); in JSON they\n"
     "are JSON escapes. A pattern that matches nothing is an error.\n",
     true},
    {"extract", extractCommand, "-C --overwrite -O --to-stdout --force -v --verbose -n --dry-run --literal",
     "Usage: morvex-grp extract GROUP [PATTERN...] [-C DIR] [-O] [--overwrite]\n"
     "                          [--force] [-v] [-n] [--literal]\n"
     "Copies every entry, or those whose names match a PATTERN, into a file of\n"
     "the entry's name.\n"
     "\n"
     "  -C DIR           extract into the existing folder DIR (default: the current one)\n"
     "  -O, --to-stdout  write the entries' bytes to standard output, in directory order\n"
     "      --overwrite  replace files that exist (default: keep them and say so)\n"
     "      --force      extract entries after a negative size too\n"
     "  -v, --verbose    name each entry as it is extracted\n"
     "  -n, --dry-run    say what would be extracted and write nothing\n"
     "\n"
     "Names that are not plain file names (empty, '.', '..', holding '/' or '\\')\n"
     "are refused. Of entries whose names repeat without regard to case only the\n"
     "first is extracted. A negative size makes the positions of every later\n"
     "entry unreliable: those are refused unless --force. Every entry not\n"
     "extracted is named on standard error and the exit status is 2.\n",
     true},
    {"create", createCommand, "--allow-duplicates --no-limit -v --verbose --no-wait",
     "Usage: morvex-grp create GROUP FILE... [--allow-duplicates] [--no-limit] [-v]\n"
     "                         [--no-wait]\n"
     "Packs the files, in the order given, into a new group GROUP (replacing a\n"
     "file of that name only once the new group is complete), or onto standard\n"
     "output when GROUP is '-'. Each entry takes its file's base name; a name\n"
     "that is not UTF-8 is read as Windows-1252. A FILE that is GROUP itself is\n"
     "skipped, and said so.\n"
     "\n"
     "  --allow-duplicates  pack names that repeat without regard to case\n"
     "  --no-limit          pack more than 32,767 files\n"
     "  -v, --verbose       name each entry as it is packed\n"
     "      --no-wait       fail at once when another process is changing GROUP\n"
     "                      (default: wait until it is done)\n"
     "\n"
     "Names over 12 characters, names that Windows-1252 cannot hold, names that\n"
     "are not plain file names (holding '\\'), repeated names and more than\n"
     "32,767 files (where several games' readers stop) are all listed in one\n"
     "error, and then nothing is written. create, add and rename take the same\n"
     "names, those that check passes and extract writes.\n"},
    {"check", checkCommand, "--json",
     "Usage: morvex-grp check GROUP... [--json]\n"
     "Reports everything wrong with each group: its signature, a count that is\n"
     "negative or more than the file holds, a directory or entries past the end\n"
     "of the file, negative sizes (and from which entry on the positions are\n"
     "unreliable), empty or unsafe names, names that repeat without regard to\n"
     "case; and, as notes, a count over 32,767 and bytes after the end position.\n"
     "\n"
     "  --json  one JSON array: an object per group {\"group\", \"entries\",\n"
     "          \"problems\", \"findings\"}, each finding {\"entry\", \"kind\",\n"
     "          \"problem\", \"text\"} (entry 0: the group as a whole); a group\n"
     "          that cannot be read has \"error\" instead\n"
     "\n"
     "Exit status: 0 when all are clean (notes aside), 1 with problems, 2 when a\n"
     "file cannot be read.\n"},
    {"add", addCommand, "--as -v --verbose -n --dry-run --no-limit --no-wait",
     "Usage: morvex-grp add GROUP FILE... [--as NAME] [-v] [-n] [--no-limit]\n"
     "                      [--no-wait]\n"
     "Adds the files to the group as entries at its end. A file whose entry\n"
     "name is already in the group (letter case ignored) replaces that entry's\n"
     "bytes where it stands. The group is saved as a whole: on any failure the\n"
     "older group stays as it was. Entries it does not replace keep their\n"
     "directory rows byte for byte.\n"
     "\n"
     "  --as NAME      the entry name of the one FILE\n"
     "  -v, --verbose  name each entry as it is added or replaced\n"
     "  -n, --dry-run  say what would happen and write nothing\n"
     "  --no-limit     let the group grow past 32,767 entries\n"
     "  --no-wait      fail at once when another process is changing GROUP\n"
     "                 (default: wait until it is done)\n"},
    {"remove", removeCommand, "-v --verbose -n --dry-run --no-wait --literal",
     "Usage: morvex-grp remove GROUP PATTERN... [-v] [-n] [--no-wait] [--literal]\n"
     "Removes the entries whose names match a PATTERN. A pattern that matches\n"
     "nothing is an error and nothing is written. The group is saved as a\n"
     "whole: on any failure the older group stays as it was.\n"
     "\n"
     "  -v, --verbose  name each entry as it is removed\n"
     "  -n, --dry-run  say what would be removed and write nothing\n"
     "  --no-wait      fail at once when another process is changing GROUP\n"
     "                 (default: wait until it is done)\n",
     true},
    {"rename", renameCommand, "--no-wait",
     "Usage: morvex-grp rename GROUP OLD NEW [--no-wait]\n"
     "Renames the entry OLD (letter case ignored) to NEW, which must be a plain\n"
     "file name of at most 12 Windows-1252 characters not already in the group.\n"
     "Only the entry's 16-byte row changes, written in place and synced: a\n"
     "failure or a crash leaves the old name or the new one.\n"
     "\n"
     "  --no-wait  fail at once when another process is changing GROUP\n"
     "             (default: wait until it is done)\n"},
    {"diff", diffCommand, "--json --ignore-case --ignore-order",
     "Usage: morvex-grp diff GROUP1 GROUP2 [--json] [--ignore-case] [--ignore-order]\n"
     "Compares two groups. They are the same (exit status 0) only when they hold\n"
     "the same names byte for byte, in the same order, with the same bytes, and\n"
     "the same bytes after the last entry. Entries are paired by name: first\n"
     "names alike byte for byte, then names alike without regard to letter\n"
     "case. Each difference is a line of its own:\n"
     "\n"
     "  only in GROUP1: NAME\n"
     "  only in GROUP2: NAME\n"
     "  name differs: NAME1 -> NAME2              (letter case)\n"
     "  order differs: NAME (entry K1 -> K2)      (entries moved)\n"
     "  size differs: NAME (SIZE1 -> SIZE2 bytes)\n"
     "  bytes differ: NAME\n"
     "  bytes after the last entry differ (N1 -> N2 bytes)\n"
     "\n"
     "  --ignore-case   names that differ only in letter case are the same\n"
     "  --ignore-order  the order of the entries is no difference\n"
     "  --json          one JSON array of {\"name\", \"change\", \"size1\",\n"
     "                  \"size2\", \"entry1\", \"entry2\"}, change one of \"only-in-1\",\n"
     "                  \"only-in-2\", \"name\" (with \"name2\"), \"order\", \"size\",\n"
     "                  \"bytes\", \"trailing\" (name and entries null, sizes the\n"
     "                  bytes after the last entry); entries are 1-based\n"
     "\n"
     "Both options leave what a game sees, which looks entries up by name\n"
     "whatever their case and place (the bytes after the last entry still count).\n"
     "\n"
     "Exit status: 0 when the same, 1 when they differ, 2 on trouble.\n"},
    {"export", exportCommand, "--tile --palette",
     "Usage: morvex-grp export GROUP ENTRY OUT [--tile N] [--palette FILE]\n"
     "Turns one entry into a file OUT, by what the entry holds and OUT's extension:\n"
     "an ART tile file, a palette or a map into a PNG picture, a VOC or WAV sound\n"
     "into a WAV file of the same samples and rate. ENTRY matches without regard\n"
     "to letter case.\n"
     "\n"
     "  --tile N        of an ART file, tile number N alone at its own size\n"
     "                  (default: every tile on one sheet)\n"
     "  --palette FILE  the colours for ART tiles (default: the group's PALETTE.DAT)\n"
     "\n"
     "Tile pixels of index 255 are fully transparent, every other index takes its\n"
     "palette colour. OUT is replaced only once the new file is complete; a\n"
     "damaged entry writes nothing and exits with 2.\n"},
};

bool takes(const Command& c, std::string_view option)
{
    std::string_view list = c.options;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(' ', at);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(at, end - at) == option)
            return true;
        at = end + 1;
    }
    return false;
}

struct Flag {
    std::string_view spelling;
    bool Args::*member;
};

constexpr Flag kFlags[] = {
    {"-l", &Args::longForm},
    {"--long", &Args::longForm},
    {"--json", &Args::json},
    {"--overwrite", &Args::overwrite},
    {"--allow-duplicates", &Args::allowDuplicates},
    {"-v", &Args::verbose},
    {"--verbose", &Args::verbose},
    {"-n", &Args::dryRun},
    {"--dry-run", &Args::dryRun},
    {"-O", &Args::toStdout},
    {"--to-stdout", &Args::toStdout},
    {"--force", &Args::force},
    {"--no-limit", &Args::noLimit},
    {"--no-wait", &Args::noWait},
    {"--literal", &Args::literal},
    {"--ignore-case", &Args::ignoreCase},
    {"--ignore-order", &Args::ignoreOrder},
};

// Single-letter flags may be run together: "-vn" is "-v -n".
std::vector<std::string> spread(const std::string& arg)
{
    if (arg.size() <= 2 || arg[1] == '-' || arg[1] == 'C')
        return {arg};
    std::vector<std::string> out;
    for (std::size_t i = 1; i < arg.size(); ++i)
        out.push_back(std::string("-") + arg[i]);
    return out;
}

// Options may stand anywhere after the command; "--" ends them.
// Returns an error text, or nothing when the line is good.
std::optional<std::string> parse(const Command& c, std::vector<std::string>& args, Args& a, bool& help)
{
    bool options = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string& arg = args[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            a.operands.push_back(std::move(arg));
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            help = true;
            continue;
        }
        if (arg.rfind("-C", 0) == 0 && takes(c, "-C")) {
            if (arg.size() > 2)
                a.folder = arg.substr(2);
            else if (i + 1 < args.size())
                a.folder = args[++i];
            else
                return "-C needs a folder";
            continue;
        }
        if ((arg == "--tile" || arg == "--palette") && takes(c, arg)) {
            if (i + 1 >= args.size())
                return arg + " needs a value";
            (arg == "--tile" ? a.tile : a.palette) = std::move(args[++i]);
            continue;
        }
        if ((arg == "--as" || arg.rfind("--as=", 0) == 0) && takes(c, "--as")) {
            if (arg.size() > 4)
                a.as = arg.substr(5);
            else if (i + 1 < args.size())
                a.as = args[++i];
            else
                return "--as needs a NAME";
            continue;
        }
        for (const std::string& one : spread(arg)) {
            bool known = false;
            for (const Flag& f : kFlags)
                if (one == f.spelling && takes(c, f.spelling)) {
                    a.*f.member = true;
                    known = true;
                }
            if (!known)
                return "unknown option '" + one + "'";
        }
    }
    return std::nullopt;
}

}  // namespace

void Streams::error(const std::string& subject, const std::string& text) const
{
    err << "morvex-grp: " << subject << ": " << text << '\n';
}

int Streams::usage(const std::string& command, const std::string& text) const
{
    err << "morvex-grp: " << (command.empty() ? "" : command + ": ") << text << "\nTry 'morvex-grp "
        << (command.empty() ? "" : command + " ") << "--help'.\n";
    return exitcode::Fatal;
}

void Streams::say(bool dataOnOut, const std::string& line)
{
    if (dataOnOut) {
        err << line << '\n';
        return;
    }
    out.text() += line;
    out.text() += '\n';
    out.line();
}

namespace {

// The folder a command saves into, if it saves a file: the group's for
// the commands that write one, the output folder of an extraction, OUT's
// of an export.
std::optional<std::string> savesInto(const Args& a)
{
    const std::string& c = a.command;
    if (a.dryRun)
        return std::nullopt;
    if (c == "create" || c == "add" || c == "remove" || c == "rename")
        return a.operands[0] == "-" ? std::nullopt : std::optional(folderOf(a.operands[0]));
    if (c == "extract")
        return a.toStdout ? std::nullopt : std::optional(a.folder.value_or("."));
    if (c == "export" && a.operands.size() == 3 && a.operands[2] != "-")
        return folderOf(a.operands[2]);
    return std::nullopt;
}

// Saves there still never leave a half-written file under its name, but a
// power cut in the middle of a rename can lose both files; the user should
// know before trusting such a disk with the only copy.
void warnOfFragileRename(const Args& a, Streams& s)
{
    const std::optional<std::string> folder = savesInto(a);
    if (!folder)
        return;
    const std::string type = renameNotAtomicOn(*folder);
    if (!type.empty())
        s.error(*folder, "warning: this file system (" + type +
                             ") cannot rename a file in one step; a power cut while saving can lose both the older "
                             "file and the new one");
}

}  // namespace

int run(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err)
{
    Streams s{Output(out), err, &in};
    if (args.empty())
        return s.usage("", "no command given");
    const std::string& first = args.front();
    if (first == "-h" || first == "--help") {
        s.out.text() += kToolHelp;
        return exitcode::Ok;
    }
    if (first == "--version") {
        s.out.text() += "morvex-grp " MORVEX_GRP_VERSION "\n";
        return exitcode::Ok;
    }
    for (const Command& c : kCommands) {
        if (first != c.name)
            continue;
        Args a;
        a.command = c.name;
        bool help = false;
        if (auto bad = parse(c, args, a, help))
            return s.usage(a.command, *bad);
        if (help) {
            s.out.text() += c.help;
            if (c.patternHelp)
                s.out.text() += std::string("\n") + std::string(kPatternHelp);
            return exitcode::Ok;
        }
        if (a.operands.empty())
            return s.usage(a.command, "no GROUP given");
        warnOfFragileRename(a, s);
        return c.run(a, s);
    }
    return s.usage("", "unknown command '" + first + "'");
}

int run(std::vector<std::string> args, std::ostream& out, std::ostream& err)
{
    std::istringstream none;
    none.setstate(std::ios::badbit);
    return run(std::move(args), none, out, err);
}

}  // namespace morvex::cli
