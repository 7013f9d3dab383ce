/*
 * Runs the morvex-grp command line: it picks a command by its first argument, parses the remaining
 * arguments into an Args, and calls that command's function with a Streams that holds standard
 * output, standard error and standard input. kCommands pairs each command name with its function
 * and help text. kOptions records, for each option, which Args member it sets and which commands
 * accept it, and Parser consults it through findOption and takes. Before a command runs, dispatch
 * appends the names read from each -T list to the operands and warns when the folder a save lands
 * in cannot rename a file in one step. run wraps all of this, so any exception that escapes ends
 * in a single error line and the fatal exit status.
 */
#include "cli/tool.h"

#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/diff.h"
#include "cli/edit.h"
#include "cli/export.h"
#include "cli/source.h"
#include "platform/errors.h"
#include "platform/fs_kind.h"
#include "platform/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <string_view>

#ifndef MORVEX_GRP_VERSION
// A build that does not define MORVEX_GRP_VERSION still compiles, and --version then prints
// 'morvex-grp unknown'.
#define MORVEX_GRP_VERSION "unknown"
#endif

namespace morvex::cli {

namespace {

// Printed only when -h or --help is the very first argument. After a command name, --help prints
// that command's row help from kCommands instead.
constexpr std::string_view kToolHelp =
    "Usage: morvex-grp COMMAND GROUP [ARGUMENTS...]\n"
    "Lists, extracts, creates, checks, edits and compares Build-engine group\n"
    "files (.grp), and converts between them, Blood's resource files (.rff) and\n"
    "ZIP files (.zip, .pk3). A GROUP file may be any of the three, found by its\n"
    "content; edits write it in its own format. GROUP '-' is standard input (list,\n"
    "check, extract) or standard output (create); a pipe or FIFO named as GROUP\n"
    "is read as a stream.\n"
    "\n"
    "Commands:\n"
    "  list GROUP [PATTERN...] [--long] [--json] [-0] [--literal]\n"
    "                                                 the entries, in directory order\n"
    "  extract GROUP [PATTERN...] [-T LIST] [-C DIR] [-O] [--overwrite] [--if-changed]\n"
    "          [--force] [-v] [-n] [--literal]        entries into files of their own\n"
    "  create GROUP FILE... [-T LIST] [-C DIR] [--format grp|rff|zip]\n"
    "         [--allow-duplicates] [--no-limit] [-v] [--no-wait]\n"
    "                                                 a new group of the files, in order\n"
    "  check GROUP... [--json]                        everything wrong with groups\n"
    "  add GROUP FILE... [-T LIST] [--as NAME] [--if-changed] [-v] [-n] [--no-limit]\n"
    "      [--no-wait]                                add or replace entries in place\n"
    "  remove GROUP PATTERN... [-T LIST] [-v] [-n] [--no-wait] [--literal]\n"
    "                                                 remove entries in place\n"
    "  rename GROUP OLD NEW [--no-wait]               rename one entry in place\n"
    "  diff GROUP1 GROUP2 [--json] [--ignore-case] [--ignore-order]\n"
    "                                                 how two groups differ\n"
    "  export GROUP ENTRY OUT [--tile N] [--palette FILE] [--raw]\n"
    "  export GROUP ENTRY --each DIR [--palette FILE] [--raw]\n"
    "                                                 an entry as PNG or WAV\n"
    "  import GROUP ENTRY PNG --tile N [--offset X,Y] [--anim TYPE,FRAMES,SPEED]\n"
    "  import GROUP ENTRY DIR | --sheet PNG --grid WxH [--palette FILE] [--raw]\n"
    "         [-v] [-n] [--no-wait]                   PNG pictures into ART tiles\n"
    "  convert IN OUT [--format grp|rff|zip] [--rename] [--no-wait]\n"
    "                                                 an archive into another format\n"
    "\n"
    "  -h, --help     this help; 'morvex-grp COMMAND --help' tells about a command\n"
    "      --version  the program's version (after any command too)\n"
    "\n"
    "Options may stand before or after the operands; '--' ends them. Letters run\n"
    "together ('-vC DIR'), and a long option's value may follow an '='\n"
    "('--tile=0'). -T LIST (--files-from) reads more FILEs or PATTERNs from the\n"
    "file LIST, one a line ('-' standard input; with -0, --null, ended by NULs).\n"
    "A command that changes a group waits while another process changes it\n"
    "(--no-wait: fails at once instead, writing nothing).\n"
    "Exit status: 0 when all went well, 1 when check found problems or diff\n"
    "differences, 2 when something could not be done (the reason is on\n"
    "standard error).\n";

// Adjacent string literals are joined at compile time into one constant. It is printed for
// --version both as the first argument and after a command.
constexpr std::string_view kVersion = "morvex-grp " MORVEX_GRP_VERSION "\n";

// Appended after a command's own help, with a blank line between them, and only for rows whose
// patternHelp is true.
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

// One row of the command table. dispatch matches the first argument against name exactly, with
// letter case counting. Parser passes name to findOption to learn which options the command
// accepts. run receives the parsed Args and the streams and returns the exit status.
struct Command {
    std::string_view name;
    int (*run)(Args&, Streams&);
    std::string_view help;
    // True for list, extract and remove, whose operands are patterns. Every other row omits it and
    // so keeps this default of false.
    bool patternHelp = false;
};

// One row per command.
const Command kCommands[] = {
    {"list", listCommand,
     "Usage: morvex-grp list GROUP [PATTERN...] [--long] [--json] [-0] [--literal]\n"
     "Prints the group's entry names, one a line, in directory order; with\n"
     "patterns, only the names that match one.\n"
     "\n"
     "  -l, --long  each line is the size, the 1-based data position and the name\n"
     "      --json  one JSON array of objects {\"name\", \"size\", \"position\",\n"
     "              \"offset\", \"type\"}: \"offset\" is the 0-based byte offset;\n"
     "              \"type\" is one of art, palette, map, voc, wav, midi, text\n"
     "              and other, from the entry's first bytes, then its name\n"
     "  -0, --null  end each name with a NUL instead of a new line, unescaped,\n"
     "              for -T LIST --null and xargs -0\n"
     "\n"
     "Names are Windows-1252 bytes, printed as UTF-8. In lines, a backslash and\n"
     "control characters are escaped as in C (\\\\, \\n, \\t, \\ooo); in JSON they\n"
     "are JSON escapes. A pattern that matches nothing is an error.\n",
     true},
    {"extract", extractCommand,
     "Usage: morvex-grp extract GROUP [PATTERN...] [-T LIST] [-0] [-C DIR] [-O]\n"
     "                          [--overwrite] [--if-changed] [--force] [-v] [-n]\n"
     "                          [--literal] [-j N]\n"
     "Copies every entry, or those whose names match a PATTERN, into a file of\n"
     "the entry's name.\n"
     "\n"
     "  -T, --files-from LIST  more PATTERNs, one a line of the file LIST ('-':\n"
     "                   standard input)\n"
     "  -0, --null       the names of LIST end with a NUL, not a new line\n"
     "  -C DIR           extract into the existing folder DIR (default: the current one)\n"
     "  -O, --to-stdout  write the entries' bytes to standard output, in directory order\n"
     "      --overwrite  replace files that exist (default: keep them and say so)\n"
     "      --if-changed write only files whose bytes differ from the entry's: a file\n"
     "                   that holds them already is left untouched, another replaced\n"
     "      --force      extract entries after a negative size too\n"
     "  -v, --verbose    name each entry once it is extracted\n"
     "  -n, --dry-run    say what would be extracted and write nothing\n"
     "  -j, --jobs N     copy N entries at once, 1 to 1024 (default: one per\n"
     "                   online core)\n"
     "\n"
     "Names that are not plain file names (empty, '.', '..', holding '/' or '\\')\n"
     "are refused. Of entries whose names repeat without regard to case only the\n"
     "first is extracted. A negative size makes the positions of every later\n"
     "entry unreliable: those are refused unless --force. Every entry not\n"
     "extracted is named on standard error and the exit status is 2. A full disk\n"
     "or a failing device stops the extraction at the entry it fails on; the\n"
     "entries before it are extracted. Lines come in directory order whatever N.\n",
     true},
    {"create", createCommand,
     "Usage: morvex-grp create GROUP FILE... [-T LIST] [-0] [-C DIR] [--format FORMAT]\n"
     "                         [--allow-duplicates] [--no-limit] [-v] [--no-wait]\n"
     "                         [-j N]\n"
     "Packs the files, in the order given, into a new group GROUP (replacing a\n"
     "file of that name only once the new group is complete), or onto standard\n"
     "output when GROUP is '-'. Each entry takes its file's base name; a name\n"
     "that is not UTF-8 is read as Windows-1252. A FILE that is GROUP itself is\n"
     "skipped, and said so.\n"
     "\n"
     "  -T, --files-from LIST  more FILEs, one a line of the file LIST ('-':\n"
     "                      standard input), after those on the command line\n"
     "  -0, --null          the names of LIST end with a NUL, not a new line\n"
     "  -C DIR              read the FILEs relative to the folder DIR, as tar does;\n"
     "                      the entry names are still their base names\n"
     "  --format FORMAT     write grp, rff or zip, whatever GROUP's name; a name\n"
     "                      ending .rff, .zip or .pk3 asks for that format too\n"
     "  --allow-duplicates  pack names that repeat without regard to case\n"
     "  --no-limit          pack more than 32,767 files\n"
     "  -v, --verbose       name each entry once it is packed\n"
     "      --no-wait       fail at once when another process is changing GROUP\n"
     "                      (default: wait until it is done)\n"
     "  -j, --jobs N        read the files with N workers, 1 to 1024 (default:\n"
     "                      one per online core; at most 16 read at once); the\n"
     "                      group is the same whatever N\n"
     "\n"
     "Names over 12 characters, names that Windows-1252 cannot hold, names that\n"
     "are not plain file names (holding '\\'), repeated names and more than\n"
     "32,767 files (where several games' readers stop) are all listed in one\n"
     "error, and then nothing is written. create, add and rename take the same\n"
     "names, those that check passes and extract writes.\n"},
    {"check", checkCommand,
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
     "          that cannot be read has \"error\" instead; \"group\" is the path\n"
     "          as given, a byte that is not UTF-8 as \\udcXX\n"
     "\n"
     "Exit status: 0 when all are clean (notes aside), 1 with problems, 2 when a\n"
     "file cannot be read.\n"},
    {"add", addCommand,
     "Usage: morvex-grp add GROUP FILE... [-T LIST] [-0] [--as NAME] [--if-changed]\n"
     "                      [-v] [-n] [--no-limit] [--no-wait]\n"
     "Adds the files to the group as entries at its end. A file whose entry\n"
     "name is already in the group (letter case ignored) replaces that entry's\n"
     "bytes where it stands. The group is saved as a whole: on any failure the\n"
     "older group stays as it was. Entries it does not replace keep their\n"
     "directory rows byte for byte.\n"
     "\n"
     "  -T, --files-from LIST  more FILEs, one a line of the file LIST ('-':\n"
     "                 standard input)\n"
     "  -0, --null     the names of LIST end with a NUL, not a new line\n"
     "  --as NAME      the entry name of the one FILE\n"
     "  --if-changed   replace only entries whose bytes differ from their file's;\n"
     "                 when none differs and none is new, the group is not touched\n"
     "  -v, --verbose  name each entry as it is added or replaced\n"
     "  -n, --dry-run  say what would happen and write nothing\n"
     "  --no-limit     let the group grow past 32,767 entries\n"
     "  --no-wait      fail at once when another process is changing GROUP\n"
     "                 (default: wait until it is done)\n"},
    {"remove", removeCommand,
     "Usage: morvex-grp remove GROUP PATTERN... [-T LIST] [-0] [-v] [-n] [--no-wait]\n"
     "                         [--literal]\n"
     "Removes the entries whose names match a PATTERN. A pattern that matches\n"
     "nothing is an error and nothing is written. The group is saved as a\n"
     "whole: on any failure the older group stays as it was.\n"
     "\n"
     "  -T, --files-from LIST  more PATTERNs, one a line of the file LIST ('-':\n"
     "                 standard input)\n"
     "  -0, --null     the names of LIST end with a NUL, not a new line\n"
     "  -v, --verbose  name each entry as it is removed\n"
     "  -n, --dry-run  say what would be removed and write nothing\n"
     "  --no-wait      fail at once when another process is changing GROUP\n"
     "                 (default: wait until it is done)\n",
     true},
    {"rename", renameCommand,
     "Usage: morvex-grp rename GROUP OLD NEW [--no-wait]\n"
     "Renames the entry OLD (letter case ignored) to NEW, which must be a plain\n"
     "file name of at most 12 Windows-1252 characters not already in the group.\n"
     "Only the entry's 16-byte row changes, written in place and synced: a\n"
     "failure or a crash leaves the old name or the new one.\n"
     "\n"
     "  --no-wait  fail at once when another process is changing GROUP\n"
     "             (default: wait until it is done)\n"},
    {"diff", diffCommand,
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
    {"export", exportCommand,
     "Usage: morvex-grp export GROUP ENTRY OUT [--tile N] [--palette FILE] [--raw]\n"
     "       morvex-grp export GROUP ENTRY --each DIR [--palette FILE] [--raw]\n"
     "Turns one entry into a file OUT, by what the entry holds and OUT's extension:\n"
     "an ART tile file, a palette or a map into a PNG picture, a VOC or WAV sound\n"
     "into a WAV file of the same samples and rate. OUT '-' is standard output,\n"
     "the format chosen by the entry alone. ENTRY matches without regard to\n"
     "letter case.\n"
     "\n"
     "  --tile N        of an ART file, tile number N alone at its own size\n"
     "                  (default: every tile on one sheet)\n"
     "  --each DIR      of an ART file, every tile that is not empty as its own\n"
     "                  PNG in the folder DIR, named by its number: TILE0042.png\n"
     "  --palette FILE  the colours for ART tiles (default: the group's PALETTE.DAT)\n"
     "  --raw           ART tiles as 8-bit grey pictures whose values are the\n"
     "                  colour indices, with no colours at all\n"
     "\n"
     "ART tiles are indexed PNG pictures holding the palette's 256 colours, so\n"
     "import gives back every index even where the palette repeats a colour;\n"
     "index 255 is fully transparent. OUT is replaced only once the new file is\n"
     "complete; a damaged entry writes nothing and exits with 2.\n"},
    {"import", importCommand,
     "Usage: morvex-grp import GROUP ENTRY PNG --tile N [--offset X,Y]\n"
     "                         [--anim TYPE,FRAMES,SPEED] [--palette FILE] [--raw]\n"
     "       morvex-grp import GROUP ENTRY DIR [options]\n"
     "       morvex-grp import GROUP ENTRY --sheet PNG --grid WxH [--tile N] [options]\n"
     "Puts PNG pictures into tiles of the ART entry ENTRY (letter case ignored):\n"
     "PNG into tile N; of a folder DIR, each picture named as export --each names\n"
     "them (TILE0042.png) into the tile of its number; a sheet cut into cells of\n"
     "W x H pixels, row by row, into tile N and on (default: the ART's first\n"
     "tile), where a wholly clear cell leaves its tile alone. A tile takes the\n"
     "picture's size; every other tile keeps its bytes and attributes. A tile\n"
     "just past either end of the ART's range widens it.\n"
     "\n"
     "  --tile N                   the tile to replace (or a sheet's first)\n"
     "  --sheet PNG                a sheet of tiles to cut, with\n"
     "  --grid WxH                 the size of its cells\n"
     "  --offset X,Y               the tiles' centre offsets (-128 to 127)\n"
     "  --anim TYPE,FRAMES,SPEED   the tiles' animation: TYPE none, oscillating,\n"
     "                             forward or backward, FRAMES 0 to 63, SPEED 0 to 15\n"
     "                             (without these two a tile keeps its attributes)\n"
     "  --palette FILE             the colours to match (default: the group's\n"
     "                             PALETTE.DAT)\n"
     "  --raw                      the pictures are 8-bit grey, their values the\n"
     "                             colour indices (as export --raw writes them)\n"
     "  -v, --verbose              name each tile as it is replaced\n"
     "  -n, --dry-run              say what would be replaced and write nothing\n"
     "      --no-wait              fail at once when another process is changing\n"
     "                             GROUP (default: wait until it is done)\n"
     "\n"
     "An indexed picture in the palette's own colours (as export writes it) keeps\n"
     "every index. Any other picture takes, for each colour, the palette colour\n"
     "nearest to it in CIE L*a*b* (never index 255); a pixel whose alpha is below\n"
     "128 becomes index 255, clear. A picture that is not a PNG or is damaged, of\n"
     "0 pixels, over 32,767 on a side or over 64 Mpixel, a tile number out of\n"
     "range, or colours with no palette to match them: nothing is written and\n"
     "the exit status is 2. The group is saved as a whole, as add saves it.\n"},
    {"convert", convertCommand,
     "Usage: morvex-grp convert IN OUT [--format grp|rff|zip] [--rename] [--no-wait]\n"
     "Writes every entry of the archive IN, in order, into a new archive OUT: a\n"
     "group file (GRP), Blood's resource file (RFF) or a ZIP (PK3). IN's format\n"
     "is found by its content, OUT's by its extension (.grp, .rff, .zip, .pk3)\n"
     "or --format. Each entry keeps its bytes, its time where both formats keep\n"
     "one, and from RFF to RFF its id and flags. An RFF is written as version 3.1\n"
     "(its directory enciphered), or 2.0 from an RFF 2.0.\n"
     "\n"
     "  --format FORMAT  write OUT as grp, rff or zip, whatever its name\n"
     "  --rename         give each name OUT cannot hold a short one that it can\n"
     "                   (LONGFILENAME.TXT -> LONGFI~1.TXT), unique without regard\n"
     "                   to case, and print each as OLD -> NEW, a line each\n"
     "  --no-wait        fail at once when another process is changing OUT\n"
     "                   (default: wait until it is done)\n"
     "\n"
     "A name OUT's format cannot hold (GRP: 12 characters; RFF: NAME.EXT of 8\n"
     "and 3; both Windows-1252 plain file names; ZIP: no absolute path, no '..')\n"
     "is refused without --rename: each such entry is named on standard error\n"
     "and nothing is written. OUT is replaced only once it is complete.\n"},
};

// One row per option: its spellings, what it sets, and the commands that take
// it. A new option is a member of Args, a row here and a line in its
// command's help.
struct Option {
    char letter;                                        // the short spelling "-x"; 0 for none
    std::string_view word;                              // the long spelling "--word"; empty for none
    std::string_view commands;                          // the commands that take it, space-separated
    // Each row of kOptions sets exactly one of flag, value and values. Parser tests flag first,
    // then values, and otherwise writes through value.
    bool Args::*flag = nullptr;                         // a flag sets this
    std::optional<std::string> Args::*value = nullptr;  // or the option takes a value
    std::vector<std::string> Args::*values = nullptr;   // or a value each time it is given
    // Read as the noun after 'needs a ', so that '--tile' with nothing after it reports '--tile
    // needs a tile number'.
    std::string_view valueName = {};                    // named in "needs a ..."
};

// The commands that accept -T. readLists appends the names from their lists to the operands.
constexpr std::string_view kEdits = "create add extract remove";

// clang-format off
const Option kOptions[] = {
    {'l', "long", "list", &Args::longForm},
    {0, "json", "list check diff", &Args::json},
    {'0', "null", "list create add extract remove", &Args::null},
    {'C', {}, "extract create", nullptr, &Args::folder, nullptr, "folder"},
    {'O', "to-stdout", "extract", &Args::toStdout},
    {0, "overwrite", "extract", &Args::overwrite},
    {0, "force", "extract", &Args::force},
    {0, "allow-duplicates", "create", &Args::allowDuplicates},
    {0, "no-limit", "create add", &Args::noLimit},
    {0, "as", "add", nullptr, &Args::as, nullptr, "NAME"},
    {0, "if-changed", "add extract", &Args::ifChanged},
    {'T', "files-from", kEdits, nullptr, nullptr, &Args::filesFrom, "FILE"},
    {0, "no-wait", "create add remove rename import convert", &Args::noWait},
    {0, "literal", "list extract remove", &Args::literal},
    {0, "ignore-case", "diff", &Args::ignoreCase},
    {0, "ignore-order", "diff", &Args::ignoreOrder},
    {'v', "verbose", "extract create add remove import", &Args::verbose},
    {'n', "dry-run", "extract add remove import", &Args::dryRun},
    {'j', "jobs", "extract create", nullptr, &Args::jobs, nullptr, "number of workers"},
    {0, "tile", "export import", nullptr, &Args::tile, nullptr, "tile number"},
    {0, "palette", "export import", nullptr, &Args::palette, nullptr, "FILE"},
    {0, "raw", "export import", &Args::raw},
    {0, "each", "export", nullptr, &Args::each, nullptr, "folder"},
    {0, "offset", "import", nullptr, &Args::offset, nullptr, "X,Y"},
    {0, "anim", "import", nullptr, &Args::anim, nullptr, "TYPE,FRAMES,SPEED"},
    {0, "sheet", "import", nullptr, &Args::sheet, nullptr, "PNG"},
    {0, "grid", "import", nullptr, &Args::grid, nullptr, "WxH"},
    {0, "format", "create convert", nullptr, &Args::format, nullptr, "format"},
    {0, "rename", "convert", &Args::rename},
};
// clang-format on

bool takes(std::string_view commands, std::string_view command)
{
    // Compares whole space-separated words, so a command matches only a full word. Example: for
    // "list check diff" and "check", the first word spans 0 to 4 and "list" fails; the next spans
    // 5 to 10 and "check" matches.
    for (std::size_t at = 0; at < commands.size();) {
        std::size_t end = commands.find(' ', at);
        if (end == std::string_view::npos)
            end = commands.size();
        if (commands.substr(at, end - at) == command)
            return true;
        // Skips the space. After the last word this passes commands.size(), which ends the loop,
        // so an empty list takes no command.
        at = end + 1;
    }
    return false;
}

// Returns the first row with the given spelling whose command list includes the command. A letter
// of 0 means a lookup by long word. The -0 option's letter is the character '0', which is distinct
// from the zero meaning no short spelling. An option that exists but belongs to other commands
// gives nullptr, so the parser reports it as unknown.
const Option* findOption(std::string_view command, char letter, std::string_view word)
{
    for (const Option& o : kOptions)
        if ((letter ? o.letter == letter : !o.word.empty() && o.word == word) && takes(o.commands, command))
            return &o;
    return nullptr;
}

// Parses as getopt_long does: options may stand anywhere after the command,
// "--" ends them, "-" is an operand, single letters run together ("-vC dir",
// "-vCdir") and a long option's value follows it or an "=" ("--tile=0").
class Parser {
public:
    // Keeps references only. The strings run takes are moved out of args, and the results are
    // written into a in place.
    Parser(const Command& c, std::vector<std::string>& args, Args& a) : c_(c), args_(args), a_(a) {}

    // An error text, or nothing when the line is good.
    std::optional<std::string> run()
    {
        // Cleared by the first '--'. From then on every argument, even one beginning with '-', is
        // an operand.
        bool options = true;
        // Starts at 1 because args[0] is the command name that dispatch already matched. i_ is a
        // member so that takeNext can step past a value it consumes.
        for (i_ = 1; i_ < args_.size(); ++i_) {
            std::string& arg = args_[i_];
            // A lone '-' and an empty argument are shorter than two characters, so they are
            // operands; this is how '-' reaches a command as standard input or output. Operands
            // keep their order around options: 'a -v b' gives a, b.
            if (!options || arg.size() < 2 || arg[0] != '-')
                a_.operands.push_back(std::move(arg));
            else if (arg == "--")
                options = false;
            else if (auto bad = arg[1] == '-' ? longOption(arg) : letters(arg))
                return bad;
        }
        return std::nullopt;
    }

private:
    // Splits '--word=value' at the first '=' only. The value may therefore be empty ('--as=') or
    // contain further '=' signs.
    std::optional<std::string> longOption(const std::string& arg)
    {
        const std::size_t eq = arg.find('=');
        // Example: for '--tile=0', eq is 6, word is arg.substr(2, 4), which is "tile", and given
        // is "0".
        const std::string word = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const std::optional<std::string> given =
            eq == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(eq + 1));
        // help and version are accepted by every command without a row in kOptions. Written with
        // an '=', they fall through to the table lookup, fail it, and are reported as unknown
        // options.
        if ((word == "help" || word == "version") && !given) {
            (word == "help" ? a_.help : a_.version) = true;
            return std::nullopt;
        }
        // '--=x' gives an empty word, which is refused without a lookup. A bare '--' never reaches
        // here because run handles it first.
        const Option* o = word.empty() ? nullptr : findOption(c_.name, 0, word);
        if (!o)
            return "unknown option '--" + word + "'";
        // A flag can only be switched on. Giving it twice changes nothing, and no spelling turns
        // it off.
        if (o->flag) {
            if (given)
                return "option '--" + word + "' takes no value";
            a_.*o->flag = true;
            return std::nullopt;
        }
        // A value after '=' is stored as it stands, even when empty.
        if (given)
            return store(*o, *given);
        // Without '=', the whole next argument is the value, even if it begins with '-'. So '--as
        // -v' names the entry '-v'.
        return takeNext(*o, "--" + word);
    }

    // Walks a cluster letter by letter. Flags set their member and continue; the first letter that
    // takes a value ends the cluster, using the rest of the cluster or else the next argument as
    // its value. Example: in '-vCdir', v sets verbose and C takes "dir"; in '-vC dir', C takes the
    // next argument.
    std::optional<std::string> letters(const std::string& arg)
    {
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            // -h is accepted for every command without a table row. --version has no short
            // spelling.
            if (letter == 'h') {
                a_.help = true;
                continue;
            }
            const Option* o = findOption(c_.name, letter, {});
            if (!o)
                return std::string("unknown option '-") + letter + "'";
            if (o->flag) {
                a_.*o->flag = true;
                continue;
            }
            // The rest of the cluster is the value even if it looks like letters: '-Cv' sets the
            // folder to "v" and does not set verbose.
            if (k + 1 < arg.size())
                return store(*o, arg.substr(k + 1));
            return takeNext(*o, std::string("-") + letter);
        }
        return std::nullopt;
    }

    // At the last argument there is nothing to take, so the error names the spelling the user
    // typed, such as '-C' or '--tile'. Otherwise it advances the shared index, and run's loop
    // resumes after the value.
    std::optional<std::string> takeNext(const Option& o, const std::string& spelling)
    {
        if (i_ + 1 >= args_.size())
            return spelling + " needs a " + std::string(o.valueName);
        return store(o, std::move(args_[++i_]));
    }

    // An option with values keeps every occurrence in order, so '-T a -T b' reads a, then b. An
    // option with a single value keeps only the last occurrence.
    std::optional<std::string> store(const Option& o, std::string value)
    {
        if (o.values)
            (a_.*o.values).push_back(std::move(value));
        else
            a_.*o.value = std::move(value);
        return std::nullopt;
    }

    const Command& c_;
    std::vector<std::string>& args_;
    Args& a_;
    // The index of the argument being parsed, shared by run and takeNext.
    std::size_t i_ = 1;
};

// Splits a list into its names: one a line, or NUL-separated with -0; empty
// names are skipped, as tar skips empty lines.
void splitList(const std::string& text, char separator, std::vector<std::string>& out)
{
    // Only the separator is removed, so a carriage return before a new line stays in the name.
    // Example: "a\n\nb\n" gives a and b, because the empty run between the two new lines and the
    // end after the last one add nothing.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(separator, at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            out.emplace_back(text, at, end - at);
        // Steps past the separator. After a final separator this equals text.size(), which ends
        // the loop.
        at = end + 1;
    }
}

// The whole of a list file, or of standard input for "-"; a pipe or FIFO is
// read as it comes.
std::optional<std::string> slurp(const std::string& path, Streams& s, std::string& why)
{
    std::string text;
    if (path == "-") {
        // A missing stream, or one already in a failed state, is refused before any read. The
        // two-argument run passes such a stream on purpose.
        if (!s.in || !*s.in) {
            why = "standard input is not open";
            return std::nullopt;
        }
        // Reads through the stream buffer until it reports the end, so a terminal or pipe on
        // standard input is read until it closes.
        text.assign(std::istreambuf_iterator<char>(*s.in), std::istreambuf_iterator<char>());
        if (s.in->bad()) {
            why = "standard input could not be read";
            return std::nullopt;
        }
        return text;
    }
    // O_CLOEXEC keeps the descriptor out of any program started while it is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = plain(errnoError(errno, path).description(), path);
        return std::nullopt;
    }
    // Reads in 64 KiB chunks until read returns 0, without asking the size first, so a FIFO or
    // pipe named as LIST is read to its end.
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than reported as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is taken into the error before close, which may change it. The descriptor is
            // then closed on this path as well.
            why = plain(errnoError(errno, path).description(), path);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Appends the names of every -T list to the operands, after those given on
// the line, in the order the lists were given.
bool readLists(Args& a, Streams& s)
{
    // When GROUP is '-' for any command but create, the group is read from standard input, so a
    // '-T -' list cannot read it too. create writes its group to standard output, which leaves
    // standard input free for a list.
    const bool groupOnInput = a.operands[0] == "-" && a.command != "create";
    for (const std::string& list : a.filesFrom) {
        if (list == "-" && groupOnInput) {
            s.usage(a.command, "-T - and GROUP - cannot both read standard input");
            return false;
        }
        std::string why;
        const std::optional<std::string> text = slurp(list, s, why);
        if (!text) {
            // The subject is the list's path, or "standard input" for '-', and dispatch then
            // returns the fatal status.
            s.error(list == "-" ? "standard input" : list, why);
            return false;
        }
        // Names go after the command-line operands, so operands[0] is still the group. With -0 the
        // separator is NUL, otherwise a new line.
        splitList(*text, a.null ? '\0' : '\n', a.operands);
    }
    return true;
}

}  // namespace

// Every message starts with the program name and its subject, so failures from any command read
// alike on standard error.
void Streams::error(const std::string& subject, const std::string& text) const
{
    err << "morvex-grp: " << subject << ": " << text << '\n';
}

// Prints the complaint and a hint to the matching --help. With an empty command both the prefix
// and the hint leave it out, for example "morvex-grp: no command given" and then "Try 'morvex-grp
// --help'.". Returns Fatal so a caller can return its result directly.
int Streams::usage(const std::string& command, const std::string& text) const
{
    err << "morvex-grp: " << (command.empty() ? "" : command + ": ") << text << "\nTry 'morvex-grp "
        << (command.empty() ? "" : command + " ") << "--help'.\n";
    return exitcode::Fatal;
}

void Streams::say(bool dataOnOut, const std::string& line)
{
    // Each line goes out at once, so that a watcher sees the work as it is done.
    if (dataOnOut) {
        // When standard output carries data, such as entry bytes or a group written to '-',
        // progress lines go to standard error so they do not mix into that data.
        err << line << '\n' << std::flush;
        return;
    }
    // Otherwise the line is added to the output text and out.flush() is called right after.
    out.text() += line;
    out.text() += '\n';
    out.flush();
}

namespace {

// The folder a command saves into, if it saves a file: the group's for
// the commands that write one, the output folder of an extraction, OUT's
// of an export.
std::optional<std::string> savesInto(const Args& a)
{
    // Used only to decide whether warnOfFragileRename has a folder to check.
    const std::string& c = a.command;
    // A dry run writes nothing, so it saves nowhere and never warns.
    if (a.dryRun)
        return std::nullopt;
    // operands[0] exists because dispatch refuses an empty operand list first. '-' as GROUP has no
    // folder.
    if (c == "create" || c == "add" || c == "remove" || c == "rename")
        return a.operands[0] == "-" ? std::nullopt : std::optional(folderOf(a.operands[0]));
    // An extraction without -C writes into the current folder ".", and one with -O writes nothing
    // to disk.
    if (c == "extract")
        return a.toStdout ? std::nullopt : std::optional(a.folder.value_or("."));
    // The operand count is checked before OUT is indexed. export with --each has two operands,
    // because DIR is an option value, so it gets no warning here.
    if (c == "export" && a.operands.size() == 3 && a.operands[2] != "-")
        return folderOf(a.operands[2]);
    if (c == "convert" && a.operands.size() == 2 && a.operands[1] != "-")
        return folderOf(a.operands[1]);
    return std::nullopt;
}

// Saves there still never leave a half-written file under its name, but a
// power cut in the middle of a rename can lose both files; the user should
// know before trusting such a disk with the only copy.
void warnOfFragileRename(const Args& a, Streams& s)
{
    // Returns silently when the command saves nowhere, or when renameNotAtomicOn gives an empty
    // string for the folder.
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

namespace {

// The tool-wide -h, --help and --version count only as the first argument; otherwise the first
// argument must name a command exactly. After a match the order is: parse, --help, --version, the
// GROUP check, -T lists, the warning, then the command. So 'add --help' works without operands,
// and --help wins over --version.
int dispatch(std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
             std::string& subject)
{
    // Output wraps standard output, and standard input is held by pointer so slurp can test
    // whether it is there.
    Streams s{Output(out), err, &in};
    if (args.empty())
        return s.usage("", "no command given");
    const std::string& first = args.front();
    if (first == "-h" || first == "--help") {
        s.out.text() += kToolHelp;
        return exitcode::Ok;
    }
    if (first == "--version") {
        s.out.text() += kVersion;
        return exitcode::Ok;
    }
    for (const Command& c : kCommands) {
        if (first != c.name)
            continue;
        Args a;
        a.command = c.name;
        // A parse error is reported as usage, naming the command, before --help is considered.
        if (auto bad = Parser(c, args, a).run())
            return s.usage(a.command, *bad);
        if (a.help) {
            s.out.text() += c.help;
            // Only pattern-taking commands add the shared pattern help below their own.
            if (c.patternHelp)
                s.out.text() += std::string("\n") + std::string(kPatternHelp);
            return exitcode::Ok;
        }
        if (a.version) {
            s.out.text() += kVersion;
            return exitcode::Ok;
        }
        // Every command needs at least one operand. operands[0] is read below and in readLists and
        // savesInto, so this check must come first.
        if (a.operands.empty())
            return s.usage(a.command, "no GROUP given");
        // Set before the lists are read and the command runs, so an exception from either is
        // reported by run under this group's label.
        subject = groupLabel(a.operands[0]);
        // Lists are read only after --help and --version have returned, so asking for help never
        // reads standard input.
        if (!a.filesFrom.empty() && !readLists(a, s))
            return exitcode::Fatal;
        // Runs after readLists, so the warning does not appear when a list fails to read.
        warnOfFragileRename(a, s);
        return c.run(a, s);
    }
    // Reached only when no row names the first argument. Letter case counts, so 'LIST' is unknown.
    return s.usage("", "unknown command '" + first + "'");
}

}  // namespace

int run(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err)
{
    // Named before any work, so that a failure to allocate has a subject
    // without allocating again.
    std::string subject = args.empty() ? std::string("morvex-grp") : args.front();
    try {
        // args is passed by reference, and Parser moves operands out of it.
        return dispatch(args, in, out, err, subject);
    } catch (...) {
        // What a command did not handle, running out of memory above all,
        // ends it as any other failure: a save under way was dropped as the
        // stack unwound, so nothing half-written is left under its name.
        err << "morvex-grp: " << subject << ": " << currentFailure(std::current_exception()).description() << '\n';
        // Every escaped exception ends with the same status that a command's own failure would
        // return.
        return exitcode::Fatal;
    }
}

// For callers that have no standard input. The stream is put in the bad state, so '-T -' is
// refused by slurp's stream check instead of being read.
int run(std::vector<std::string> args, std::ostream& out, std::ostream& err)
{
    std::istringstream none;
    // badbit makes the stream test false from the start, and no read is attempted.
    none.setstate(std::ios::badbit);
    return run(std::move(args), none, out, err);
}

}  // namespace morvex::cli
