// Runs a program directly (no shell) and waits for it.
#pragma once

#include <string>
#include <vector>

namespace vnlc {

struct Command {
    std::vector<std::string> argv;      // argv[0] is searched on PATH unless it holds a '/'
    std::string workdir;                // empty: the current directory
    std::string out = {};               // file that receives standard output; empty: vnlc's
    std::string err = {};               // likewise for standard error
    std::vector<std::string> env = {};  // NAME=value added to vnlc's environment
};

// Shows the command the way a user would type it, quoting where needed.
std::string describe(const Command &cmd);

// Returns the exit status, 128+signal for a program killed by a signal, or
// 127 when the program could not be started (the reason goes to stderr).
int run(const Command &cmd);

}  // namespace vnlc
