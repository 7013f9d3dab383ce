#include "cli/tool.h"

#include "cli/commands.h"
#include "cli/export.h"

#include <string_view>

#ifndef MORVEX_GRP_VERSION
#define MORVEX_GRP_VERSION "unknown"
#endif

namespace morvex::cli {

namespace {

constexpr std::string_view kToolHelp =
    "Usage: morvex-grp COMMAND GROUP [ARGUMENTS...]\n"
    "Lists, extracts, creates and checks Build-engine group files (.grp).\n"
    "\n"
    "Commands:\n"
    "  list GROUP [--long] [--json]                   the entries, in directory order\n"
    "  extract GROUP [PATTERN...] [-C DIR] [--overwrite]  entries into files of their own\n"
    "  create GROUP FILE... [--allow-duplicates]      a new group of the files, in order\n"
    "  check GROUP                                    everything wrong with a group\n"
    "  export GROUP ENTRY OUT [--tile N] [--palette FILE]  an entry as PNG or WAV\n"
    "\n"
    "  -h, --help     this help; 'morvex-grp COMMAND --help' tells about a command\n"
    "      --version  the program's version\n"
    "\n"
    "Exit status: 0 when all went well, 1 when check found problems,\n"
    "2 when something could not be done (the reason is on standard error).\n";

struct Command {
    std::string_view name;
    int (*run)(Args&, Streams&);
    std::string_view options;  // the long options the command takes, and "C" for -C
    std::string_view help;
};

constexpr Command kCommands[] = {
    {"list", listCommand, "--long --json",
     "Usage: morvex-grp list GROUP [--long] [--json]\n"
     "Prints the group's entry names, one a line, in directory order.\n"
     "\n"
     "  -l, --long  each line is the size, the 1-based data position and the name\n"
     "      --json  one JSON array of objects {\"name\", \"size\", \"position\", \"type\"}\n"
     "\n"
     "Names are Windows-1252 bytes, printed as UTF-8. In lines, a backslash and\n"
     "control characters are escaped as in C (\\\\, \\n, \\t, \\ooo); in JSON they\n"
     "are JSON escapes. The type is one of art, palette, map, voc, wav, midi, text\n"
     "and other, from the entry's first bytes and then its name.\n"},
    {"extract", extractCommand, "--overwrite C",
     "Usage: morvex-grp extract GROUP [PATTERN...] [-C DIR] [--overwrite]\n"
     "Copies every entry, or those whose names match a PATTERN, into a file of\n"
     "the entry's name. Patterns take '*' and '?' and match without regard to\n"
     "letter case; quote them against the shell.\n"
     "\n"
     "  -C DIR       extract into the existing folder DIR (default: the current one)\n"
     "  --overwrite  replace files that exist (default: keep them and say so)\n"
     "\n"
     "Names that are not plain file names (empty, '.', '..', holding '/' or '\\')\n"
     "are refused. Of entries whose names repeat without regard to case only the\n"
     "first is extracted. Every entry not extracted is named on standard error\n"
     "and the exit status is 2.\n"},
    {"create", createCommand, "--allow-duplicates",
     "Usage: morvex-grp create GROUP FILE... [--allow-duplicates]\n"
     "Packs the files, in the order given, into a new group GROUP (replacing a\n"
     "file of that name only once the new group is complete). Each entry takes\n"
     "its file's base name unchanged.\n"
     "\n"
     "  --allow-duplicates  pack names that repeat without regard to case\n"
     "\n"
     "Names over 12 characters, names that Windows-1252 cannot hold, repeated\n"
     "names and more than 32,767 files are all listed in one error, and then\n"
     "nothing is written.\n"},
    {"check", checkCommand, "",
     "Usage: morvex-grp check GROUP\n"
     "Reports everything wrong with a group: its signature, a count that is\n"
     "negative or more than the file holds, a directory or entries past the end\n"
     "of the file, negative sizes, empty or unsafe names, names that repeat\n"
     "without regard to case; and, as a note, bytes after the end position.\n"
     "\n"
     "Exit status: 0 when clean (notes aside), 1 with problems, 2 when the file\n"
     "cannot be read.\n"},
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

int usageError(Streams& s, const std::string& text)
{
    s.err << "morvex-grp: " << text << "\nTry 'morvex-grp --help'.\n";
    return exitcode::Fatal;
}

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

// Options may stand anywhere after the command; "--" ends them.
// Returns an error text, or nothing when the line is good.
std::optional<std::string> parse(const Command& c, std::vector<std::string>& args, Args& a, bool& help)
{
    bool options = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string& arg = args[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            a.operands.push_back(std::move(arg));
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-h" || arg == "--help") {
            help = true;
        } else if ((arg == "--long" || arg == "-l") && takes(c, "--long")) {
            a.longForm = true;
        } else if (arg == "--json" && takes(c, "--json")) {
            a.json = true;
        } else if (arg == "--overwrite" && takes(c, "--overwrite")) {
            a.overwrite = true;
        } else if (arg == "--allow-duplicates" && takes(c, "--allow-duplicates")) {
            a.allowDuplicates = true;
        } else if ((arg == "--tile" || arg == "--palette") && takes(c, arg)) {
            const bool tile = arg == "--tile";
            if (i + 1 >= args.size())
                return std::string(c.name) + ": " + arg + " needs a value";
            (tile ? a.tile : a.palette) = std::move(args[++i]);
        } else if (arg.rfind("-C", 0) == 0 && takes(c, "C")) {
            if (arg.size() > 2)
                a.folder = arg.substr(2);
            else if (i + 1 < args.size())
                a.folder = args[++i];
            else
                return std::string(c.name) + ": -C needs a folder";
        } else {
            return std::string(c.name) + ": unknown option '" + arg + "'";
        }
    }
    return std::nullopt;
}

}  // namespace

void Streams::error(const std::string& subject, const std::string& text) const
{
    err << "morvex-grp: " << subject << ": " << text << '\n';
}

int run(std::vector<std::string> args, std::ostream& out, std::ostream& err)
{
    Streams s{Output(out), err};
    if (args.empty())
        return usageError(s, "no command given");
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
        bool help = false;
        if (auto bad = parse(c, args, a, help))
            return usageError(s, *bad);
        if (help) {
            s.out.text() += c.help;
            return exitcode::Ok;
        }
        if (a.operands.empty())
            return usageError(s, std::string(c.name) + ": no GROUP given");
        return c.run(a, s);
    }
    return usageError(s, "unknown command '" + first + "'");
}

}  // namespace morvex::cli
