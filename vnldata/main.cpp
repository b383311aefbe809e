// vnldata - works on the data directory of a program built from a
// description: check, repair, export, import, migrate.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "stop.h"

namespace {

// Printed whole in three cases: no command, a request for help, and an unknown command. It goes
// out through fputs or as a %s argument, so a percent sign in it needs no doubling.
const char *const kUsage =
    "Usage: vnldata COMMAND ARGS...\n"
    "Works on the data files of a program built from a description (.vnl).\n"
    "DIR is the data directory (default: the current directory).\n"
    "\n"
    "  check app.vnl [DIR]             report every damaged or suspicious record\n"
    "  repair app.vnl [DIR]            rebuild indexes, lists and chains (backup first)\n"
    "  export app.vnl [DIR] [FILE...]  write the live records as CSV or JSON\n"
    "  import app.vnl DIR              build a fresh data directory from an export\n"
    "  migrate [old.vnl] new.vnl [DIR | --database CONNINFO]\n"
    "                                  carry the records over to a changed description\n"
    "  schema app.vnl --database CONNINFO  make the tables on a PostgreSQL server\n"
    "\n"
    "check, export, import and migrate also work on a PostgreSQL server: --database\n"
    "CONNINFO instead of DIR (or VNL_DATABASE and no DIR).\n"
    "\n"
    "vnldata COMMAND --help tells more about each command; vnldata --version\n"
    "shows the version.\n";

}  // namespace

// The exit status is 0 for help and version, 2 when no known command is named, and otherwise
// whatever the command's run returns.
int main(int argc, char **argv) {
    // A full disk stops a command in the files module: in vnldata's words,
    // not a program's about the keys typed.
    vnl::reword(
        vnl::Fault::diskfull,
        "Write Error\nThe disk is full: vnldata could not finish. Free some space and run the command "
        "again.\n");
    // The count is tested first because argv[1] is a null pointer when no argument is given, and
    // strcmp must not get that.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("vnldata %s\n", VNL_VERSION);
        return 0;
    }
    const std::string command = argv[1];
    // At least two entries exist here, so the range is valid; "vnldata check" alone gives an empty
    // list, "vnldata check app.vnl data" gives app.vnl and data.
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const vnl::data::Command &c : vnl::data::commands())
        if (command == c.name) {
            // Help is looked for at every position before the command runs, so "repair app.vnl
            // --help" prints the text and repairs nothing.
            for (const std::string &a : args)
                if (a == "--help" || a == "-h") {
                    std::fputs(c.help, stdout);
                    return 0;
                }
            return c.run(args);
        }
    // Reached only when no name matched exactly, letter case included.
    std::fprintf(stderr, "vnldata: unknown command '%s'\n%s", command.c_str(), kUsage);
    return 2;
}
