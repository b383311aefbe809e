// Running a helper program from a test: no shell, standard input from
// /dev/null, standard output and standard error captured together.
#pragma once

#include <string>
#include <vector>

struct CommandResult {
    int status = -1;  // exit status; -1 if the program was killed or never ran
    std::string out;  // what it wrote to stdout and stderr
};

// Runs argv[0] (searched on PATH) with argv, in `workdir` when it is not
// empty; waits for it to end.
CommandResult runCommand(const std::vector<std::string> &argv, const std::string &workdir = {});
