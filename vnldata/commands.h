// commands.h - the subcommands of vnldata: their help texts and entry points.
#pragma once

#include <string>
#include <vector>

namespace vnl::data {

struct Command {
    const char *name;
    const char *help;
    int (*run)(const std::vector<std::string> &args);  // exit status
};

const std::vector<Command> &commands();

}  // namespace vnl::data
